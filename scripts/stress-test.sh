#!/usr/bin/env bash
# Runs the release build's suite several times on a machine loaded to twice
# its cores: stress-ng keeps two busy workers per core while the tests run,
# so a test that waits for a time instead of for what it needs fails here.
# By hand, not in CI. The runs and the load share a set of cores (all by
# default), so a shared machine can lend only some:
#   scripts/stress-test.sh [--cpus 0-7] [--runs 3] [ctest arguments...]
# Each run's log is build/stress-<time>-<n>.log; the failures of every run are
# listed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
cpus="0-$(($(nproc) - 1))"
runs=3
while [ $# -gt 0 ]; do
  case "$1" in
    --cpus) cpus=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    *) break ;;
  esac
done

command -v stress-ng >/dev/null || {
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends stress-ng >/dev/null
}
[ -f build/build.ninja ] || ./scripts/build.sh

cores=$(taskset -c "$cpus" nproc)
taskset -c "$cpus" stress-ng --cpu $((2 * cores)) --timeout 0 --quiet &
load=$!
trap 'kill "$load" 2>/dev/null || true; wait "$load" 2>/dev/null || true' EXIT

stamp=$(date +%Y%m%d-%H%M%S)
summary=()
failed=0
for run in $(seq "$runs"); do
  log="build/stress-$stamp-$run.log"
  started=$SECONDS
  status=passed
  MOLVIK_TEST_JOBS=$cores taskset -c "$cpus" ./scripts/ctest.sh build "$@" >"$log" 2>&1 || { status=failed; failed=1; }
  summary+=("run $run: $status in $(((SECONDS - started) / 60)) min, load $(cut -d' ' -f1 /proc/loadavg)")
  while read -r failure; do
    summary+=("  $failure")
  done < <(sed -n '/The following tests FAILED/,$p' "$log" | grep -E '^\s+[0-9]+ - ' || true)
done
printf '%s\n' "${summary[@]}"
exit "$failed"
