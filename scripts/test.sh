#!/usr/bin/env bash
# Builds and runs every test headless: widgets on Qt's offscreen platform, with
# a private X server and D-Bus session bus for the tests that probe them. The
# suite runs twice: as built for users, then under AddressSanitizer and UBSan,
# which catch the lifetime faults that coroutines make easy. Between the two,
# every fuzz target runs for a few seconds (scripts/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/check-sources.sh
./scripts/build.sh
./scripts/build.sh --sanitize

# A private sound server for the sound backends' tests (scripts/sound-server.sh)
# and a session bus without the keyring (scripts/session-bus.sh).
# Tesseract's worker threads sleep when idle instead of spinning: with one
# test process per core, spinning threads starve the rest.
export OMP_WAIT_POLICY=PASSIVE
run_ctest() {
  (cd "$1" && ../scripts/sound-server.sh ../scripts/session-bus.sh xvfb-run --auto-servernum \
    --server-args="-screen 0 1280x800x24 -nolisten tcp -noreset" ctest --output-on-failure --parallel "$(nproc)" "${@:2}")
}
# Qt keeps some allocations until exit; only memory errors count here.
if ! ASAN_OPTIONS=detect_leaks=0 run_ctest build-asan "$@" >build-asan/ctest.log 2>&1; then
  cat build-asan/ctest.log
  exit 1
fi
echo "Under the sanitizers: $(grep -E 'tests passed' build-asan/ctest.log)"
# Each parser of outside input, fuzzed briefly from its seeds.
./scripts/fuzz.sh
run_ctest build "$@"
