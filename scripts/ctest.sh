#!/usr/bin/env bash
# Runs ctest in a build tree beside the services the tests probe: a private
# sound server (scripts/sound-server.sh), a session bus without the keyring
# (scripts/session-bus.sh) and an X server of its own.
# Usage: scripts/ctest.sh <build tree> [ctest arguments...]
set -euo pipefail
scripts=$(cd "$(dirname "$0")" && pwd)
cd "$1"
shift
# Tesseract's worker threads sleep when idle instead of spinning: with one
# test process per core, spinning threads starve the rest.
export OMP_WAIT_POLICY=PASSIVE
# A long output keeps its end, where a crash says what it was.
exec "$scripts/sound-server.sh" "$scripts/session-bus.sh" xvfb-run --auto-servernum \
  --server-args="-screen 0 1280x800x24 -nolisten tcp -noreset" \
  ctest --output-on-failure --test-output-truncation middle --parallel "${MOLVIK_TEST_JOBS:-$(nproc)}" "$@"
