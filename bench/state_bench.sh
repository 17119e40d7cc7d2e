#!/usr/bin/env bash
# What a run costs whatever the system holds (not a test): MELKA run once per
# message the host's way on states made by bench_state_gen (bench/
# state_gen.cpp) - held transfers, a long send list, full upload, hold and
# packet directories, all of them together - against the same runs with no
# state and against the floor of one process that appends the message to a
# file and forces it (dd ... conv=notrunc,fdatasync), the two in turn, the
# median of each and of the ratios (bench_state_runs, bench/state_runs.cpp);
# the forced writes of one run (strace of fsync, fdatasync and syncfs,
# directories told from files); MELKACMD purge of n incoming entries, and
# list / list --json peak memory at a long hold list and a long send list.
# Everything lies in a directory under /tmp (TMPDIR chooses another), on the
# disk the system's directories would lie on, never a memory file system.
# Prints the table and puts it into bench/RESULTS.md between its markers
# (a --quick run prints only).
#   bench/state_bench.sh            states of 100,000 (and 10,000, 1,000), 20 pairs a row
#   bench/state_bench.sh --quick    states of 1,000 (and 100, 10), 5 pairs a row
# BUILD_DIR chooses the build directory (default build-bench, Release), PAIRS
# the pairs a row, PURGE_CAP the seconds a purge may take (120).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
quick=0
[ "${1:-}" = "--quick" ] && quick=1
if [ $quick = 1 ]; then
  n=1000; pairs=5; purges="50 200 800"
else
  n=100000; pairs=20; purges="500 2000 8000"
fi
pairs=${PAIRS:-$pairs}  # fewer pairs a row: a shorter run (a run of 100,000 held can take seconds)
n10=$((n / 10)); n100=$((n / 100))
k=$((pairs + 2))      # messages of a kind: a warm-up, the pairs, one under strace
purge_cap=${PURGE_CAP:-120}  # seconds a purge may take before it is stopped

echo "building in $build ..."
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "${BENCH_BUILD_JOBS:-6}" --target MELKA MELKACMD bench_state_gen bench_state_runs receive_rusage >/dev/null
melka=$build/bin/MELKA
cmd=$build/bin/MELKACMD
gen=$build/bench/bench_state_gen
runs=$build/bench/bench_state_runs
rusage=$build/bench/receive_rusage

work=$(mktemp -d "${TMPDIR:-/tmp}/melka-state-XXXXXX")
trap 'rm -rf "$work"' EXIT
fs=$(df -PT "$work" | awk 'NR == 2 { print $2 }')
case "$fs" in tmpfs | ramfs) echo "$work is on $fs: the bench needs a disk" >&2; exit 1 ;; esac
messages="block=$k complete=$k receipt=$k notice=$k request=$k newfile=$k"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
le() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a <= b) }' && echo yes || echo NO; }
ms() { awk -v a="$1" 'BEGIN { printf "%.2f", a * 1000 }'; }

# A state: bench_state_gen into $work/<name> with the counts given and the
# messages of every kind.
state() {
  local name=$1; shift
  rm -rf "${work:?}/$name"
  echo "  state $name: $*"
  "$gen" "$work/$name" "$@" $messages
}

# The forced writes of one run of the last message of a kind:
# "<file flushes>+<directory flushes>".
flushes() {
  local dir=$1 kind=$2 msg f d path; shift 2
  msg=$(printf '%s/MSGS/%s%05d.PKT' "$dir" "$kind" "$k")
  cat "$msg" >>"$dir/NET/TEMP398.NET"
  (cd "$dir" && strace -f -y -qq -e trace=fsync,fdatasync,syncfs -o "$work/strace.out" \
    "$melka" "$@" 'NET\TEMP398.NET' .0 </dev/null >/dev/null) || { echo "MELKA failed under strace" >&2; exit 1; }
  f=0; d=0
  while read -r path; do
    if [ -d "$path" ]; then d=$((d + 1)); else f=$((f + 1)); fi
  done < <(sed -n 's/^[0-9]* *\(fsync\|fdatasync\|syncfs\)([0-9]*<\([^>]*\)>.*= 0$/\2/p' "$work/strace.out")
  echo "$f+$d"
}

