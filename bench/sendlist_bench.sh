#!/usr/bin/env bash
# The send list row of the speed benchmarks: MELKA on a packet of one receipt
# for each record of a send list of n records (bench_scale_gen receipts),
# the time per receipt at 10,000 records against the time per receipt at
# 1,000, best of 5 each (wall clock of the whole run, start-up included).
# Prints one row of bench/run.sh's table:
#   | case | ours | baseline | ratio | aim | met? |
#   bench/sendlist_bench.sh BUILD_DIR [--quick]    (--quick: 1,000 against 100)
# BUILD_DIR holds bin/MELKA, bench/bench_scale_gen and bench/receive_rusage.
set -euo pipefail
build=$(cd "${1:?usage: sendlist_bench.sh BUILD_DIR [--quick]}" && pwd)
small=1000 big=10000
[ "${2:-}" = "--quick" ] && { small=100; big=1000; }
melka=$build/bin/MELKA
gen=$build/bench/bench_scale_gen
rusage=$build/bench/receive_rusage
for f in "$melka" "$gen" "$rusage"; do
  [ -x "$f" ] || { echo "sendlist_bench: $f is not built" >&2; exit 1; }
done
work=$(mktemp -d /tmp/melka-sendlist-XXXXXX)
trap 'rm -rf "$work"' EXIT

# Microseconds per receipt at n records, the best of 5; each run starts from
# the same list and packet, and must leave the list empty.
per_receipt() {
  local n=$1 t best=""
  rm -rf "$work/GEN"
  mkdir -p "$work/GEN"
  "$gen" receipts "$work/GEN" "$n"
  for _ in 1 2 3 4 5; do
    rm -rf "$work/RUN"
    cp -r "$work/GEN" "$work/RUN"
    read -r t _ < <("$rusage" bash -c "cd '$work/RUN' && exec '$melka' 'NET\\P1.PKT' </dev/null >/dev/null" 2>&1 | tail -1)
    [ "$(stat -c %s "$work/RUN/NET/MELKATMP.SND")" = 0 ] || { echo "sendlist_bench: receipts not counted" >&2; exit 1; }
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
  done
  awk -v t="$best" -v n="$n" 'BEGIN { printf "%.1f", t * 1e6 / n }'
}

a=$(per_receipt "$small")
b=$(per_receipt "$big")
ratio=$(awk -v a="$b" -v b="$a" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
met=$(awk -v r="$ratio" 'BEGIN { exit !(r <= 1.2) }' && echo yes || echo NO)
printf '| send list of %d records, a receipt for each, us per receipt vs %d | %s | %s | %s | %s | %s |\n' \
  "$big" "$small" "$b" "$a" "$ratio" "<= 1.2 (linear)" "$met"
