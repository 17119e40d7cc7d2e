#!/usr/bin/env bash
# Speed, memory and scale benchmarks of the sender's sending step and the
# receiver MELKA, each row with its aim. Every figure is a ratio against a
# baseline measured in the same run on the same data (best of 5 runs each),
# so that it holds on a noisy machine. Rows marked "floor" are the
# prototypes of bench/floor.cpp: the same bytes to the same places with the
# file layer's fast operations, what the programs could reach. Prints the
# table and writes it, with the machine it ran on, to bench/RESULTS.md (a
# --quick run prints only).
#   bench/run.sh            256 MiB files, scale cases of 1,000 and 10,000, 100,000 files,
#                           a file of 1,000 blocks through 1,000 runs of MELKA
#   bench/run.sh --quick    16 MiB files, scale cases of 100 and 1,000, 10,000 files,
#                           a file of 100 blocks through 100 runs
# BUILD_DIR chooses the build directory (default build-bench, Release).
# Run as root it mounts a tmpfs for the upload directory on another file
# system; otherwise that directory is a link into /dev/shm.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
quick=0
[ "${1:-}" = "--quick" ] && quick=1
if [ $quick = 1 ]; then
  size=$((16 * 1048576)); n1=100; n2=1000; nmany=10000; nruns=100
else
  size=$((256 * 1048576)); n1=1000; n2=10000; nmany=100000; nruns=1000
fi
small=1048576
runs=5

echo "building in $build ..."
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "${BENCH_BUILD_JOBS:-6}" --target MELKA MELKACMD netsim bench_send bench_runs bench_scale_gen bench_floor receive_gen receive_rusage >/dev/null
melka=$build/bin/MELKA
send=$build/bench/bench_send
scalegen=$build/bench/bench_scale_gen
floor=$build/bench/bench_floor
runsbench=$build/bench/bench_runs   # MELKA once per message against cat once per message
gen=$build/bench/receive_gen        # the receiver benchmark's packet writer
rusage=$build/bench/receive_rusage  # "<seconds> <peak KiB>" of one command

work=$(mktemp -d /tmp/melka-bench-XXXXXX)
other=""  # the mount (or /dev/shm directory) of the other file system
cleanup() {
  if [ -n "$other" ]; then
    if mountpoint -q "$other" 2>/dev/null; then umount "$other" || true; else rm -rf "$other"; fi
  fi
  rm -rf "$work"
}
trap cleanup EXIT
need=$((size * 7 / 1024 + 400 * 1024 + 2 * 1048576))  # KiB: source, packets, copies, hold file, the 2 GiB writer
avail=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
if [ "$avail" -lt "$need" ]; then
  echo "not enough disk in $work: $avail KiB free, $need KiB needed" >&2
  exit 1
fi

# The best of $runs: the smallest time, with the largest peak seen.
best() {
  local prep=$1; shift
  local t k bt="" bk=0
  for _ in $(seq "$runs"); do
    $prep
    read -r t k < <("$rusage" "$@" 2>&1 >/dev/null | tail -1)
    [ -n "$k" ] || { echo "no measurement of: $*" >&2; exit 1; }
    if [ -z "$bt" ] || awk -v a="$t" -v b="$bt" 'BEGIN { exit !(a < b) }'; then bt=$t; fi
    [ "$k" -gt "$bk" ] && bk=$k
  done
  echo "$bt $bk"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
le() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a <= b) }' && echo yes || echo NO; }
lt() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }' && echo yes || echo NO; }

rows=()
row() { rows+=("$(printf '| %s | %s | %s | %s | %s | %s |' "$@")"); }

mib=$((size / 1048576))
cd "$work"
head -c "$size" /dev/urandom >BIG.DAT
head -c "$small" /dev/urandom >SMALL.DAT
mkdir -p SEND FLOORSEND

