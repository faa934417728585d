#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang, AddressSanitizer and UBSan
# into build-fuzz/ (only what the targets need), then runs each on its seed
# corpus for a bounded time.
#   fuzz.sh                   every target for 3 seconds
#   fuzz.sh SECONDS [TARGET]  longer, or one target
#   fuzz.sh --build           only builds them (beside the test command's other builds)
# New inputs and findings stay in build-fuzz/fuzz/; the seeds are not changed.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -n "${MOLVIK_SETUP_DONE:-}" ] || ./scripts/deps.sh
build_only=""
if [ "${1:-}" = "--build" ]; then
  build_only=1
  shift
fi
seconds=${1:-3}
only=${2:-}
dir=build-fuzz
# clang 14 cannot emit its function-type check into coroutines; the rest of
# UBSan stays.
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++-14 -DMOLVIK_TESTS=OFF -DMOLVIK_FUZZ=ON -DMOLVIK_WERROR=OFF \
    "-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function -fno-sanitize-recover=undefined -fno-omit-frame-pointer" \
    >/dev/null
fi
cmake --build "$dir" --target molvik_fuzzers --parallel "${MOLVIK_JOBS:-$(nproc)}" >"$dir/build.log" 2>&1 ||
  { cat "$dir/build.log"; exit 1; }
[ -z "$build_only" ] || exit 0

ran=0
while read -r target; do
  [ -n "$target" ] && { [ -z "$only" ] || [ "$only" = "$target" ]; } || continue
  found="$dir/fuzz/corpus/$target"
  mkdir -p "$found"
  log="$dir/fuzz/$target.log"
  if ! "$dir/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$dir/fuzz/$target-" "$found" "fuzz/corpus/$target" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzz: $target found a failing input (kept in $dir/fuzz/)" >&2
    exit 1
  fi
  runs=$(grep -Eo '^Done [0-9]+ runs' "$log" | grep -Eo '[0-9]+' || echo 0)
  echo "fuzz: $target: $runs inputs, no failure"
  ran=$((ran + 1))
done <"$dir/fuzz/fuzzers.txt"
[ "$ran" -gt 0 ] || { echo "fuzz: no target named ${only:-at all}" >&2; exit 1; }
