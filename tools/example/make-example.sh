#!/usr/bin/env bash
# Makes the example movie again: our recorder records a scripted desktop
# session on a private X server (a command typed in a terminal, the window
# dragged, its menu opened; about 20 s), then qx-make-example adds a marker
# that pauses, a text box explaining the step, a pause image and a spoken
# sound track through the editor's own commands.
#
#   tools/example/make-example.sh [BUILD_DIR] [OUT]
#
# BUILD_DIR holds built quellix-recorder and qx-make-example (default
# build/release; build them first). OUT defaults to tools/example/example.qxr.
# Needs: xvfb openbox xterm trayer xdotool x11-utils x11-xserver-utils
# imagemagick espeak-ng (scripts/install-deps.sh installs them).
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$src/build/release}" && pwd)
out=${2:-$src/tools/example/example.qxr}
recorder=$build/recorder/app/quellix-recorder
editor=$build/tools/example/qx-make-example
for f in "$recorder" "$editor"; do
  [ -x "$f" ] || { echo "make-example: $f is not built" >&2; exit 1; }
done
for p in Xvfb openbox xterm trayer xdotool xprop xwininfo xsetroot convert espeak-ng; do
  command -v "$p" >/dev/null || { echo "make-example: $p is missing (scripts/install-deps.sh)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/qx-example.XXXXXX")
pids=()
cleanup() {
  local p
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    p=${pids[i]}
    if kill "$p" 2>/dev/null; then wait "$p" 2>/dev/null || true; fi
  done
  rm -rf "$work"
}
trap cleanup EXIT

# A private home: the recorder's settings, runtime files and movies stay in it.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"
unset QX_REGISTRY_ROOT QX_RUNTIME_DIR
export QT_QPA_PLATFORM=xcb QX_NO_UPDATE_CHECK=1 QX_AUDIO_CAPTURE=none QX_AUDIO_OUTPUT=null
export ASAN_OPTIONS=detect_leaks=0

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local end=$((SECONDS + $1))
  shift
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < end)) || { echo "make-example: timed out waiting for: $*" >&2; return 1; }
    sleep 0.1
  done
}

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
wait_for 20 grep -q . "$work/display"
DISPLAY=:$(head -n1 "$work/display")
export DISPLAY
xsetroot -solid '#3a6ea5'
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
wait_for 20 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'
trayer --edge bottom --align right --widthtype request --height 24 >"$work/trayer.log" 2>&1 &
pids+=($!)
wait_for 20 xdotool search --name '^panel$'

# The terminal, placed where the example's text box points.
cat >"$work/bashrc" <<'RC'
PS1='demo@quellix:~$ '
cd ~
RC
xterm -T Terminal -geometry 74x22+40+40 -fa 'DejaVu Sans Mono' -fs 10 -bg white -fg black \
  -e bash --rcfile "$work/bashrc" -i >"$work/xterm.log" 2>&1 &
pids+=($!)
wait_for 20 xdotool search --onlyvisible --name '^Terminal$'
term=$(xdotool search --onlyvisible --name '^Terminal$' | head -n1)
sleep 1

# "-r" in support mode records at once; the first start's tray reminder is
# answered with Return as a user would.
QX_RECORDER_MODE=support "$recorder" -r >"$work/recorder.log" 2>&1 &
rec=$!
pids+=("$rec")
movies=$HOME/Documents/'Quellix Movies'
# The action stream beside the movie exists while it records.
recording() { compgen -G "$movies/*.tsc" >/dev/null; }
end=$((SECONDS + 90))
until recording; do
  kill -0 "$rec" 2>/dev/null || { cat "$work/recorder.log" >&2; exit 1; }
  ((SECONDS < end)) || { echo "make-example: the recording did not start" >&2; exit 1; }
  if xdotool search --onlyvisible --name '^Quellix Recorder$' >/dev/null 2>&1; then
    xdotool search --onlyvisible --name '^Quellix Recorder$' windowactivate --sync key Return 2>/dev/null || true
  fi
  sleep 0.2
done
sleep 0.5

# Where the terminal's inside is on the screen: tx ty.
where() {
  local info
  info=$(xwininfo -id "$term")
  tx=$(sed -n 's/.*Absolute upper-left X: *//p' <<<"$info")
  ty=$(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$info")
}

# The pointer glides from where it is to x y in n steps.
glide() {
  local x0 y0 n=${3:-15} i
  eval "$(xdotool getmouselocation --shell)"
  x0=$X y0=$Y
  for ((i = 1; i <= n; i++)); do
    xdotool mousemove $((x0 + ($1 - x0) * i / n)) $((y0 + ($2 - y0) * i / n))
    sleep 0.02
  done
}

# 1. A command typed in the terminal, and its output.
where
glide $((tx + 200)) $((ty + 120))
xdotool windowactivate --sync "$term"
sleep 0.5
xdotool type --delay 110 'ls -l /usr/share | head -n 16'
sleep 0.4
xdotool key Return
sleep 2.5

# 2. The window dragged by its title bar.
glide $((tx + 250)) $((ty - 10))
sleep 0.3
xdotool mousedown 1
sleep 0.2
glide $((tx + 250 + 330)) $((ty - 10 + 170)) 30
sleep 0.2
xdotool mouseup 1
sleep 1

# 3. The terminal's menu (Ctrl + left button), held open over its items,
# then let go outside it.
where
glide $((tx + 120)) $((ty + 80))
xdotool keydown ctrl mousedown 1
sleep 0.8
for ((i = 1; i <= 4; i++)); do
  xdotool mousemove_relative 0 26
  sleep 0.4
done
glide $((tx + 480)) $((ty + 180)) 10
xdotool mouseup 1 keyup ctrl
sleep 1

# 4. One more command, then the recording stops as Ctrl+C stops it.
glide $((tx + 200)) $((ty + 300))
xdotool type --delay 110 'date'
xdotool key Return
sleep 1.5
kill -INT "$rec"
status=0
wait "$rec" || status=$?
[ "$status" = 0 ] || { echo "make-example: the recorder ended with $status" >&2; cat "$work/recorder.log" >&2; exit 1; }
movie=$(compgen -G "$movies/*.qxr" | head -n1)
[ -n "$movie" ] || { echo "make-example: no movie in $movies" >&2; exit 1; }

# The edit: a spoken line, a pause image, the marker and the text box.
espeak-ng -s 150 -w "$work/speech.wav" \
  "A command is typed in a terminal and runs. Then the window is dragged, and its menu is opened."
convert -size 220x36 xc:'#204a87' -fill white -font DejaVu-Sans-Bold -pointsize 15 -gravity center \
  -annotate +0+0 'Click or press a key' "BMP3:$work/pause.bmp"
cp "$movie" "$work/example.qxr"
"$editor" edit "$work/example.qxr" "$work/speech.wav" "$work/pause.bmp"
mkdir -p "$(dirname "$out")"
cp "$work/example.qxr" "$out.new"
mv "$out.new" "$out"
echo "make-example: wrote $out ($(stat -c %s "$out") bytes)"
