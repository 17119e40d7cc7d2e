#!/usr/bin/env bash
# Pass-over benchmark (not a test): MELKA on packets of notices only, the
# messages it passes over by their own length, with one poll request at the
# end; timed from start to end, next to `cat` of the same packet. Aim: a
# packet of 100,000 notices walked in well under a second.
#   bench/passover_bench.sh            (BUILD_DIR=<build dir>)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}

cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target MELKA netsim passover_gen receive_rusage >/dev/null
work=$(mktemp -d /tmp/melka-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
# System 3 of a network made by the stand-in, the notices' addressee.
"$build/bin/netsim" create "$work/net" --systems 3,12 >/dev/null
cd "$work/net/SYS3"
melka=$build/bin/MELKA
gen=$build/bench/passover_gen
rusage=$build/bench/receive_rusage

# One packet: "<cat seconds> <MELKA seconds> <MELKA peak KiB>", best of 3.
run() {
  local count=$1 text=$2 best="" c m
  "$gen" NET/P1.PKT "$count" "$text"
  cat NET/P1.PKT >/dev/null
  for _ in 1 2 3; do
    rm -f NET/P398.NET NET/MELKA.LOG
    c=$("$rusage" cat NET/P1.PKT 2>&1 >/dev/null)
    m=$("$rusage" "$melka" 'NET\P1.PKT' 2>&1 >/dev/null </dev/null)
    [ "$(stat -c %s NET/P398.NET)" = 88 ] || { echo "the poll after the notices was not answered" >&2; exit 1; }
    best=$(awk -v b="$best" -v c="${c% *}" -v m="${m% *}" -v k="${m#* }" \
      'BEGIN { split(b, x, " "); if (b == "" || m < x[2]) print c, m, k; else print b }')
  done
  echo "$best"
}

printf '| packet | bytes | cat s | MELKA s | MELKA peak KiB | aim |\n|---|---|---|---|---|---|\n'
for row in "100000 60 under 1 s" "700000 0 -" "1000000 60 -"; do
  read -r count text aim <<<"$row"
  read -r c m k < <(run "$count" "$text")
  bytes=$(( count * (24 + text) + 88 ))
  met=""
  [ "$aim" != "-" ] && met=$(awk -v m="$m" 'BEGIN { print (m < 1 ? " (met)" : " (missed)") }')
  printf '| %s notices of %s bytes of text | %s | %s | %s | %s | %s%s |\n' "$count" "$text" "$bytes" "$c" "$m" "$k" "$aim" "$met"
done