# --- Sending: the sending step into P398.NET (the file's hash included)
# against cat onto a file's end.
clean_send() { rm -f SEND/P398.NET SEND/MELKATMP.SND FLOORSEND/P398.NET CAT.OUT; }
echo "sending ${mib} MiB ..."
read -r st sk < <(best clean_send "$send" SEND/ "$work/BIG.DAT")
[ "$(stat -c %s SEND/P398.NET)" -gt "$size" ] || { echo "send wrote no packet" >&2; exit 1; }
cat_append() { rm -f CAT.OUT; : >CAT.OUT; }
read -r ct _ < <(best cat_append sh -c 'exec cat BIG.DAT >>CAT.OUT')
read -r ft _ < <(best clean_send "$floor" send "$work/BIG.DAT" FLOORSEND)
read -r ftn _ < <(best clean_send "$floor" send-nohash "$work/BIG.DAT" FLOORSEND)
r=$(ratio "$st" "$ct")
row "send ${mib} MiB into P398.NET, hash included (s)" "$st" "$ct (cat >>)" "$r" "<= 1.05" "$(le "$r" 1.05)"
r=$(ratio "$st" "$ft")
row "send ${mib} MiB, hash included, against the floor that reads once, hashes and writes (s)" "$st" "$ft (floor)" "$r" "<= 1.0" "$(le "$r" 1.0)"
row "send ${mib} MiB, floor: 2 MiB reads, 32 messages a write (s)" "$ft" "$ct (cat >>)" "$(ratio "$ft" "$ct")" "floor" "-"
row "send ${mib} MiB, floor without the hash (s)" "$ftn" "$ct (cat >>)" "$(ratio "$ftn" "$ct")" "floor" "-"
read -r _ sks < <(best clean_send "$send" SEND/ "$work/SMALL.DAT")