# One kind's pairs on a state: "<ms> <dd ms> <median ratio to dd> <peak KiB> <flushes>".
pairs_of() {
  local dir=$1 kind=$2 m f r p c; shift 2
  read -r m f r p c < <("$runs" "$dir" "$melka" "$kind" $((k - 1)) "$work/FLOOR.OUT" "$@")
  [ "$c" = "$pairs" ] || { echo "no pairs for $kind in $dir" >&2; exit 1; }
  echo "$(ms "$m") $(ms "$f") $r $p $(flushes "$dir" "$kind" "$@")"
}

rows=()
row() { rows+=("$(printf '| %s | %s | %s | %s | %s | %s | %s |' "$@")"); }
# A row of a state against none: case, this state's pairs, none's pairs.
state_row() {
  local what=$1 m f r p fl m0 f0 r0 p0 fl0 g
  read -r m f r p fl <<<"$2"
  read -r m0 f0 r0 p0 fl0 <<<"$3"
  g=$(ratio "$m" "$m0")
  row "$what" "$m ms ($r x dd: $f ms), $p KiB" "$m0 ms ($r0 x dd: $f0 ms)" "$g" "$fl ($fl0)" \
    "<= 1.2 x none; <= 2 x dd" "$(le "$g" 1.2) / $(le "$r" 2)"
}

echo "states ..."
state none
declare -A none
for kind in block complete receipt notice request newfile; do none[$kind]=$(pairs_of "$work/none" "$kind"); done
row "no state: one message per run, each kind" "-" "-" "-" "-" "-" "-"
for kind in block complete receipt notice request newfile; do
  read -r m f r p fl <<<"${none[$kind]}"
  row "  $kind, no state" "$m ms, $p KiB" "$f ms (dd)" "$r" "$fl" "<= 2 x dd" "$(le "$r" 2)"
done

state held10 held=$n10
state_row "block 2 of 3 with $n10 held incomplete transfers" "$(pairs_of "$work/held10" block)" "${none[block]}"
rm -rf "${work:?}/held10"

state held held=$n
state_row "block 2 of 3 with $n held incomplete transfers" "$(pairs_of "$work/held" block)" "${none[block]}"
state_row "block 1 of a new transfer with $n held" "$(pairs_of "$work/held" newfile)" "${none[newfile]}"
# The automatic ask: a run with nothing due (every transfer moved today).
a3=$(pairs_of "$work/held" notice --ask-after 3)
a0=$(pairs_of "$work/held" notice --ask-after 0)
state_row "a notice with $n held, --ask-after 3 (nothing due), against none" "$a3" "${none[notice]}"
read -r am _ <<<"$a3"
read -r am0 _ <<<"$a0"
g=$(ratio "$am" "$am0")
row "  the same, --ask-after 3 against --ask-after 0" "$am ms" "$am0 ms" "$g" "-" "<= 1.2" "$(le "$g" 1.2)"

# list and list --json at n incoming entries: peak memory and time, beside cat of the hold list.
list_row() {
  local dir=$1 what=$2 t kb ct ck; shift 2
  read -r t kb < <(cd "$dir" && "$rusage" "$cmd" "$@" 2>&1 >/dev/null | tail -1)
  read -r ct ck < <(cd "$dir" && "$rusage" cat NET/MELKATMP.REC NET/MELKATMP.SND 2>&1 >/dev/null | tail -1)
  row "$what" "$kb KiB, $(ms "$t") ms" "$ck KiB, $(ms "$ct") ms (cat of the lists)" "-" "-" "< 16 MiB" \
    "$([ "$kb" -lt 16384 ] && echo yes || echo NO)"
}
list_row "$work/held" "MELKACMD list, $n incoming entries" list a
list_row "$work/held" "MELKACMD list --json, $n incoming entries" list --json a
rm -rf "${work:?}/held"

state sends1k sends=$((n100 > 0 ? n100 : 1))
state_row "a receipt with a send list of $n100 records" "$(pairs_of "$work/sends1k" receipt)" "${none[receipt]}"
rm -rf "${work:?}/sends1k"
state sends sends=$n
state_row "a receipt with a send list of $n records" "$(pairs_of "$work/sends" receipt)" "${none[receipt]}"
list_row "$work/sends" "MELKACMD list, $n sends" list a
list_row "$work/sends" "MELKACMD list --json, $n sends" list --json a
rm -rf "${work:?}/sends"

