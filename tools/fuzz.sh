#!/usr/bin/env bash
# Builds the receiver's walk fuzzer with clang (ASan, UBSan) in build-fuzz/ (or $FUZZ_BUILD_DIR) and
# runs it for the given number of seconds on receiver/fuzz/corpus, with the
# seeds as a second corpus; the new inputs that add coverage are merged into
# the corpus at the end. Reproducers of faults go to <build>/artifacts/.
#   ./tools/fuzz.sh SECONDS [WORKERS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:?usage: tools/fuzz.sh SECONDS [WORKERS]}
workers=${2:-6}
build=${FUZZ_BUILD_DIR:-build-fuzz}  # another directory for a second run beside a long one
./tools/setup.sh
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMELKA_FUZZ=ON -DMELKA_TESTS=OFF \
  -DCMAKE_CXX_FLAGS="$sanitize -fsanitize=fuzzer-no-link" \
  -DCMAKE_EXE_LINKER_FLAGS="$sanitize" >/dev/null
cmake --build "$build" --target walk_fuzz
fuzzer=$build/bin/walk_fuzz
corpus=receiver/fuzz/corpus
seeds=receiver/fuzz/seeds
work=$build/corpus      # everything this run finds
mkdir -p "$work" "$build"/artifacts "$corpus"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
flags=(-max_len=70000 -rss_limit_mb=2048 -timeout=10 -artifact_prefix=$build/artifacts/)
# Fork mode: the workers go on past a crash, a hang or an out-of-memory so a
# long run finds more than its first fault; each one is kept as an artifact.
"$fuzzer" "${flags[@]}" -fork="$workers" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
  -max_total_time="$seconds" "$work" "$corpus" "$seeds" || echo "fuzz: the fuzzer ended with status $?"
# Minimise: the corpus becomes the inputs of the old corpus and of this run
# that reach code the seeds do not (smaller inputs win); the finer features
# (hit counts) stay in the work directory only, to keep the corpus small.
base=$build/merge
rm -rf "$base" && mkdir -p "$base" && cp "$seeds"/* "$base"/
if "$fuzzer" "${flags[@]}" -use_counters=0 -merge=1 "$base" "$corpus" "$work"; then
  find "$corpus" -type f ! -name .gitkeep -delete
  for f in "$base"/*; do
    [ -e "$seeds/$(basename "$f")" ] || cp "$f" "$corpus"/
  done
else
  echo "fuzz: the merge ended with status $?; corpus left as it was"
fi
# Temporary roots of runs that ended without their clean-up (a crash, a kill).
for d in /dev/shm/melka-walk-* /tmp/melka-walk-*; do
  pid=${d##*/melka-walk-}
  pid=${pid%%-*}
  [[ -d $d && $pid =~ ^[0-9]+$ ]] && ! kill -0 "$pid" 2>/dev/null && rm -rf "$d" || true
done
echo "fuzz: corpus $(find "$corpus" -type f ! -name .gitkeep | wc -l) files, $(du -sh "$corpus" | cut -f1); artifacts:"
ls -l $build/artifacts/