# --- Receiving: MELKA to the finished file against cat of the packet, with
# the upload directory on the same file system and on another one.
run=$work/RECV
mkdir -p "$run"
"$scalegen" config "$run" 0
"$gen" "$run/NET/P1.PKT" "$size" BENCH.DAT
"$gen" "$work/PACKET.SMALL" "$small" BENCH.DAT
cp "$run/NET/P1.PKT" "$work/PACKET.BIG"
clean_recv() {
  rm -rf "$run/MELKHOLD"/* "$run/DLOADS/SYSOP"/* "$run/NET/P398.NET" "$run/NET/MELKATMP".* "$work/CAT.OUT"
}
# MELKA run in a run directory on its packet NET\P1.PKT, as a command line.
melka_in() { echo "cd '$1' && exec '$melka' 'NET\\P1.PKT' </dev/null >'$work/MELKA.OUT'"; }
# The big packet received in a run directory by MELKA, by cat into the file
# given, and by the floor: "<MELKA s> <MELKA peak KiB> <cat s> <floor s>".
receive_case() {
  local dir=$1 clean=$2 catout=$3 t k c f got
  read -r t k < <(best "$clean" bash -c "$(melka_in "$dir")")
  got=$(stat -c %s "$dir/DLOADS/SYSOP/BENCH.DAT" 2>/dev/null || echo 0)
  [ "$got" = "$size" ] || { echo "MELKA left no finished file of $size bytes in $dir (got $got)" >&2; exit 1; }
  read -r c _ < <(best "$clean" sh -c "exec cat '$dir/NET/P1.PKT' >'$catout'")
  read -r f _ < <(best "$clean" "$floor" recv "$dir/NET/P1.PKT" "$dir/MELKHOLD" "$dir/DLOADS/SYSOP")
  echo "$t $k $c $f"
}
echo "receiving ${mib} MiB ..."
read -r mt mk ct2 ft2 < <(receive_case "$run" clean_recv "$work/CAT.OUT")
[ -n "${ft2:-}" ] || exit 1
read -r ft2n _ < <(best clean_recv "$floor" recv-nohash "$run/NET/P1.PKT" "$run/MELKHOLD" "$run/DLOADS/SYSOP")
row "receive ${mib} MiB, one file system, against cat alone (s)" "$mt" "$ct2 (cat >)" "$(ratio "$mt" "$ct2")" "measured" "-"
row "receive ${mib} MiB, floor: 2 MiB reads, runs of 32 blocks a write, hash checked (s)" "$ft2" "$ct2 (cat >)" "$(ratio "$ft2" "$ct2")" "floor" "-"
row "receive ${mib} MiB, floor without the hash (s)" "$ft2n" "$ct2 (cat >)" "$(ratio "$ft2n" "$ct2")" "floor" "-"
# MELKA forces the finished file to the disk before its receipt goes; cat
# does not. The same cat followed by a flush of its file (fsync), and of its
# file system (syncfs):
read -r cs1 _ < <(best clean_recv sh -c "cat '$run/NET/P1.PKT' >'$work/CAT.OUT' && exec sync '$work/CAT.OUT'")
r=$(ratio "$mt" "$cs1")
row "receive ${mib} MiB, one file system, against cat and a flush of its file (s)" "$mt" "$cs1 (cat >; sync out)" "$r" "<= 1.15" "$(le "$r" 1.15)"
read -r cs2 _ < <(best clean_recv sh -c "cat '$run/NET/P1.PKT' >'$work/CAT.OUT' && exec sync -f '$work/CAT.OUT'")
row "receive ${mib} MiB, one file system, against cat and a flush of its file system (s)" "$mt" "$cs2 (cat >; sync -f)" "$(ratio "$mt" "$cs2")" "measured" "-"
# The same beside another program's dirty data: a writer of 2 GiB (dd,
# never flushed) starts half a second before each measurement. MELKA flushes
# each finished file with fdatasync, which waits for that file's pages only;
# `sync -f` (syncfs, the flush MELKA made before) waits for the writer's too.
foreign() {
  local t bt="" fpid
  for _ in 1 2 3; do
    clean_recv
    (dd if=/dev/zero of="$work/FOREIGN" bs=1M count=2048 status=none) &
    fpid=$!
    sleep 0.5
    read -r t _ < <("$rusage" "$@" 2>&1 >/dev/null | tail -1)
    wait "$fpid" || true
    rm -f "$work/FOREIGN"
    if [ -z "$bt" ] || awk -v a="$t" -v b="$bt" 'BEGIN { exit !(a < b) }'; then bt=$t; fi
  done
  echo "$bt"
}
echo "receiving ${mib} MiB beside a writer of 2 GiB ..."
fm=$(foreign bash -c "$(melka_in "$run")")
fs1=$(foreign sh -c "cat '$run/NET/P1.PKT' >'$work/CAT.OUT' && exec sync '$work/CAT.OUT'")
fs2=$(foreign sh -c "cat '$run/NET/P1.PKT' >'$work/CAT.OUT' && exec sync -f '$work/CAT.OUT'")
row "receive ${mib} MiB beside a writer of 2 GiB, against cat and a flush of its file (s)" "$fm" "$fs1 (cat >; sync out)" "$(ratio "$fm" "$fs1")" "measured" "-"
row "beside a writer of 2 GiB: cat and a flush of its file system (syncfs) against cat and a flush of its file (s)" "$fs2" "$fs1 (cat >; sync out)" "$(ratio "$fs2" "$fs1")" "measured" "-"

# The upload directory on another file system: a tmpfs mounted for it, or
# (without the right to mount) a directory in /dev/shm behind a link.
run2=$work/RECV2
mkdir -p "$run2"
"$scalegen" config "$run2" 0
cp "$work/PACKET.BIG" "$run2/NET/P1.PKT"
rm -rf "$run2/DLOADS/SYSOP"
mkdir -p "$run2/DLOADS/SYSOP"
if mount -t tmpfs -o size=$((size * 2 / 1048576 + 64))m tmpfs "$run2/DLOADS/SYSOP" 2>/dev/null; then
  other=$run2/DLOADS/SYSOP
  otherkind="a tmpfs mounted for it"
else
  rmdir "$run2/DLOADS/SYSOP"
  other=$(mktemp -d /dev/shm/melka-bench-XXXXXX)
  ln -s "$other" "$run2/DLOADS/SYSOP"
  otherkind="/dev/shm, behind a link"
fi
clean_recv2() {
  rm -rf "$run2/MELKHOLD"/* "$run2/DLOADS/SYSOP"/* "$run2/NET/P398.NET" "$run2/NET/MELKATMP".*
}
echo "receiving ${mib} MiB to another file system ($otherkind) ..."
read -r mt3 _ ct3 ft3 < <(receive_case "$run2" clean_recv2 "$run2/DLOADS/SYSOP/CAT.OUT")
[ -n "${ft3:-}" ] || exit 1
r=$(ratio "$mt3" "$ct3")
row "receive ${mib} MiB, upload directory on another file system (s)" "$mt3" "$ct3 (cat > it)" "$r" "<= 2.3" "$(le "$r" 2.3)"
row "receive ${mib} MiB there, floor: as above, then COPYF (sendfile) (s)" "$ft3" "$ct3 (cat > it)" "$(ratio "$ft3" "$ct3")" "floor" "-"
clean_recv2

cp "$work/PACKET.SMALL" "$run/NET/P1.PKT"
read -r _ mks < <(best clean_recv bash -c "$(melka_in "$run")")

# --- Send list: n records with a receipt for each, time per receipt at n2
# against n1. (The receipts' own driver may replace this block; without a
# driver the row reads n/a.)
scale_once() {
  local kind=$1 n=$2
  rm -rf "$work/SCALE"
  mkdir -p "$work/SCALE"
  "$scalegen" "$kind" "$work/SCALE" "$n" >/dev/null 2>&1 || return 1
  "$rusage" bash -c "cd '$work/SCALE' && exec '$melka' 'NET\\P1.PKT' </dev/null >/dev/null" 2>&1 | tail -1
}
# Best of $runs of one scale case: "<us per message> <peak KiB>", or nothing.
scale() {
  local kind=$1 n=$2 t k best="" peak=0
  for _ in $(seq "$runs"); do
    read -r t k < <(scale_once "$kind" "$n") || return 0
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
    [ "$k" -gt "$peak" ] && peak=$k
  done
  awk -v t="$best" -v n="$n" -v k="$peak" 'BEGIN { printf "%.1f %d\n", t * 1e6 / n, k }'
}
# A scale case of nmany, best of 3 (it is long).
scale_many() {
  local runs=3
  scale "$1" "$nmany"
}
echo "send list of $n1 and $n2 records ..."
sl1=$(scale receipts "$n1" | cut -d' ' -f1)
sl2=$(scale receipts "$n2" | cut -d' ' -f1)
if [ -n "$sl1" ] && [ -n "$sl2" ]; then
  g=$(ratio "$sl2" "$sl1")
  row "send list of $n2 records, a receipt for each, us per receipt vs $n1" "$sl2" "$sl1" "$g" "<= 1.2 (linear)" "$(le "$g" 1.2)"
else
  row "send list of $n2 records, a receipt for each, us per receipt vs $n1" "n/a" "n/a" "n/a" "<= 1.2 (linear)" "n/a"
fi

# --- Receipts against a long send list: peak memory at nmany records
# against n1.
echo "receipts against $n1 and $nmany send records ..."
read -r _ rk1 < <(scale receipts "$n1")
read -r _ rkm < <(scale_many receipts)
d=$((rkm > rk1 ? rkm - rk1 : rk1 - rkm))
ok=NO
[ "$rkm" -lt 8192 ] && [ "$d" -le 1024 ] && ok=yes
row "packet of a receipt for each of $nmany send records, peak RSS (KiB)" "$rkm" "$rk1 at $n1" "+$d KiB" "< 8 MiB, flat from $n1" "$ok"

# --- Completing held transfers: a packet of the last block of each of n
# transfers of 2 blocks, per completion at n2 against n1, and against a
# one-block file (at n1).
echo "completing $n1 and $n2 held transfers ..."
read -r c1 _ < <(scale complete "$n1")
read -r c2 _ < <(scale complete "$n2")
read -r o1 _ < <(scale files "$n1")
g=$(ratio "$c2" "$c1")
row "completing n held transfers, us per completion at n = $n2 vs $n1" "$c2" "$c1" "$g" "<= 1.2" "$(le "$g" 1.2)"
g=$(ratio "$c2" "$o1")
row "completing $n2 held transfers, us per completion, vs a one-block file (us per file at $n1)" "$c2" "$o1" "$g" "<= 2" "$(le "$g" 2)"

# --- One message per run, as the host runs the receiver: a file of nruns
# blocks, each block a run of MELKA as the host makes it (the message appended
# to NET/TEMP398.NET, then "MELKA NET\TEMP398.NET .0"), with a completed list
# of nmany records and a send list of nmany / 10 present, against cat of the
# same message onto a file's end, run by run (bench/runs_bench.cpp).
echo "one message per run: a file of $nruns blocks through $nruns runs ..."
rundir=$work/RUNS
bm="" bc="" bf="" bl="" bz="" bzc="" bk=0
for _ in 1 2 3; do
  rm -rf "$rundir"
  mkdir -p "$rundir"
  "$scalegen" runs "$rundir" "$nruns"
  "$scalegen" lists "$rundir" "$nmany"
  read -r m c f l _ z zc k < <("$runsbench" "$rundir" "$melka" "$nruns" "$rundir/CAT.OUT")
  [ -n "${k:-}" ] || { echo "no measurement of the runs" >&2; exit 1; }
  cmp -s "$rundir/DLOADS/SYSOP/RUNS.DAT" "$rundir/FILE.DAT" || { echo "the runs did not deliver the file" >&2; exit 1; }
  min() { if [ -z "$1" ] || awk -v a="$2" -v b="$1" 'BEGIN { exit !(a < b) }'; then echo "$2"; else echo "$1"; fi; }
  bm=$(min "$bm" "$m"); bc=$(min "$bc" "$c"); bf=$(min "$bf" "$f"); bl=$(min "$bl" "$l")
  bz=$(min "$bz" "$z"); bzc=$(min "$bzc" "$zc")
  [ "$k" -gt "$bk" ] && bk=$k
done
ms() { awk -v a="$1" 'BEGIN { printf "%.2f", a * 1000 }'; }
r=$(ratio "$bm" "$bc")
row "one message per run: a file of $nruns blocks through $nruns runs, ms per run, with a completed list of $nmany and a send list of $((nmany / 10))" "$(ms "$bm")" "$(ms "$bc") (cat MSG >> FILE)" "$r" "<= 2" "$(le "$r" 2)"
r=$(ratio "$bl" "$bf")
row "one message per run: median ms per run, the last tenth vs the first" "$(ms "$bl")" "$(ms "$bf")" "$r" "<= 1.1" "$(le "$r" 1.1)"
row "one message per run: the run that completes the file, ms, vs cat and a flush of the same bytes" "$(ms "$bz")" "$(ms "$bzc") (cat >>; fsync)" "$(ratio "$bz" "$bzc")" "measured" "-"

# --- One-block files: peak memory at nmany against n1, time per file.
echo "packets of $n1, $n2 and $nmany one-block files ..."
read -r f1 fk1 < <(scale files "$n1")
read -r f2 _ < <(scale files "$n2")
read -r fm fkm < <(scale_many files)
d=$((fkm > fk1 ? fkm - fk1 : fk1 - fkm))
ok=NO
[ "$fkm" -lt 8192 ] && ok=yes
row "packet of $nmany one-block files, peak RSS (KiB)" "$fkm" "$fk1 at $n1" "+$d KiB" "< 8 MiB" "$ok"
g=$(ratio "$fm" "$f1")
row "one-block files, us per file at $nmany vs $n1" "$fm" "$f1" "$g" "<= 1.2" "$(le "$g" 1.2)"
g=$(ratio "$f2" "$f1")
row "one-block files, us per file at $n2 vs $n1" "$f2" "$f1" "$g" "growth <= 2" "$(le "$g" 2)"
echo "hold list of $n1 and $n2 transfers ..."
read -r h1 _ < <(scale hold "$n1")
read -r h2 _ < <(scale hold "$n2")
g=$(ratio "$h2" "$h1")
row "hold list of n transfers, packet of n further blocks, us per message at $n2 vs $n1" "$h2" "$h1" "$g" "growth <= 10" "$(le "$g" 10)"

# --- Memory: peak resident size for 1 MiB and the big file.
memrow() {
  local what=$1 small_k=$2 big_k=$3
  local d=$((big_k > small_k ? big_k - small_k : small_k - big_k))
  local ok=yes
  [ "$d" -le 1024 ] && [ "$big_k" -lt 16384 ] && [ "$small_k" -lt 16384 ] || ok=NO
  row "peak RSS $what, ${mib} MiB vs 1 MiB (KiB)" "$big_k" "$small_k" "+$d KiB" "same within 1 MiB, < 16 MiB" "$ok"
}
memrow "MELKA" "$mks" "$mk"
# Repair: the bytes that bring back 1 % of a 1,000-block file's blocks,
# against sending the file again (bench/repair_bench.sh).
read -r rbytes sbytes < <("$root/bench/repair_bench.sh" "$build")
row "repair a 1,000-block file with 1 % of its blocks lost: bytes of the ask and the answer" "$rbytes" \
  "$sbytes (send again)" "$(ratio "$rbytes" "$sbytes")" "<= 0.02" "$(le "$(ratio "$rbytes" "$sbytes")" 0.02)"
memrow "send driver (MELKAM's sending step)" "$sks" "$sk"

# --- System calls per one-block file (strace -c -f over a packet of n1), of
# MELKA and of the floor prototype; and the file layer's calls of the big
# send and receive.
calls=()
syscall_total() { awk '$NF == "total" { print $4 }' "$1"; }
syscall_of() { awk -v c="$2" '$NF == c { print $4; f = 1 } END { if (!f) print 0 }' "$1"; }
if command -v strace >/dev/null; then
  echo "system calls ..."
  rm -rf "$work/SCALE"
  mkdir -p "$work/SCALE"
  "$scalegen" files "$work/SCALE" "$n1"
  (cd "$work/SCALE" && strace -c -f -o "$work/files.strace" "$melka" 'NET\P1.PKT' </dev/null >/dev/null)
  tot=$(syscall_total "$work/files.strace")
  stats=$(syscall_of "$work/files.strace" newfstatat)
  per=$(awk -v t="$tot" -v n="$n1" 'BEGIN { printf "%.1f", t / n }')
  perstat=$(awk -v t="$stats" -v n="$n1" 'BEGIN { printf "%.1f", t / n }')
  row "system calls per one-block file (MELKA, $n1 files)" "$per ($perstat newfstatat)" "-" "-" "<= 30" "$(le "$per" 30)"
  mkdir -p "$work/FL/H" "$work/FL/U" "$work/FL/N"
  strace -c -f -o "$work/floor.strace" "$floor" files "$n1" "$work/FL/H" "$work/FL/U" "$work/FL/N" >/dev/null
  tot=$(syscall_total "$work/floor.strace")
  stats=$(syscall_of "$work/floor.strace" newfstatat)
  per=$(awk -v t="$tot" -v n="$n1" 'BEGIN { printf "%.1f", t / n }')
  perstat=$(awk -v t="$stats" -v n="$n1" 'BEGIN { printf "%.1f", t / n }')
  row "system calls per one-block file, floor: hold file, move, receipt and notice in one write" "$per ($perstat newfstatat)" "-" "-" "floor" "-"

  clean_send
  strace -c -f -o "$work/send.strace" "$send" SEND/ "$work/BIG.DAT" >/dev/null
  cp "$work/PACKET.BIG" "$run/NET/P1.PKT"
  clean_recv
  (cd "$run" && strace -c -f -o "$work/recv.strace" "$melka" 'NET\P1.PKT' </dev/null >/dev/null)
  for what in send recv; do
    calls+=("$(awk -v w="$what" '
      $NF ~ /^(read|write|writev|lseek|openat|close|newfstatat|fstat|ftruncate|flock)$/ { c[$NF] = $4 }
      $NF == "total" { tot = $4 }
      END { printf "| %s | %s | %s | %s | %s | %s | %s |", w, c["read"] + 0, c["write"] + c["writev"], c["lseek"] + 0,
            c["openat"] + 0, c["newfstatat"] + c["fstat"], tot }' "$work/$what.strace")")
  done
fi

# --- Forcing to the disk: n1 small files and a list append each, with an
# fsync of both per file, and with all forced together at the end of the run,
# against none.
echo "fsync ..."
fsync_dir() { rm -rf "$work/SYNC"; mkdir -p "$work/SYNC"; }
read -r y0 _ < <(best fsync_dir "$floor" fsync "$n1" "$work/SYNC" none)
read -r y1 _ < <(best fsync_dir "$floor" fsync "$n1" "$work/SYNC" file)
read -r y2 _ < <(best fsync_dir "$floor" fsync "$n1" "$work/SYNC" run)
us() { awk -v a="$1" -v b="$2" -v n="$n1" 'BEGIN { printf "%.0f", (a - b) * 1e6 / n }'; }
row "fsync of file and list per file, $n1 small files (s)" "$y1" "$y0 (none)" "$(ratio "$y1" "$y0")" "measured: +$(us "$y1" "$y0") us per file" "-"
row "fsync of all at the end of the run, $n1 small files (s)" "$y2" "$y0 (none)" "$(ratio "$y2" "$y0")" "measured: +$(us "$y2" "$y0") us per file" "-"

table=$(
  echo "| case | ours | baseline | ratio | aim | met? |"
  echo "|---|---|---|---|---|---|"
  printf '%s\n' "${rows[@]}"
)
calltable=""
if [ ${#calls[@]} -gt 0 ]; then
  calltable=$(
    echo "| ${mib} MiB run | read | write(v) | lseek | openat | fstat | all calls |"
    echo "|---|---|---|---|---|---|---|"
    printf '%s\n' "${calls[@]}"
  )
fi
echo
echo "$table"
[ -n "$calltable" ] && { echo; echo "$calltable"; }

[ $quick = 1 ] && exit 0
# The rows of bench/state_bench.sh stay as its last run wrote them.
state_rows=$(sed -n '/^<!-- state rows/,/^<!-- end of state rows/p' "$root/bench/RESULTS.md" 2>/dev/null || true)
cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')
mem=$(awk '/MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)
fs=$(df -PT "$work" | awk 'NR == 2 { print $2 }')
{
  echo "# Benchmark results"
  echo
  echo "Last full run of \`bench/run.sh\`: $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) CPUs ($cpu), $mem memory,"
  echo "$fs file system under $(dirname "$work"), the other file system $otherkind, $(uname -sr)."
  echo "Times are the best of $runs runs, wall clock of the whole process; the baseline of each row"
  echo "was measured in the same run on the same data. \"floor\" rows are the prototypes of"
  echo "bench/floor.cpp."
  echo
  echo "$table"
  echo
  if [ -n "$calltable" ]; then
    echo "System calls of one run (strace -c -f): the send (\`bench_send\`) and MELKA on the ${mib} MiB packet."
    echo
    echo "$calltable"
    echo
  fi
  if [ -n "$state_rows" ]; then
    echo "$state_rows"
    echo
  fi
  [ -f "$root/bench/notes.md" ] && cat "$root/bench/notes.md"
} >"$root/bench/RESULTS.md"
echo
echo "written to bench/RESULTS.md"
