#!/usr/bin/env bash
# The full crash and fault-injection sweep: every N of every fault kind, for
# the receiver and the sending step, on the built programs. Prints one line
# per unclean point (with the command that runs it again) and the summary
# table; the exit status is non-zero when any point is unclean.
#   ./tools/crash_sweep.sh [crashtest options, e.g. --kinds recv-kill --jobs 2]
set -euo pipefail
cd "$(dirname "$0")/.."
./tools/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j4 --target MELKA MELKACMD crashsend crashtest
start=$(date +%s)
status=0
./build/bin/crashtest --jobs 4 "$@" || status=$?
echo "crash sweep: $(( $(date +%s) - start )) s"
exit "$status"
