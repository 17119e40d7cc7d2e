#!/usr/bin/env bash
# Speed, memory and scale benchmarks of the sender's sending step and the
# receiver MELKA. Every figure is a ratio against a baseline measured in the
# same run on the same data (best of 3 runs each, of 5 for the send against
# cat), so that it holds on a
# noisy machine. Prints the table and writes it, with the machine it ran on,
# to bench/RESULTS.md (a --quick run prints only).
#   bench/run.sh            256 MiB files, scale cases of 1,000 and 10,000
#   bench/run.sh --quick    16 MiB files, scale cases of 100 and 1,000
# BUILD_DIR chooses the build directory (default build-bench, Release).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
quick=0
[ "${1:-}" = "--quick" ] && quick=1
if [ $quick = 1 ]; then
  size=$((16 * 1048576)); n1=100; n2=1000
else
  size=$((256 * 1048576)); n1=1000; n2=10000
fi
small=1048576

echo "building in $build ..."
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target MELKA bench_send bench_scale_gen receive_gen receive_rusage >/dev/null
melka=$build/bin/MELKA
send=$build/bench/bench_send
scalegen=$build/bench/bench_scale_gen
gen=$build/bench/receive_gen      # the receiver benchmark's packet writer
rusage=$build/bench/receive_rusage  # "<seconds> <peak KiB>" of one command

work=$(mktemp -d /tmp/melka-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
need=$((size * 6 / 1024 + 200 * 1024))  # KiB: source, packet, copies, hold file
avail=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
if [ "$avail" -lt "$need" ]; then
  echo "not enough disk in $work: $avail KiB free, $need KiB needed" >&2
  exit 1
fi

# The best of n runs: the smallest time, with the largest peak seen.
bestof() {
  local n=$1 prep=$2; shift 2
  local t k bt="" bk=0
  for _ in $(seq "$n"); do
    $prep
    read -r t k < <("$rusage" "$@" 2>&1 >/dev/null | tail -1)
    [ -n "$k" ] || { echo "no measurement of: $*" >&2; exit 1; }
    if [ -z "$bt" ] || awk -v a="$t" -v b="$bt" 'BEGIN { exit !(a < b) }'; then bt=$t; fi
    [ "$k" -gt "$bk" ] && bk=$k
  done
  echo "$bt $bk"
}
best3() { bestof 3 "$@"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
le() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a <= b) }' && echo yes || echo NO; }

rows=()
row() { rows+=("$(printf '| %s | %s | %s | %s | %s | %s |' "$@")"); }

mib=$((size / 1048576))
cd "$work"
head -c "$size" /dev/urandom >BIG.DAT
head -c "$small" /dev/urandom >SMALL.DAT
mkdir -p SEND

# --- Sending: the sending step into P398.NET against cat onto a file's end.
clean_send() { rm -f SEND/P398.NET SEND/MELKATMP.* CAT.OUT; }
echo "sending ${mib} MiB ..."
read -r st sk < <(bestof 5 clean_send "$send" SEND/ "$work/BIG.DAT")
[ "$(stat -c %s SEND/P398.NET)" -gt "$size" ] || { echo "send wrote no packet" >&2; exit 1; }
cp SEND/P398.NET PACKET.BIG  # the receiver's packet below is what was sent
cat_append() { rm -f CAT.OUT; : >CAT.OUT; }
read -r ct _ < <(bestof 5 cat_append sh -c 'exec cat BIG.DAT >>CAT.OUT')
r=$(ratio "$st" "$ct")
row "send ${mib} MiB into P398.NET, hash included (s, best of 5)" "$st" "$ct (cat >>)" "$r" "<= 1.0" "$(le "$r" 1.0)"
read -r _ sks < <(best3 clean_send "$send" SEND/ "$work/SMALL.DAT")

