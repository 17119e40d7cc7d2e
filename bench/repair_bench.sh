#!/usr/bin/env bash
# Bytes sent to repair a file that lost blocks on the way, against sending it
# again: a file of 1,000 blocks goes from system 1 to system 2 on the
# stand-in network with 1 % of its blocks lost in carrying (10 blocks, spread
# over the file); system 2 asks for them (MELKACMD ask) and the mail is
# carried again. The repair's bytes are the ask and the answer (the
# outbound mail of both systems in the rounds after the ask, receipts and
# notices included); the baseline is the outbound mail of the first send.
# Prints "<repair bytes> <send bytes>"; exits non-zero when the file did not
# arrive whole.
#   bench/repair_bench.sh [BUILD-DIR]     (default build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
bin=$build/bin
work=$(mktemp -d /tmp/melka-repair-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

"$bin/netsim" create "$work/net" --systems 1,2 >/dev/null
mkdir -p "$work/net/SYS1/FILES"
# 999 full blocks and a last one of 12345 bytes: 1,000 blocks.
head -c $((999 * 32000 + 12345)) /dev/urandom >"$work/net/SYS1/FILES/BIG.BIN"
(cd "$work/net/SYS1" && "$bin/MELKACMD" send a FILES/BIG.BIN 2 >/dev/null)
send_bytes=$(stat -c %s "$work/net/SYS1/NET/P398.NET")
lose=$(seq -s, 50 100 1000)  # blocks 50, 150, ..., 950
"$bin/netsim" carry "$work/net" --lose "$lose" >"$work/carry1.txt"
key=$(cd "$work/net/SYS2" && "$bin/MELKACMD" list a | awk '/^incoming/ { print $2 }')
(cd "$work/net/SYS2" && "$bin/MELKACMD" ask a "$key" >/dev/null)
"$bin/netsim" carry "$work/net" >"$work/carry2.txt"
cmp -s "$work/net/SYS1/FILES/BIG.BIN" "$work/net/SYS2/DLOADS/SYSOP/BIG.BIN" || {
  echo "repair_bench: the file did not arrive whole" >&2
  exit 1
}
repair_bytes=$(sed -n 's/^round [0-9]*: system [0-9]* sends [0-9]* messages\{0,1\} (\([0-9]*\) bytes)$/\1/p' \
  "$work/carry2.txt" | awk '{ s += $1 } END { print s + 0 }')
echo "$repair_bytes $send_bytes"
