#!/usr/bin/env bash
# Builds and runs every test headless: widgets on Qt's offscreen platform, with
# a private X server, sound server and D-Bus session bus for the tests that
# probe them (scripts/ctest.sh). The suite runs twice: under AddressSanitizer
# and UBSan, which catch the lifetime faults that coroutines make easy, then
# as built for users with the clocks reading a few minutes of uptime
# (scripts/short-uptime.sh). Between the two, every fuzz target runs for a
# few seconds (scripts/fuzz.sh). Each stage's time is printed at the end.
# MOLVIK_JOBS limits the compile jobs of all builds together (default: one
# per core); MOLVIK_TEST_JOBS the tests run at once (default: one per core).
set -euo pipefail
cd "$(dirname "$0")/.."

stages=()
stage_started=$SECONDS
# Ends the stage running now under this name.
stage_done() {
  stages+=("$(printf '%-28s %3dm%02ds' "$1" $(((SECONDS - stage_started) / 60)) $(((SECONDS - stage_started) % 60)))")
  stage_started=$SECONDS
}
report() {
  local status=$?
  [ ${#stages[@]} -gt 0 ] || return 0
  echo "Stages:"
  printf '  %s\n' "${stages[@]}"
  printf '  %-28s %3dm%02ds\n' "whole run" $((SECONDS / 60)) $((SECONDS % 60))
  return $status
}
trap report EXIT

./scripts/check-sources.sh
./scripts/deps.sh
stage_done "packages"

jobs=${MOLVIK_JOBS:-$(nproc)}
# The two trees build at once, each with half the jobs: each tree's links
# and slowest files then overlap with the other's compiles. The speech
# helper builds beside them on one job.
half=$(((jobs + 1) / 2))
mkdir -p build build-asan build-speech
MOLVIK_JOBS=1 ./scripts/speech-helper.sh >build-speech/speech-helper.log 2>&1 &
speech=$!
MOLVIK_SETUP_DONE=1 MOLVIK_JOBS=$half ./scripts/build.sh >build/build.log 2>&1 &
release=$!
MOLVIK_SETUP_DONE=1 MOLVIK_JOBS=$((jobs - half > 0 ? jobs - half : 1)) ./scripts/build.sh --sanitize \
  >build-asan/build.log 2>&1 &
sanitized=$!
failed=0
for job in "$release:build/build.log" "$sanitized:build-asan/build.log" "$speech:build-speech/speech-helper.log"; do
  if ! wait "${job%%:*}"; then
    tail -n 80 "${job#*:}"
    failed=1
  fi
done
[ "$failed" -eq 0 ] || exit 1
stage_done "builds (both trees, speech)"

# Qt keeps some allocations until exit; only memory errors count here.
if ! ASAN_OPTIONS=detect_leaks=0 ./scripts/ctest.sh build-asan "$@" >build-asan/ctest.log 2>&1; then
  cat build-asan/ctest.log
  exit 1
fi
echo "Under the sanitizers: $(grep -E 'tests passed' build-asan/ctest.log)"
stage_done "tests under the sanitizers"

# Each parser of outside input, fuzzed briefly from its seeds.
./scripts/fuzz.sh
stage_done "fuzzing"

# The widgets under valgrind: to be wired in here once it fits the time.

./scripts/short-uptime.sh ./scripts/ctest.sh build "$@"
stage_done "tests as built (short uptime)"
