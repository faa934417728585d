#!/usr/bin/env bash
# Installs what is missing, then configures and builds.
#   build.sh                 the ordinary build in build/
#   build.sh --sanitize      the same code with AddressSanitizer and UBSan in build-asan/
# MOLVIK_JOBS limits the parallel compile jobs (default: one per core).
set -euo pipefail
cd "$(dirname "$0")/.."
# The test command installs and builds the helper itself, once, before it
# builds both trees at once.
if [ -z "${MOLVIK_SETUP_DONE:-}" ]; then
  ./scripts/deps.sh
  ./scripts/speech-helper.sh
fi
dir=build
args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [ "${1:-}" = "--sanitize" ]; then
  dir=build-asan
  args=(-DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS=-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined")
fi
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja "${args[@]}" >/dev/null
fi
cmake --build "$dir" --parallel "${MOLVIK_JOBS:-$(nproc)}"
