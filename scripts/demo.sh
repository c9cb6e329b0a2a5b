#!/usr/bin/env bash
# Installs what is missing, builds the suite in Release, installs it into
# build/demo and opens the example movie (a recorded session) in the player.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  cat >&2 <<'MSG'
demo: the player is a desktop program and no display was found (DISPLAY is not set).
Run it on a desktop session, or give it a virtual X server:

    xvfb-run -a -s '-screen 0 1280x800x24' bash scripts/demo.sh

(xvfb-run comes with the xvfb package: sudo apt-get install xvfb.)
MSG
  exit 2
fi

source scripts/progress.sh
echo "demo: installs missing packages, builds the suite (Release), installs it into build/demo"
echo "      and opens the example movie; 5 to 30 minutes the first time on 4 cores (packages"
echo "      not counted), seconds after."
qx_step "Packages: checking what building needs (scripts/install-deps.sh)"
bash scripts/install-deps.sh
qx_step "Configure: build/release"
mkdir -p build
qx_watch "configure" --log build/release-configure.log -- \
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQX_TESTS=OFF
qx_step "Build: build/release ([done/all] per finished file)"
qx_watch "build" -- cmake --build build/release
qx_step "Install: build/demo"
qx_watch "install" --log build/demo-install.log -- cmake --install build/release --prefix "$PWD/build/demo"

example="$PWD/build/demo/lib/quellix/example.qxr"
if [ ! -f "$example" ]; then
  echo "demo: the example movie $example was not installed" >&2
  exit 1
fi
qx_step "Opening $example"
# The demo has no update service to ask; the program checks weekly otherwise.
export QX_NO_UPDATE_CHECK=1
exec "$PWD/build/demo/bin/quellix-player" "$example"
