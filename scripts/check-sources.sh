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
# GCC 12 destroys a closure temporary twice when it is an argument of an
# awaited call, which matters once it captures something: name it first.
if hits=$(git ls-files '*.cpp' '*.h' | xargs grep -n -E '\bco_await\b[^;]*\[[^]]+\] *(\(|\{|mutable)' 2>/dev/null); then
  echo "capturing lambda inside an awaited call (name it first):" >&2
  echo "$hits" >&2
  exit 1
fi
# QCoro's Task<T> takes a co_returned lvalue through a
# forwarding reference and moves from it, so returning a member empties it:
# return a copy.
if hits=$(git ls-files '*.cpp' '*.h' | xargs grep -n -E '\bco_return +(this->)?m_[A-Za-z0-9_]*(\.[A-Za-z0-9_]+)* *;' 2>/dev/null); then
  echo "a member co_returned as it is (return a copy):" >&2
  echo "$hits" >&2
  exit 1
fi