state uploads uploads=$n
state_row "completing a file, $n files in the upload directory" "$(pairs_of "$work/uploads" complete)" "${none[complete]}"
rm -rf "${work:?}/uploads"

state holdfiles holdfiles=$n
state_row "block 2 of 3 with $n other files in the hold directory" "$(pairs_of "$work/holdfiles" block)" "${none[block]}"
rm -rf "${work:?}/holdfiles"

state all all=$n
for kind in block complete receipt notice request newfile; do
  state_row "$kind with $n of each (held, sends, completed, answered, log lines, upload, hold and packet files)" \
    "$(pairs_of "$work/all" "$kind")" "${none[$kind]}"
done
rm -rf "${work:?}/all"

# purge of n incoming entries, each run on a state of its own (a purge
# drops them), stopped after $purge_cap s; beside the removal of the same
# files with find.
echo "purges ..."
base=""
for p in $purges; do
  state "purge$p" held="$p"
  t=$(cd "$work/purge$p" && { timeout "$purge_cap" "$rusage" "$cmd" purge a --older-than 0 2>&1 >/dev/null || true; } | tail -1 | cut -d' ' -f1)
  left=$(ls "$work/purge$p/MELKHOLD" | wc -l)
  state "purge$p" held="$p"
  read -r ft _ < <("$rusage" find "$work/purge$p/MELKHOLD" -type f -delete 2>&1 | tail -1)
  rm -rf "${work:?}/purge$p"
  if [ -z "$t" ] || [ "$left" -gt 0 ]; then
    row "MELKACMD purge --older-than 0 of $p incoming entries" "> $purge_cap s (stopped, $left files left)" \
      "$(ms "$ft") ms (find -delete)" "-" "-" "linear" "NO"
    continue
  fi
  per=$(awk -v t="$t" -v p="$p" 'BEGIN { printf "%.0f", t * 1e6 / p }')
  [ -z "$base" ] && base=$per
  g=$(ratio "$per" "$base")
  row "MELKACMD purge --older-than 0 of $p incoming entries" "$(ms "$t") ms, $per us an entry" \
    "$(ms "$ft") ms (find -delete)" "$g x per entry at the first" "-" "linear: <= 1.2 x per entry" "$(le "$g" 1.2)"
done

table=$(
  echo "| case | ours (median; x the dd floor), peak | baseline | ratio | forced writes: files+directories (none) | aim | met? |"
  echo "|---|---|---|---|---|---|---|"
  printf '%s\n' "${rows[@]}"
)
echo
echo "$table"
[ $quick = 1 ] && exit 0
load=$(cut -d' ' -f1-3 /proc/loadavg)
{
  echo "<!-- state rows: bench/state_bench.sh writes between these markers -->"
  echo "### What a run costs whatever the system holds (\`bench/state_bench.sh\`)"
  echo
  echo "Run of $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) CPUs, $fs under $(dirname "$work"), load average $load at the end."
  echo "Each row: $pairs runs of MELKA the host's way (one message appended to \`NET/TEMP398.NET\`, then"
  echo "\`MELKA NET\\TEMP398.NET .0\`), each beside one \`dd if=MSG of=FILE oflag=append conv=notrunc,fdatasync\`"
  echo "in turn, after a warm-up; the medians, and the median of the pairs' ratios. Forced writes are those of one"
  echo "more run under strace (fsync, fdatasync, syncfs; a flush of a directory counted apart)."
  echo
  echo "$table"
  echo "<!-- end of state rows -->"
} >"$work/rows.md"
results=$root/bench/RESULTS.md
if grep -q '^<!-- state rows' "$results" 2>/dev/null; then
  awk -v rows="$work/rows.md" '
    /^<!-- state rows/ { while ((getline l < rows) > 0) print l; skip = 1; next }
    /^<!-- end of state rows/ { skip = 0; next }
    !skip { print }' "$results" >"$work/RESULTS.md"
else
  { cat "$results"; echo; cat "$work/rows.md"; } >"$work/RESULTS.md"
fi
cp "$work/RESULTS.md" "$results"
echo
echo "written to bench/RESULTS.md"
