#!/usr/bin/env bash
# Builds and runs every test headless: widgets on Qt's offscreen platform, with
# a private X server, sound server and D-Bus session bus for the tests that
# probe them (scripts/ctest.sh). The suite runs twice: under AddressSanitizer
# and UBSan, which catch the lifetime faults that coroutines make easy, then
# as built for users with the clocks reading a few minutes of uptime
# (scripts/short-uptime.sh). Between the two, every fuzz target runs for a
# few seconds (scripts/fuzz.sh) and the widget tests run once under memcheck
# (scripts/valgrind-widgets.sh). Each stage's time is printed at the end.
# MOLVIK_JOBS limits the compile jobs of all builds together (default: one
# per core); MOLVIK_TEST_JOBS the tests run at once (default: one per core).
set -euo pipefail
cd "$(dirname "$0")/.."

stages=()
stage_started=$SECONDS
# Ends the stage running now under this name.
stage_done() {
  stages+=("$(printf '%-38s %3dm%02ds' "$1" $(((SECONDS - stage_started) / 60)) $(((SECONDS - stage_started) % 60)))")
  stage_started=$SECONDS
}
stage_running="packages"
# Names the stage that starts now, for a run that ends inside it.
stage_next() { stage_running=$1; }
report() {
  local status=$?
  [ ${#stages[@]} -gt 0 ] || return 0
  [ "$status" -eq 0 ] || stage_done "$stage_running (failed)"
  echo "Stages:"
  printf '  %s\n' "${stages[@]}"
  printf '  %-38s %3dm%02ds\n' "whole run" $((SECONDS / 60)) $((SECONDS % 60))
  return $status
}
trap report EXIT

./scripts/check-sources.sh
./scripts/deps.sh
stage_done "packages"
stage_next "speech helper"
# The trees look for the speech helper when they are configured.
./scripts/speech-helper.sh
stage_done "speech helper"
stage_next "builds (all trees at once)"

jobs=${MOLVIK_JOBS:-$(nproc)}
# Every tree builds at once, the jobs split by the work each has (the
# sanitizer tree's files cost about a third more, the fuzz targets need
# less than half of the code): each tree's links and slowest files then
# overlap with the others' compiles.
fuzz_jobs=$((jobs / 5 > 0 ? jobs / 5 : 1))
asan_jobs=$(((jobs - fuzz_jobs) * 4 / 7 > 0 ? (jobs - fuzz_jobs) * 4 / 7 : 1))
release_jobs=$((jobs - fuzz_jobs - asan_jobs > 0 ? jobs - fuzz_jobs - asan_jobs : 1))
mkdir -p build build-asan build-fuzz
export MOLVIK_SETUP_DONE=1
builds=()
MOLVIK_JOBS=$release_jobs ./scripts/build.sh >build/build.log 2>&1 &
builds+=("$!:build/build.log")
MOLVIK_JOBS=$asan_jobs ./scripts/build.sh --sanitize >build-asan/build.log 2>&1 &
builds+=("$!:build-asan/build.log")
MOLVIK_JOBS=$fuzz_jobs ./scripts/fuzz.sh --build >build-fuzz/fuzz-build.log 2>&1 &
builds+=("$!:build-fuzz/fuzz-build.log")
failed=0
for job in "${builds[@]}"; do
  if ! wait "${job%%:*}"; then
    tail -n 80 "${job#*:}"
    failed=1
  fi
done
[ "$failed" -eq 0 ] || exit 1
stage_done "builds (all trees at once)"
stage_next "tests under the sanitizers"

# Qt keeps some allocations until exit; only memory errors count here. An
# abort or a fault of UBSan prints its stack, so a rare one says where it was.
if ! ASAN_OPTIONS=detect_leaks=0:handle_abort=1 UBSAN_OPTIONS=print_stacktrace=1 ./scripts/ctest.sh build-asan "$@" >build-asan/ctest.log 2>&1; then
  cat build-asan/ctest.log
  ./scripts/failed-tests.sh build-asan/ctest.log
  exit 1
fi
echo "Under the sanitizers: $(grep -E 'tests passed' build-asan/ctest.log)"
stage_done "tests under the sanitizers"
stage_next "fuzzing"

# Each parser of outside input, fuzzed briefly from its seeds.
./scripts/fuzz.sh
stage_done "fuzzing"

# The widget tests once under memcheck, which sees a read of a widget freed
# inside Qt's own code, where the sanitizers see nothing. A memory error, a
# crash or an executable that does not end fails the run; a run narrowed to
# some tests leaves it out.
if [ $# -eq 0 ]; then
  stage_next "widget tests under memcheck"
  if ! ./scripts/sound-server.sh ./scripts/session-bus.sh xvfb-run --auto-servernum \
    --server-args="-screen 0 1280x800x24 -nolisten tcp -noreset" \
    ./scripts/valgrind-widgets.sh build >build/valgrind.log 2>&1; then
    grep -v '^dbus-daemon' build/valgrind.log
    exit 1
  fi
  tail -n 1 build/valgrind.log
  stage_done "widget tests under memcheck"
fi
stage_next "tests as built (short uptime)"

if ! ./scripts/short-uptime.sh ./scripts/ctest.sh build "$@" 2>&1 | tee build/ctest.log; then
  ./scripts/failed-tests.sh build/ctest.log
  exit 1
fi
stage_done "tests as built (short uptime)"
