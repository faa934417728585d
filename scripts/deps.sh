#!/usr/bin/env bash
# Installs the Debian packages that the build, the application and the tests need.
# Idempotent: only missing packages are fetched, so a second run takes a second.
set -euo pipefail

packages=(
  # toolchain
  g++ cmake ninja-build ccache pkg-config
  # Qt and coroutines
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins qt6-svg-dev qt6-websockets-dev
  libqt6svg6 qcoro-qt6-dev libgl-dev
  # text rules: regular expressions, case mapping, characters
  libicu-dev
  # secrets: the Secret Service
  qtkeychain-qt6-dev
  # permission probes: X11 capture and XTEST (libxcb, loaded at run time),
  # sound inputs (pactl speaks to PulseAudio and PipeWire)
  libxcb1-dev libxcb1 pulseaudio-utils
  # the desktop entries of running applications (Activity)
  libglib2.0-dev
  # the local web player runs on Node.js; a test plays its page in Chromium
  nodejs chromium
  # movies play through Qt Multimedia on GStreamer (H.264 through libav);
  # the tour movie is made at build time with ffmpeg
  qt6-multimedia-dev gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav ffmpeg
  # dictation: sample-rate conversion, on-device recognition (US English);
  # the remote microphone's speech codec
  libsoxr-dev libopus-dev libpocketsphinx-dev pocketsphinx-en-us
  # the text on screen in the workshop's stills: Tesseract with its English model
  libtesseract-dev tesseract-ocr-eng
  # the speech helper's model, fetched by the run command
  curl
  # the microphone and cue tones on the sound server; a private server,
  # speech and a sound tool for the tests
  libpulse-dev pulseaudio espeak-ng sox
  # update feeds are signed with Ed25519
  libsodium-dev
  # widget tests run once under memcheck (scripts/valgrind-widgets.sh); a
  # case that hangs has its threads' stacks printed by gdb
  valgrind gdb
  # the remote directory's WebSocket: Boost.Beast over OpenSSL 3; the tests
  # make their certificates with openssl and change routes with ip
  libboost1.74-dev libssl-dev openssl iproute2
  # screen capture: X11 shared memory, cursor, damage and outputs, frames
  # composed without our windows; the movie's H.264 and AAC through FFmpeg's
  # libraries; system sound from PulseAudio
  libx11-dev libxext-dev libxfixes-dev libxdamage-dev libxrandr-dev libxcomposite-dev libxrender-dev
  # display sleep from the X screen saver; the host activity lines in the journal
  libxss-dev libsystemd-dev
  # the dictation hold key: XInput2 raw key events
  libxi-dev
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libx264-dev
  # the region picker's tests play the user through XTest
  libxtst-dev
  # narration: the take's CAF file, its mix into the movie and voice
  # isolation; the tests make their small movies with the ffmpeg command
  libsndfile1-dev libswresample-dev libspeexdsp-dev ffmpeg
  # pasting dictation into other applications: XTEST keys; the tests read
  # a field over the accessibility bus (its launcher and registry)
  libxtst-dev at-spi2-core
  # the secret store's test reads from the keyring's Secret Service
  gnome-keyring
  # the desktop tests run as a user's desktop is: a window manager, and a
  # GTK program (zenity) with its toolkit's bridge to that bus
  openbox zenity libatk-adaptor
  # the desktop's calendars: the calendar data server's client library, and
  # the server itself, which the tests run on a bus of their own
  libecal2.0-dev evolution-data-server
  # remote sessions' peer link: webrtcbin with libnice, x264 and VP8/VP9
  # encoders, H.264 decoding through libav
  gstreamer1.0-plugins-bad gstreamer1.0-nice gstreamer1.0-plugins-ugly gstreamer1.0-libav
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libgstreamer-plugins-bad1.0-dev libnice-dev
  # a relay (TURN) server on loopback for the relay-only peer tests
  coturn
  # the sign-in-screen helper's installer runs as root through polkit
  pkexec
  # the web address code: QR codes; the tests decode them with zbarimg
  libqrencode-dev zbar-tools
  # the SSH console runs the system's client; its tests run sshd, unpacked
  # from its package (fetched below, never installed), in a private mount
  # namespace
  openssh-client libwrap0 libaudit1 libpam0g libsystemd0 libcrypt1 util-linux
  # tests
  googletest libgtest-dev libgmock-dev
  # fuzzing: clang with libFuzzer and the sanitizer runtimes
  clang-14 libclang-rt-14-dev
  # packaging: the desktop entry's validator
  desktop-file-utils
  # headless runs: display server, session bus, fonts for rendering
  xvfb xauth dbus dbus-bin dbus-daemon fonts-dejavu-core
  # the edit engine's card fonts, loaded by file
  fonts-urw-base35
)

# The benchmarks' own tools, not needed by CI: ./scripts/deps.sh --bench
if [ "${1:-}" = "--bench" ]; then
  packages+=(gdu ffmpeg xdotool openbox wmctrl pocketsphinx xterm)
fi

# The speech helper's source comes from the npm registry; a Node.js that
# brings its own npm is kept.
command -v npm >/dev/null || packages+=(npm)

# The SSH server of the console's tests, as a package file only.
"$(dirname "$0")/loopback-sshd.sh" --fetch || echo "deps: the openssh-server package could not be fetched" >&2

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$status" = installed ] || missing+=("$p")
done

[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
echo "Installing: ${missing[*]}" >&2
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
