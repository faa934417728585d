#!/usr/bin/env bash
# Runs a command beside a private sound server: a null sink "speech" whose
# monitor is the default input, so what is played into the sink is what the
# microphone hears. The command finds the server in MOLVIK_SOUND_SERVER
# (and PULSE_SERVER, for paplay and pactl); the server ends with it.
# Usage: scripts/sound-server.sh <command> [arguments...]
set -euo pipefail

dir=$(mktemp -d "${TMPDIR:-/tmp}/molvik-sound-XXXXXX")
chmod 700 "$dir"
socket="$dir/native"
# One rate for the whole run: a server that switches its sink to the rate of
# whatever played last hands the next test another rate than it expects.
printf 'alternate-sample-rate = 44100\n' >"$dir/daemon.conf"
# The socket sits in a private folder, so no cookie is needed. The server
# stays off any session bus: there it would take the bus's one sound server
# name, and a user's own server, or another run's, would stop it starting.
HOME="$dir" XDG_RUNTIME_DIR="$dir" PULSE_CONFIG="$dir/daemon.conf" DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/no-bus" pulseaudio --daemonize=no --exit-idle-time=-1 -n --use-pid-file=no \
  --load="module-native-protocol-unix socket=$socket auth-anonymous=1" \
  --load="module-null-sink sink_name=speech" >"$dir/server.log" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; rm -rf "$dir"' EXIT

export PULSE_SERVER="unix:$socket"
for _ in $(seq 100); do
  pactl info >/dev/null 2>&1 && break
  kill -0 "$server" 2>/dev/null || { cat "$dir/server.log" >&2; exit 1; }
  sleep 0.1
done
pactl set-default-sink speech
pactl set-default-source speech.monitor
export MOLVIK_SOUND_SERVER="$PULSE_SERVER"

"$@"
