#!/usr/bin/env bash
# Installs the Debian packages that building and running the suite need.
#   scripts/install-deps.sh           to build, install and use the programs
#   scripts/install-deps.sh --tests   also the tests' and benchmarks' peers
#                                     (scripts/test.sh and CI use this)
# Idempotent: does nothing when everything is present.
set -euo pipefail

tests=0
case "${1:-}" in
  "") ;;
  --tests) tests=1 ;;
  -h|--help)
    sed -n '2,5s/^# \{0,1\}//p' "$0"
    exit 0 ;;
  *)
    echo "install-deps: unknown argument $1 (only --tests)" >&2
    exit 2 ;;
esac

# Building and running.
PKGS=(
  # toolchain
  build-essential cmake ninja-build pkg-config ccache
  # core libraries
  zlib1g-dev libdeflate-dev libzstd-dev libpugixml-dev libzip-dev libcurl4-openssl-dev libssl-dev libxslt1-dev
  # Qt and the fonts the programs draw text with
  qt6-base-dev qt6-base-dev-tools libgl-dev
  fonts-liberation fonts-dejavu-core
  # sound and video
  libmpg123-dev libmp3lame-dev libpulse-dev libavformat-dev libavcodec-dev libavutil-dev
  libswscale-dev libswresample-dev
  # X11
  libx11-dev libxdamage-dev libxfixes-dev libxext-dev libxtst-dev libxi-dev libxrandr-dev
  libxkbcommon-dev libxkbcommon-x11-dev
  # the desktop: file types and menu entries at install, mail and web links
  desktop-file-utils shared-mime-info xdg-utils
  # xdg-open reads file types by name with it on any desktop (without it
  # a plain window manager sees a movie as gzip data)
  libfile-mimeinfo-perl
)

# The tests and benchmarks: test frameworks and the peers that check our output.
TEST_PKGS=(
  # clang and its sanitizer runtimes: the ThreadSanitizer build, the fuzzers
  clang lld libclang-rt-14-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev hyperfine
  libspdlog-dev libfmt-dev zip unzip
  ffmpeg sox libsox-fmt-mp3 lame mpg123 mpv
  pulseaudio pulseaudio-utils
  # a private X server with a tray host, and tools that drive it
  xvfb x11-utils x11-xserver-utils xdotool imagemagick xterm trayer openbox xclip libglib2.0-bin
  # the spoken line of the example movie (tools/example/make-example.sh)
  espeak-ng
  # the tests' own session manager (XSMP)
  libsm-dev libice-dev
  # local services for tests; a private session bus for the notification tests
  dbus-daemon
  rsyslog chrony faketime nginx-light libxml2-utils xsltproc
  # locale sources that tests compile with localedef; findmnt
  locales util-linux tzdata
  # benchmark peers
  lnav curl libdeflate-tools
  # the picture-codec benchmark compares LZ4 with zstd
  liblz4-dev
  # a word processor that reads the saved analysis reports, and PDF tools
  libreoffice-writer-nogui poppler-utils
  # self-signed certificates of the upload tests
  openssl
  procps psmisc python3
  # a real Flash player for the SWF export tests: Ruffle (npm) in Chromium
  chromium nodejs
)
if ((tests)); then PKGS+=("${TEST_PKGS[@]}"); fi

SUDO=
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
source "$(dirname "$0")/progress.sh"

missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "install-deps: ${#missing[@]} packages missing: ${missing[*]}"
  aptlog=$(mktemp)
  qx_step "apt-get update"
  qx_watch "apt-get update" -- $SUDO apt-get update -qq
  qx_step "apt-get install: ${#missing[@]} packages and what they need"
  qx_watch "apt-get install" --log "$aptlog" -- \
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
  # What it took, in apt's own words.
  grep -E '^(Need to get|After this operation|[0-9]+ upgraded)' "$aptlog" | sed 's/^/install-deps: /' || true
  rm -f "$aptlog"
else
  echo "install-deps: every package is installed"
fi

((tests)) || exit 0

# Ruffle and playwright-core (npm) for the SWF export tests, where the test
# build looks for them.
RUFFLE_DIR="${QX_RUFFLE_DIR:-$HOME/.cache/quellix-ruffle}"
if [ ! -f "$RUFFLE_DIR/node_modules/@ruffle-rs/ruffle/ruffle.js" ] ||
   [ ! -f "$RUFFLE_DIR/node_modules/playwright-core/package.json" ]; then
  qx_step "npm: Ruffle and playwright-core into $RUFFLE_DIR"
  if ! command -v npm >/dev/null; then
    qx_watch "apt-get install npm" -- \
      $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends npm
  fi
  mkdir -p "$RUFFLE_DIR"
  qx_watch "npm install" -- \
    bash -c 'cd "$1" && npm install --no-audit --no-fund playwright-core@1.66.0 @ruffle-rs/ruffle@0.6.0' npm "$RUFFLE_DIR"
fi
