#!/usr/bin/env bash
# Runs a command under a session bus of its own that can start the desktop's
# installed services except the keyring and the calendar data server: the
# server pulls in the keyring's Secret Service, and code that finds one on
# the session bus keeps its secrets there instead of in memory. The calendar
# tests start the server on a bus of their own (testsupport/CalendarServer).
set -euo pipefail
dir=$(mktemp -d "${TMPDIR:-/tmp}/molvik-bus-XXXXXX")
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/services"
for folder in /usr/local/share/dbus-1/services /usr/share/dbus-1/services; do
  [ -d "$folder" ] || continue
  for file in "$folder"/*.service; do
    [ -e "$file" ] || continue
    name=$(basename "$file")
    case "$name" in
      org.freedesktop.secrets.service | org.freedesktop.impl.portal.Secret.service | org.gnome.keyring*.service | \
        org.gnome.evolution.dataserver.*.service) continue ;;
    esac
    [ -e "$dir/services/$name" ] || ln -s "$file" "$dir/services/$name"
  done
done
cat >"$dir/session.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:dir=$dir</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$dir/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
dbus-run-session --config-file="$dir/session.conf" -- "$@"
