#!/usr/bin/env bash
# Prints the last lines of each failed test's output from a ctest log made
# with --output-on-failure. A whole run's log is long and only its end may be
# kept where it is shown, so what made a test fail is repeated there.
# Usage: scripts/failed-tests.sh <ctest log> [lines per test, default 60]
set -euo pipefail
awk -v keep="${2:-60}" '
function flush(   i, from) {
  if (name == "") return
  print ""
  print "=== " name
  from = n > keep ? n - keep : 0
  if (from > 0) print "... (" from " lines before)"
  for (i = from; i < n; i++) print buf[i % keep]
  name = ""
}
# A result line ends what the test before printed; its own output follows it.
/^ *([0-9]+\/[0-9]+ )?Test +#[0-9]+: / {
  flush()
  if ($0 !~ / Passed +[0-9.]+ sec$/ && $0 !~ /\*\*\*Skipped/) { name = $0; n = 0 }
  next
}
/^ +Start +[0-9]+: / || /^[0-9]+% tests passed/ { flush(); next }
name != "" { buf[n % keep] = $0; n++ }
END { flush() }
' "$1"
