#!/usr/bin/env bash
# Installs every Debian package the build, tests, benchmarks and demo need.
# Idempotent: does nothing when everything is present.
set -euo pipefail

PKGS=(
  # toolchain
  build-essential cmake ninja-build pkg-config clang lld libclang-rt-14-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev hyperfine
  # core libraries
  zlib1g-dev libdeflate-dev libpugixml-dev libzip-dev zip unzip libcurl4-openssl-dev libssl-dev
  libspdlog-dev libfmt-dev
  # Qt
  qt6-base-dev qt6-base-dev-tools libgl-dev
  fonts-liberation fonts-dejavu-core
  # sound and video
  libmpg123-dev libmp3lame-dev libpulse-dev libavformat-dev libavcodec-dev libavutil-dev
  libswscale-dev libswresample-dev ffmpeg sox libsox-fmt-mp3 lame mpg123 mpv
  pulseaudio pulseaudio-utils
  # X11
  xvfb x11-utils x11-xserver-utils xdotool imagemagick xterm trayer openbox xclip
  # the spoken line of the example movie (tools/example/make-example.sh)
  espeak-ng
  desktop-file-utils shared-mime-info libglib2.0-bin xdg-utils
  # the tests' own session manager (XSMP)
  libsm-dev libice-dev
  libx11-dev libxdamage-dev libxfixes-dev libxext-dev libxtst-dev libxi-dev libxrandr-dev
  libxkbcommon-dev libxkbcommon-x11-dev
  # local services for tests
  rsyslog chrony faketime nginx-light libxml2-utils xsltproc libxslt1-dev
  # locale sources that tests compile with localedef; findmnt
  locales util-linux tzdata
  # benchmark peers
  lnav curl libdeflate-tools
  # a word processor that reads the saved analysis reports, and PDF tools
  libreoffice-writer-nogui poppler-utils
  # self-signed certificates of the upload tests
  openssl
  procps psmisc python3
  # a real Flash player for the SWF export tests: Ruffle (npm) in Chromium
  chromium nodejs
)

missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  SUDO=
  if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Ruffle and playwright-core (npm) for the SWF export tests, where the test
# build looks for them.
RUFFLE_DIR="${QX_RUFFLE_DIR:-$HOME/.cache/quellix-ruffle}"
if [ ! -f "$RUFFLE_DIR/node_modules/@ruffle-rs/ruffle/ruffle.js" ] ||
   [ ! -f "$RUFFLE_DIR/node_modules/playwright-core/package.json" ]; then
  echo "install-deps: installing Ruffle and playwright-core into $RUFFLE_DIR"
  if ! command -v npm >/dev/null; then
    SUDO=
    if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends npm >/dev/null
  fi
  mkdir -p "$RUFFLE_DIR"
  (cd "$RUFFLE_DIR" && npm install --no-audit --no-fund --silent playwright-core@1.66.0 @ruffle-rs/ruffle@0.6.0 >/dev/null)
fi
