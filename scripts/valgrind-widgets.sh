#!/usr/bin/env bash
# Runs the widget test executables once each, all their cases in one process,
# under valgrind's memcheck. It sees what the sanitizers cannot: a read of a
# widget freed inside Qt's own code (a button deleted in its own click), since
# Qt itself is not built with them. Any read or write of freed or unowned
# memory fails the run; uninitialised values (the libraries' own padding and
# generated code) and leaks (Qt keeps some allocations until exit) do not.
#   valgrind-widgets.sh [BUILD_DIR] [EXECUTABLE...]
# BUILD_DIR defaults to build/ (the release build, with line tables).
# MOLVIK_VALGRIND_JOBS executables run at a time (default 5); one that has
# not ended after MOLVIK_VALGRIND_TIMEOUT seconds (default 600) is killed and
# fails the run by name. Run it where the tests run (scripts/test.sh's sound
# server, session bus and X server): cases whose service is missing skip, as
# they do under ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
executables=("$@")
if [ ${#executables[@]} -eq 0 ]; then
  # Every executable whose cases build views and press their buttons, the
  # slowest first so that the others fill the jobs beside them.
  executables=(
    app_tests workshop_tests library_tests meeting_notes_window_tests meeting_panel_tests
    recorder_panel_tests voice_tests voice_screen_tests health_tests storage_map_tests
    remote_mac_tests remote_files_tests account_tests setup_tests
  )
  # Not storage_audit_tests: its walks open with openat2, a call this
  # valgrind cannot run.
fi
command -v valgrind >/dev/null || { echo "valgrind is not installed (scripts/deps.sh)" >&2; exit 1; }
out="$dir/valgrind"
mkdir -p "$out"
jobs=${MOLVIK_VALGRIND_JOBS:-5}
limit=${MOLVIK_VALGRIND_TIMEOUT:-600}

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
  # Threads that spin while idle (Tesseract's) hold valgrind's one running
  # thread from the rest, as ctest's runs keep them from the other tests.
  # Every case is slow here: no debugger is called to a slow one.
  local rc=0 began=$SECONDS
  OMP_WAIT_POLICY=PASSIVE QT_QPA_PLATFORM=offscreen QT_ENABLE_REGEXP_JIT=0 MOLVIK_HANG_REPORT_SECONDS=0 \
    timeout --kill-after=30 "$limit" valgrind --tool=memcheck --error-exitcode=99 --leak-check=no \
    --undef-value-errors=no --num-callers=30 --suppressions=scripts/valgrind-qt.supp \
    --log-file="$log.memcheck" "$binary" >"$log" 2>&1 || rc=$?
  local took=$((SECONDS - began))
  if [ "$took" -ge "$limit" ] && { [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; }; then
    echo "$name: did not end within $limit s under valgrind, killed; its last case: $(grep -E '^\[ RUN' "$log" | tail -n 1 | sed 's/^\[ RUN *\] //')" >"$out/$name.result"
  elif [ "$rc" -eq 99 ]; then
    echo "$name: memory errors in $took s (see $log.memcheck)" >"$out/$name.result"
  elif [ "$rc" -gt 128 ]; then
    echo "$name: crashed under valgrind, exit $rc, in $took s (see $log.memcheck)" >"$out/$name.result"
  elif [ "$rc" -ne 0 ]; then
    # Cases that need what valgrind cannot emulate (openat2, pidfds, every
    # descriptor the process may have) fail here; the ordinary runs check
    # them, so only memory errors and crashes count.
    echo "$name: clean in $took s; some cases failed under valgrind, exit $rc (see $log)" >"$out/$name.result"
  else
    echo "$name: clean in $took s" >"$out/$name.result"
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
      # The first error in full, or where it stopped, so a log of the run
      # shows where.
      [ -f "$out/$name.log.memcheck" ] && grep -m1 -A25 -E "Invalid|Mismatched|overlap|unaddressable" \
        "$out/$name.log.memcheck" || true
      case "$result" in *"did not end"*) tail -n 15 "$out/$name.log" ;; esac
      ;;
  esac
done
echo "Under memcheck: ${#executables[@]} executables in $((SECONDS - start)) s"
exit "$failed"
