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

bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQX_TESTS=OFF >/dev/null
cmake --build build/release
cmake --install build/release --prefix "$PWD/build/demo" >/dev/null

example="$PWD/build/demo/lib/quellix/example.qxr"
if [ ! -f "$example" ]; then
  echo "demo: the example movie $example was not installed" >&2
  exit 1
fi
echo "demo: opening $example"
# The demo has no update service to ask; the program checks weekly otherwise.
export QX_NO_UPDATE_CHECK=1
exec "$PWD/build/demo/bin/quellix-player" "$example"
