#!/usr/bin/env bash
# Receiver benchmark (not a test): MELKA on a packet that carries one file of
# 256 MiB, timed from start to the finished file in the upload directory, next
# to `cat` of the same packet into a file; with the peak memory of both. A
# second, smaller packet shows whether the peak grows with the file.
#   bench/receive_bench.sh            (BUILD_DIR=<build dir>, SIZE=<bytes> to change)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
size=${SIZE:-268435456}
small=$((size / 8))

cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target MELKA receive_gen receive_rusage >/dev/null
melka=$build/bin/MELKA
gen=$build/bench/receive_gen
rusage=$build/bench/receive_rusage

work=$(mktemp -d /tmp/melka-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

# The default directories of the configuration program: hold and upload
# directories begin with different letters, so the finished file is copied.
{
  printf '%-40s' 'DATA\'
  head -c 2 /dev/zero
  printf '%-40s' 'MELKHOLD\'
  printf '%-40s' 'DLOADS\SYSOP\'
  printf '%-40s' 'DLOADS\TRAVO\'
  head -c 94 /dev/zero
} >MELKA.CFG
[ "$(stat -c %s MELKA.CFG)" = 256 ] || { echo "configuration is not 256 bytes" >&2; exit 1; }

# One run: prints "<seconds> <peak KiB>" for cat and for MELKA.
run() {
  local bytes=$1
  rm -rf MELKHOLD DLOADS NET CAT.OUT
  mkdir -p MELKHOLD DLOADS/SYSOP DLOADS/TRAVO NET
  "$gen" NET/P1.PKT "$bytes" BENCH.DAT
  cat NET/P1.PKT >/dev/null  # the packet is in the page cache for both
  local c m
  c=$("$rusage" cat NET/P1.PKT 2>&1 >CAT.OUT)
  m=$("$rusage" "$melka" 'NET\P1.PKT' 2>&1 >/dev/null </dev/null)
  [ "$(stat -c %s DLOADS/SYSOP/BENCH.DAT)" = "$bytes" ] || { echo "finished file has the wrong size" >&2; exit 1; }
  [ -z "$(ls MELKHOLD)" ] || { echo "hold directory not empty" >&2; exit 1; }
  echo "$c $m"
}

read -r cs ck ms mk < <(run "$size")
read -r _ sck _ smk < <(run "$small")
ratio=$(awk -v m="$ms" -v c="$cs" 'BEGIN { printf "%.2f", (c > 0 ? m / c : 0) }')
packet=$(awk -v b="$size" 'BEGIN { printf "%.0f", b / 1048576 }')
echo "packet of one ${packet} MiB file:"
echo "  cat   ${cs} s, peak ${ck} KiB"
echo "  MELKA ${ms} s, peak ${mk} KiB  (${ratio} x cat)"
echo "peak for a file of $((small / 1048576)) MiB: cat ${sck} KiB, MELKA ${smk} KiB"
