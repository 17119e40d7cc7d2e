#!/usr/bin/env bash
# The demo: builds everything, makes a network of three systems in ./demo
# (fresh each run) with a few sample files at system 1, and starts MELKAM
# there. When the sysop quits, the mail is carried both ways and the script
# shows where each file arrived, the receipts, the send list and the notices.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

./tools/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
bin="$root/build/bin"

rm -rf demo
"$bin/netsim" create demo --systems 1,2,3 --name TRAVONET

# Sample files at system 1: a text, a file of four blocks, one of exactly two
# full blocks (its last block carries no data).
files="$root/demo/SYS1/FILES"
mkdir -p "$files"
printf 'Hello from ALPHA BBS.\r\nThis file travelled as net-file messages.\r\n' > "$files/HELLO.TXT"
head -c 100000 /dev/urandom > "$files/REPORT.DAT"
head -c 64000 /dev/urandom > "$files/EXACT.BIN"

cat <<'TEXT'

The demo network is in ./demo: systems 1 (ALPHA BBS), 2 (BETA BBS) and
3 (GAMMA BBS), each with its own directory SYS<n>. MELKAM now starts at
system 1. To send a file:

  S                     Send File(s) On Network
  a, Enter              the network TRAVONET
  2, Enter              system 2 by its number
  ?, Enter, gam, Enter  system 3 found by its name; answer y, Enter
  Enter                 no more systems; then c, Enter to continue
  FILES\REPORT.DAT      the file (also FILES\HELLO.TXT, FILES\EXACT.BIN), Enter
  n, Enter              not scrambled (y scrambles it)

Send as many files as you like; press Q at the menu to quit. The mail is
then carried and the result shown.

TEXT

if [ ! -t 0 ] || [ ! -t 1 ]; then
  echo "demo: MELKAM needs a terminal, and this is not one. The network is ready in ./demo;" >&2
  echo "demo: run it from a terminal with: (cd demo/SYS1 && ../../build/bin/MELKAM)," >&2
  echo "demo: then carry the mail with: build/bin/netsim carry demo && build/bin/netsim show demo" >&2
  exit 1
fi

read -r -p "Press Enter to start MELKAM at system 1... " _
(cd demo/SYS1 && "$bin/MELKAM") || echo "demo: MELKAM ended with status $?" >&2

echo
echo "=== Carrying the mail (netsim carry demo)"
status=0
"$bin/netsim" carry demo || status=$?

echo
echo "=== Where each file arrived"
found=0
for sys in 2 3; do
  for f in demo/SYS$sys/DLOADS/SYSOP/*; do
    [ -f "$f" ] || continue
    found=1
    name=$(basename "$f")
    if cmp -s "$f" "$files/$name"; then same="identical to the original"; else same="DIFFERS from the original"; fi
    echo "  system $sys: $f ($(stat -c %s "$f") bytes, dated $(date -r "$f" '+%Y-%m-%d %H:%M:%S')), $same"
  done
done
[ "$found" = 1 ] || echo "  no file arrived (was one sent?)"

echo
echo "=== The systems now (send list, hold lists, notices in the sysops' mailboxes)"
"$bin/netsim" show demo
echo
echo "The messages the stand-in handed each system are kept in demo/SYS<n>/NETSIM/, with what each"
echo "run wrote in NETSIM/RUNS.TXT and its log in NET/MELKA.LOG; list a packet with"
echo "  build/bin/pktlist demo/SYS2/NETSIM/IN0001.PKT"
exit "$status"
