#!/bin/bash
# The SWF export as a user runs it: the installed `quellix-player /f MOVIE`
# under `/usr/bin/time -v`, on a private Xvfb with openbox, its two dialogs
# (Flash options, file name) answered with Return as a user would, every
# choice left as proposed. Prints the whole process's peak resident memory
# and wall time.
#
#   installed_swf_export.sh PREFIX MOVIE.qxr [runs, default 1]
#
# Make a 1920 x 1080 movie with `export_bench --movie big1080.qxr 1001`.
# The SWF (and its HTML page) go beside the movie and are removed after
# each run. Settings go to a private registry folder.
set -u
prefix=$1 movie=$(realpath "$2") runs=${3:-1}
player="$prefix/bin/quellix-player"
swf="${movie%.*}.swf" html="${movie%.*}.html"
work=$(mktemp -d /tmp/qx-installed-swf-XXXXXX)
. "$(dirname "$0")/../support/x_desktop.sh"
start_x_desktop 90 140
trap 'kill $wm $xvfb 2>/dev/null; rm -rf "$work"' EXIT

# Waits (up to 10 minutes) for a window of that exact title and gives it the keyboard.
window() {
  local id
  id=$(timeout 600 xdotool search --sync --onlyvisible --name "^$1\$" | head -1) || return 1
  xdotool windowactivate --sync "$id" 2>/dev/null || xdotool windowfocus --sync "$id"
  sleep 0.3  # the dialog takes the keyboard once it is mapped and active
  echo "$id"
}

cd "$(dirname "$movie")" || exit 2
for run in $(seq "$runs"); do
  rm -f "$swf" "$html"
  /usr/bin/time -v -o "$work/time.txt" "$player" /f "$movie" 2>"$work/player.log" &
  pid=$!
  window "Flash Export Options" >/dev/null || exit 2
  xdotool key Return
  window "Save.*" >/dev/null || exit 2
  xdotool key Return
  wait "$pid"
  rc=$?
  peak=$(awk -F': ' '/Maximum resident/ {print $2}' "$work/time.txt")
  wall=$(awk -F': ' '/Elapsed \(wall/ {print $2}' "$work/time.txt")
  size=$(stat -c %s "$swf" 2>/dev/null || echo 0)
  echo "run $run: exit $rc, peak $peak kB, wall $wall, SWF $size bytes, load $(cut -d' ' -f1-3 /proc/loadavg)"
  [ $rc -eq 0 ] || cat "$work/player.log" >&2
  rm -f "$swf" "$html"
done
