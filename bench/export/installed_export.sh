#!/bin/bash
# The AVI export as a user runs it: the installed `quellix-player /v MOVIE`
# under `/usr/bin/time -v`, on a private Xvfb with openbox, its three dialogs
# (options, file name, codec) answered with xdotool as a user would with the
# keyboard, every choice left as the dialogs propose it (half the movie's
# frame rate, quality 75, a key frame every 15 frames), the codec chosen.
# Prints the whole process's peak resident memory and wall time.
#
#   installed_export.sh PREFIX MOVIE.qxr ffv1|mpeg4 [runs, default 1]
#
# With FULL_RATE=1 "Full frame rate" is clicked in the options dialog
# (every frame of the movie written).
#
# Make a movie with `export_bench --movie big1080.qxr 1001`. The AVI goes
# beside the movie (the file dialog's suggestion) and is removed after
# each run. Settings go to a private registry folder.
set -u
prefix=$1 movie=$(realpath "$2") codec=$3 runs=${4:-1}
player="$prefix/bin/quellix-player"
avi="${movie%.*}.avi"
work=$(mktemp -d /tmp/qx-installed-export-XXXXXX)
. "$(dirname "$0")/../support/x_desktop.sh"
start_x_desktop 90 140
trap 'kill $wm $xvfb 2>/dev/null; rm -rf "$work"' EXIT

# Waits (up to 10 minutes) for a window of that exact title and gives it the keyboard.
window() {
  local id
  id=$(xdotool search --sync --onlyvisible --name "^$1\$" | head -1) || return 1
  xdotool windowactivate --sync "$id" 2>/dev/null || xdotool windowfocus --sync "$id"
  sleep 0.3  # the dialog takes the keyboard once it is mapped and active
  echo "$id"
}

cd "$(dirname "$movie")" || exit 2
for run in $(seq "$runs"); do
  rm -f "$avi"
  /usr/bin/time -v -o "$work/time.txt" "$player" /v "$movie" 2>"$work/player.log" &
  pid=$!
  id=$(window "AVI Export Options") || exit 2
  # The first of the three rate buttons, 40,132 px from the dialog's corner as xdotool places it.
  [ -n "${FULL_RATE:-}" ] && xdotool mousemove --window "$id" 40 132 click 1 && sleep 0.3
  xdotool key Return
  window "Save.*" >/dev/null && xdotool key Return
  window "Choose AVI Codec" >/dev/null
  [ -n "${DEBUG_SHOT:-}" ] && import -window root "$work/codec.png" && cp "$work/codec.png" "$DEBUG_SHOT"
  if [ "$codec" = ffv1 ]; then
    # The list has the keyboard: MPEG-4 is the first row, FFV1 the fourth.
    xdotool key Home Down Down Down
  fi
  xdotool key Return
  wait "$pid"
  rc=$?
  peak=$(awk -F': ' '/Maximum resident/ {print $2}' "$work/time.txt")
  wall=$(awk -F': ' '/Elapsed \(wall/ {print $2}' "$work/time.txt")
  size=$(stat -c %s "$avi" 2>/dev/null || echo 0)
  video=$(ffprobe -v error -select_streams v:0 -show_entries stream=codec_tag_string,nb_frames -of csv=p=0 "$avi" 2>/dev/null)
  echo "run $run: exit $rc, $codec, peak $peak kB, wall $wall, AVI $size bytes (codec, frames: $video), load $(cut -d' ' -f1-3 /proc/loadavg)"
  [ $rc -eq 0 ] || cat "$work/player.log" >&2
  rm -f "$avi"
done