# --- Receiving: MELKA to the finished file against cat of the packet.
run=$work/RECV
mkdir -p "$run"
"$scalegen" config "$run" 0
"$gen" "$run/NET/P1.PKT" "$size" BENCH.DAT
"$gen" "$work/PACKET.SMALL" "$small" BENCH.DAT
clean_recv() {
  rm -rf "$run/MELKHOLD"/* "$run/DLOADS/SYSOP"/* "$run/NET/P398.NET" "$run/NET/MELKATMP".* "$work/CAT.OUT"
}
echo "receiving ${mib} MiB ..."
read -r mt mk < <(best3 clean_recv bash -c "cd '$run' && exec '$melka' 'NET\\P1.PKT' </dev/null >'$work/MELKA.OUT'")
got=$(stat -c %s "$run/DLOADS/SYSOP/BENCH.DAT" 2>/dev/null || echo 0)
[ "$got" = "$size" ] || { echo "MELKA left no finished file of $size bytes (got $got)" >&2; exit 1; }
read -r ct2 _ < <(best3 clean_recv sh -c "exec cat '$run/NET/P1.PKT' >'$work/CAT.OUT'")
r=$(ratio "$mt" "$ct2")
row "receive ${mib} MiB packet to the upload dir (s)" "$mt" "$ct2 (cat >)" "$r" "<= 2.5" "$(le "$r" 2.5)"
cp "$run/NET/P1.PKT" PACKET.BIG
cp PACKET.SMALL "$run/NET/P1.PKT"
read -r _ mks < <(best3 clean_recv bash -c "cd '$run' && exec '$melka' 'NET\\P1.PKT' </dev/null >'$work/MELKA.OUT'")

# --- Memory: peak resident size for 1 MiB and the big file.
memrow() {
  local what=$1 small_k=$2 big_k=$3
  local d=$((big_k > small_k ? big_k - small_k : small_k - big_k))
  local ok=yes
  [ "$d" -le 1024 ] && [ "$big_k" -lt 16384 ] && [ "$small_k" -lt 16384 ] || ok=NO
  row "peak RSS $what, ${mib} MiB vs 1 MiB (KiB)" "$big_k" "$small_k" "+$d KiB" "same within 1 MiB, < 16 MiB" "$ok"
}
memrow "MELKA" "$mks" "$mk"
memrow "send driver (MELKAM's sending step)" "$sks" "$sk"

# --- Scale: time per message at n1 and n2 messages.
scale() {
  local kind=$1 n=$2 t best=""
  for _ in 1 2 3; do
    rm -rf "$work/SCALE"
    mkdir -p "$work/SCALE"
    "$scalegen" "$kind" "$work/SCALE" "$n"
    read -r t _ < <("$rusage" bash -c "cd '$work/SCALE' && exec '$melka' 'NET\\P1.PKT' </dev/null >/dev/null" 2>&1 | tail -1)
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
  done
  awk -v t="$best" -v n="$n" 'BEGIN { printf "%.1f", t * 1e6 / n }'
}
scalerow() {
  local kind=$1 what=$2 aim=$3
  echo "scale: $what ..."
  local a b
  a=$(scale "$kind" "$n1")
  b=$(scale "$kind" "$n2")
  local g
  g=$(ratio "$b" "$a")
  row "$what, us per message at $n2 vs $n1" "$b" "$a" "$g" "growth <= $aim" "$(le "$g" "$aim")"
}
scalerow files "packet of one-block files" 2
scalerow hold "hold list of n transfers, packet of n further blocks" 10
scalerow receipts "send list of n records, a receipt for each" 10

# --- Send list: per receipt at 10,000 records vs 1,000 (bench/sendlist_bench.sh).
sendlist_args=()
[ $quick = 1 ] && sendlist_args=(--quick)
rows+=("$("$root/bench/sendlist_bench.sh" "$build" "${sendlist_args[@]}")")

# --- System calls of the file layer (strace -c), where strace is installed.
calls=()
if command -v strace >/dev/null; then
  clean_send
  strace -c -o "$work/send.strace" "$send" SEND/ "$work/BIG.DAT" >/dev/null
  cp PACKET.BIG "$run/NET/P1.PKT"
  clean_recv
  (cd "$run" && strace -c -o "$work/recv.strace" "$melka" 'NET\P1.PKT' </dev/null >/dev/null)
  for what in send recv; do
    calls+=("$(awk -v w="$what" '
      $NF ~ /^(read|write|lseek|openat|close|newfstatat|fstat|ftruncate|flock)$/ { c[$NF] = $4 }
      $NF == "total" { tot = $4 }
      END { printf "| %s | %s | %s | %s | %s | %s | %s |", w, c["read"] + 0, c["write"] + 0, c["lseek"] + 0,
            c["openat"] + 0, c["newfstatat"] + c["fstat"], tot }' "$work/$what.strace")")
  done
fi

table=$(
  echo "| case | ours | baseline | ratio | aim | met? |"
  echo "|---|---|---|---|---|---|"
  printf '%s\n' "${rows[@]}"
)
calltable=""
if [ ${#calls[@]} -gt 0 ]; then
  calltable=$(
    echo "| ${mib} MiB run | read | write | lseek | openat | fstat | all calls |"
    echo "|---|---|---|---|---|---|---|"
    printf '%s\n' "${calls[@]}"
  )
fi
echo
echo "$table"
[ -n "$calltable" ] && { echo; echo "$calltable"; }

[ $quick = 1 ] && exit 0
cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')
mem=$(awk '/MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)
fs=$(df -PT "$work" | awk 'NR == 2 { print $2 }')
{
  echo "# Benchmark results"
  echo
  echo "Last full run of \`bench/run.sh\`: $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) CPUs ($cpu), $mem memory,"
  echo "$fs file system under $(dirname "$work"), $(uname -sr). Times are the best of 3 runs, wall clock"
  echo "of the whole process; the baseline of each row was measured in the same run on the same data."
  echo
  echo "$table"
  echo
  if [ -n "$calltable" ]; then
    echo "System calls of one run (strace -c): the send (\`bench_send\`) and MELKA on the ${mib} MiB packet."
    echo
    echo "$calltable"
    echo
  fi
  [ -f "$root/bench/notes.md" ] && cat "$root/bench/notes.md"
} >"$root/bench/RESULTS.md"
echo
echo "written to bench/RESULTS.md"
