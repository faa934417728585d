#!/usr/bin/env bash
# Runs the widget test executables once each, all their cases in one process,
# under valgrind's memcheck. It sees what the sanitizers cannot: a read of a
# widget freed inside Qt's own code (a button deleted in its own click), since
# Qt itself is not built with them. Any read or write of freed or unowned
# memory fails the run; uninitialised values (the libraries' own padding and
# generated code) and leaks (Qt keeps some allocations until exit) do not.
#   valgrind-widgets.sh [BUILD_DIR] [EXECUTABLE...]
# BUILD_DIR defaults to build/ (the release build, with line tables).
# MOLVIK_VALGRIND_JOBS executables run at a time (default 4). Run it where the
# tests run (scripts/test.sh's sound server, session bus and X server): cases
# whose service is missing skip, as they do under ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
executables=("$@")
if [ ${#executables[@]} -eq 0 ]; then
  # Every executable whose cases build views and press their buttons.
  executables=(
    workshop_tests library_tests meeting_notes_window_tests meeting_panel_tests
    recorder_panel_tests voice_tests voice_screen_tests health_tests storage_map_tests
    remote_mac_tests remote_files_tests account_tests setup_tests app_tests
  )
  # Not storage_audit_tests: its walks open with openat2, a call this
  # valgrind cannot run.
fi
command -v valgrind >/dev/null || { echo "valgrind is not installed (scripts/deps.sh)" >&2; exit 1; }
out="$dir/valgrind"
mkdir -p "$out"
jobs=${MOLVIK_VALGRIND_JOBS:-4}

run_one() {
  local name=$1 binary log
  binary=$(find "$dir" -name "$name" -type f -perm -u+x -not -path "*/CMakeFiles/*" | head -1)
  if [ -z "$binary" ]; then
    echo "$name: not built" >"$out/$name.result"
    return 0
  fi
  log="$out/$name.log"
  # The offscreen platform, as ctest runs them; the tests' logging rules
  # come from their main. Regular expressions run interpreted: the JIT's code
  # reads whole 16-byte blocks past a string's end, which memcheck cannot tell
  # from a fault and its suppressions cannot name.
  local rc=0
  QT_QPA_PLATFORM=offscreen QT_ENABLE_REGEXP_JIT=0 valgrind --tool=memcheck --error-exitcode=99 --leak-check=no \
    --undef-value-errors=no --num-callers=30 --suppressions=scripts/valgrind-qt.supp \
    --log-file="$log.memcheck" "$binary" >"$log" 2>&1 || rc=$?
  if [ "$rc" -eq 99 ]; then
    echo "$name: memory errors (see $log.memcheck)" >"$out/$name.result"
  elif [ "$rc" -gt 128 ]; then
    echo "$name: crashed under valgrind, exit $rc (see $log.memcheck)" >"$out/$name.result"
  elif [ "$rc" -ne 0 ]; then
    # Cases that need what valgrind cannot emulate (openat2, pidfds, every
    # descriptor the process may have) fail here; the ordinary runs check
    # them, so only memory errors and crashes count.
    echo "$name: clean; some cases failed under valgrind, exit $rc (see $log)" >"$out/$name.result"
  else
    echo "$name: clean" >"$out/$name.result"
  fi
}

start=$SECONDS
running=0
for name in "${executables[@]}"; do
  rm -f "$out/$name.result"
  run_one "$name" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

failed=0
for name in "${executables[@]}"; do
  result=$(cat "$out/$name.result" 2>/dev/null || echo "$name: no result")
  echo "$result"
  case "$result" in
    *": clean"* | *": not built") ;;
    *)
      failed=1
      # The first error in full, so a log of the run shows where.
      [ -f "$out/$name.log.memcheck" ] && grep -m1 -A25 -E "Invalid|Mismatched|overlap|unaddressable" \
        "$out/$name.log.memcheck" || true
      ;;
  esac
done
echo "Under memcheck: ${#executables[@]} executables in $((SECONDS - start)) s"
exit "$failed"
