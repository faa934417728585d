#!/usr/bin/env bash
# Builds Molvik, fetches the speech model when it is missing, and starts
# Molvik on the user's display.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh >/dev/null
# The speech helper's model, once; without it (no network) the live
# recogniser does the takes.
./scripts/fetch-speech-model.sh || true

# The desktop entry makes "molvik" links (and sign-in callbacks) reach this
# build: it is installed for the user with Exec pointing at the built binary.
install_desktop_entry() {
  local binary apps
  binary="$(pwd)/build/app/molvik"
  # Characters that would need escaping in an Exec line: skip rather than guess.
  local unsafe='["`$\\%|&]'
  if [[ $binary =~ $unsafe ]]; then return 0; fi
  apps="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
  mkdir -p "$apps"
  sed "s|^Exec=molvik %u\$|Exec=\"$binary\" %u|" packaging/molvik.desktop >"$apps/molvik.desktop.tmp"
  mv "$apps/molvik.desktop.tmp" "$apps/molvik.desktop"
  if command -v update-desktop-database >/dev/null; then
    update-desktop-database "$apps" >/dev/null 2>&1 || true
  fi
  if command -v xdg-mime >/dev/null; then
    xdg-mime default molvik.desktop x-scheme-handler/molvik x-scheme-handler/trelvack >/dev/null 2>&1 || true
  fi
}
install_desktop_entry

exec ./build/app/molvik "$@"
