#!/usr/bin/env bash
# Builds and starts Molvik on the user's display.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh >/dev/null
exec ./build/app/molvik "$@"
