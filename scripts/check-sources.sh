#!/usr/bin/env bash
# Source rules the compiler does not enforce. GCC 12 resumes a freed frame
# when co_await stands inside an if or while condition: await into a local.
set -euo pipefail
cd "$(dirname "$0")/.."
if hits=$(git ls-files '*.cpp' '*.h' | xargs grep -n -E '\b(if|while) *\(.*\bco_await\b' 2>/dev/null); then
  echo "co_await inside a condition (await into a local first):" >&2
  echo "$hits" >&2
  exit 1
fi
