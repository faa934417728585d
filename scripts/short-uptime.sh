#!/usr/bin/env bash
# Runs a command with the monotonic and boot clocks reading a few minutes,
# as on a machine booted just now (a time namespace of its own): a test that
# mixes its virtual clock with real clock stamps then fails on every run,
# not only in a machine's first hour. Needs root and unshare --time; without
# them it says so and runs the command as it is.
# Usage: scripts/short-uptime.sh <command> [arguments...]
set -euo pipefail
minutes=${MOLVIK_UPTIME_MINUTES:-3}
# /proc/uptime reads the boot clock; the monotonic one never runs ahead of
# it, so the same offset keeps both at or below the target.
up=$(cut -d. -f1 /proc/uptime)
offset=$((minutes * 60 - up))
if [ "$(id -u)" -eq 0 ] && unshare --time --monotonic="$offset" --boottime="$offset" true 2>/dev/null; then
  exec unshare --time --monotonic="$offset" --boottime="$offset" "$@"
fi
echo "short-uptime: no time namespace here (it needs root and unshare --time); the clocks read the machine's own uptime" >&2
exec "$@"
