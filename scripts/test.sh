#!/usr/bin/env bash
# Builds and runs every test headless: widgets on Qt's offscreen platform, with
# a private X server and D-Bus session bus for the tests that probe them.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/check-sources.sh
./scripts/build.sh
cd build
exec dbus-run-session -- xvfb-run --auto-servernum --server-args="-screen 0 1280x800x24 -nolisten tcp" \
  ctest --output-on-failure --parallel "$(nproc)" "$@"
