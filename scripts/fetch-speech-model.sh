#!/usr/bin/env bash
# Fetches the speech helper's model, whisper.cpp's "base" weights, into the
# user's data folder when it is not there yet: from the address whisper.cpp's
# own download script uses, checked against the SHA-1 its models/README.md
# lists, and written atomically (0644, in a folder that is created 0700).
# Without it dictation still works through the live recogniser, so a failure
# is one line on standard error and exit status 1, never a stop of the caller.
#
# MOLVIK_SPEECH_MODEL_URL and MOLVIK_SPEECH_MODEL_SHA1 replace the address
# and the checksum; plain http is accepted only from the loopback address.
set -euo pipefail

url=${MOLVIK_SPEECH_MODEL_URL:-https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-base.bin}
sha1=${MOLVIK_SPEECH_MODEL_SHA1:-465707469ff3a37a2b9b8d8f89f2f99de7299dac}
folder="${XDG_DATA_HOME:-$HOME/.local/share}/Molvik"
model="$folder/ggml-base.bin"

[ -f "$model" ] && exit 0

# One line whatever happens: the announcement, then how it ended.
outcome="Speech model not fetched"
fail() {
  echo "$outcome ($1): dictation uses the live recogniser." >&2
  exit 1
}

command -v curl >/dev/null || fail "curl is not installed"
command -v sha1sum >/dev/null || fail "sha1sum is not installed"

# The model host answers with a redirect to its file store: followed, but
# only to https.
protocols='=https'
case "$url" in
  http://127.0.0.1:* | http://127.0.0.1/*) protocols='=http' ;;
esac

# Only our own folder is private; a missing parent such as ~/.local/share is
# made as any program makes it.
if [ ! -d "$folder" ]; then
  mkdir -p -- "$(dirname -- "$folder")" && { mkdir -m 0700 -- "$folder" 2>/dev/null || [ -d "$folder" ]; } ||
    fail "cannot create $folder"
fi
partial=$(mktemp "$folder/.ggml-base.bin.XXXXXX") || fail "cannot write in $folder"
trap 'rm -f "$partial"' EXIT

printf 'Fetching the speech model for dictation (142 MiB)… ' >&2
outcome="failed"
# A transfer that stalls for a minute is given up; a short one fails the
# length check of curl or the checksum below.
if ! problem=$(curl --fail --silent --show-error --location --proto "$protocols" --proto-redir '=https' \
  --connect-timeout 15 --speed-limit 1024 --speed-time 60 --output "$partial" "$url" 2>&1); then
  problem=$(printf '%s\n' "$problem" | head -n 1 | sed 's/^curl: ([0-9]*) //')
  fail "${problem:-the download failed}"
fi

echo "$sha1  $partial" | sha1sum --check --status || fail "the download does not have the expected SHA-1"
chmod 0644 "$partial"
mv -f "$partial" "$model"
trap - EXIT
echo "done." >&2
