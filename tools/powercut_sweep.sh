#!/usr/bin/env bash
# The whole power-cut sweep: every step of the crash test's scenario run by
# a recording copy of its program, every cut after each change or flush
# with the worst state and a larger sample of others (8 per cut unless
# --samples says otherwise), the next start run on each state and checked.
# Prints one line per unclean state (with the command that runs it again)
# and the table of states per step; non-zero when any state is unclean.
#   ./tools/powercut_sweep.sh [powercut options, e.g. --steps recv1,send --seed 5]
set -euo pipefail
cd "$(dirname "$0")/.."
./tools/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j4 --target MELKA MELKACMD crashsend MELKA-powercut MELKACMD-powercut crashsend-powercut powercut
start=$(date +%s)
status=0
./build/bin/powercut --samples 8 --jobs 4 "$@" || status=$?
echo "power-cut sweep: $(( $(date +%s) - start )) s"
exit "$status"
