#!/usr/bin/env bash
# Receiving a 256 MiB file signed by a keyed system against the same file
# unsigned, and where the time goes (bench_verify: the checks alone).
# bench/signed_bench.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
bin=$build/bin
work=$(mktemp -d /tmp/melka-signed-XXXXXX)
trap 'rm -rf "$work"' EXIT
"$bin/netsim" create "$work/net" --systems 1,2,3 >/dev/null
head -c $((256 << 20)) /dev/urandom >"$work/net/SYS2/BIG.BIN"
cp "$work/net/SYS2/BIG.BIN" "$work/net/SYS3/BIG.BIN"
key2=$(cd "$work/net/SYS2" && "$bin/MELKACMD" key show | sed -n 's/^Public Key: //p')
key1=$(cd "$work/net/SYS1" && "$bin/MELKACMD" key show | sed -n 's/^Public Key: //p')
(cd "$work/net/SYS1" && "$bin/MELKACMD" key add a 2 "$key2" >/dev/null)
(cd "$work/net/SYS2" && "$bin/MELKACMD" key add a 1 "$key1" >/dev/null)
(cd "$work/net/SYS2" && "$bin/MELKACMD" send a BIG.BIN 1 >/dev/null)
(cd "$work/net/SYS3" && "$bin/MELKACMD" send a BIG.BIN 1 >/dev/null)
cat "$work"/net/SYS2/NET/P398-*.NET >"$work/signed.pkt"
cat "$work"/net/SYS3/NET/P398-*.NET >"$work/plain.pkt"
best() {  # best of 3 wall-clock seconds of a receive of packet $1
  local t bestt=999
  for _ in 1 2 3; do
    rm -rf "$work/net/SYS1/DLOADS/SYSOP/BIG.BIN" "$work"/net/SYS1/NET/MELKATMP.* "$work"/net/SYS1/NET/MELKACMP.* \
      "$work"/net/SYS1/NET/P398-*.NET "$work"/net/SYS1/MELKHOLD/* 2>/dev/null || true
    cp "$1" "$work/net/SYS1/NET/IN.PKT"
    t=$( { /usr/bin/time -f %e sh -c "cd '$work/net/SYS1' && '$bin/MELKA' 'NET\\IN.PKT' >/dev/null"; } 2>&1 | tail -1)
    bestt=$(echo "$t $bestt" | awk '{print ($1 < $2) ? $1 : $2}')
  done
  echo "$bestt"
}
plain=$(best "$work/plain.pkt")
signed=$(best "$work/signed.pkt")
echo "receive 256 MiB unsigned: $plain s; signed by a known key: $signed s"
awk -v p="$plain" -v s="$signed" 'BEGIN { printf "ratio %.2f; signed throughput %.0f MB/s\n", s / p, 268.435456 / s }'
"$build/bench/bench_verify" "$work/signed.pkt" "$key2"
