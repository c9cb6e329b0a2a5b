#!/bin/bash
# The player's resident memory with a movie open in its window, played
# through once and left open (its picture on the screen), beside mpv
# playing the same movie exported to FFV1 AVI by the player itself, in the
# same run on a private Xvfb with openbox. With a second, long movie: the
# player opens it, plays, and seeks in it (End, Page Up, Home, Page Down)
# inside a memory cgroup of 1 GB; its resident memory, the cgroup's peak
# and any out-of-memory event are printed.
#
#   memory_vs_mpv.sh BUILD SHORT.qxr [LONG.qxr]
#
# BUILD is a Release build folder (editor/mainform/quellix-player in it).
# Make the movies with the seek benchmark's screen movies:
#   playback_bench 0 movie 4500 short.qxr      (1,500 frames, 60 s)
#   playback_bench 0 movie 1000000 long.qxr    (333,321 frames)
set -u
build=$(realpath "$1") movie=$(realpath "$2") long=${3:+$(realpath "$3")}
player="$build/editor/mainform/quellix-player"
avi="${movie%.*}.avi"
work=$(mktemp -d /tmp/qx-memory-XXXXXX)
. "$(dirname "$0")/../support/x_desktop.sh"
start_x_desktop 150 190
cg=""
trap 'kill $wm $xvfb 2>/dev/null; [ -n "$cg" ] && rmdir "$cg" 2>/dev/null; rm -rf "$work"' EXIT

window() {
  local id
  id=$(xdotool search --sync --onlyvisible --name "$1" | head -1) || return 1
  xdotool windowactivate --sync "$id" 2>/dev/null || xdotool windowfocus --sync "$id"
  sleep 0.3
  echo "$id"
}
rss() { awk '/VmRSS/ {print $2}' "/proc/$1/status" 2>/dev/null; }
load() { cut -d' ' -f1-3 /proc/loadavg; }

frames=$(ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 "$avi" 2>/dev/null)
if [ ! -s "$avi" ]; then
  # The player's own AVI export, every frame, FFV1.
  (cd "$(dirname "$movie")" && "$player" /v "$movie" >"$work/export.log" 2>&1) &
  pid=$!
  id=$(window "^AVI Export Options\$") || exit 2
  xdotool mousemove --window "$id" 40 132 click 1 && sleep 0.3
  xdotool key Return
  window "^Save.*" >/dev/null && xdotool key Return
  window "^Choose AVI Codec\$" >/dev/null
  xdotool key Home Down Down Down Return
  wait "$pid"
fi
info=$(ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height,nb_frames,duration -of csv=p=0 "$avi")
seconds=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$avi" | cut -d. -f1)
echo "movie $(basename "$movie"): AVI $(stat -c %s "$avi") bytes ($info), ${seconds} s"

# The player: the movie plays on opening; left open 10 s after its end.
"$player" "$movie" >"$work/player.log" 2>&1 &
pid=$!
window "Quellix Player" >/dev/null
sleep $((seconds + 10))
ours=$(rss $pid)
import -window root "$work/player.png" && cp "$work/player.png" /tmp/qx-memory-player.png
kill $pid; wait $pid 2>/dev/null
mpv --no-config --keep-open=yes --no-audio --vo=x11 "$avi" >"$work/mpv.log" 2>&1 &
pid=$!
sleep $((seconds + 10))
theirs=$(rss $pid)
import -window root /tmp/qx-memory-mpv.png
kill $pid; wait $pid 2>/dev/null
echo "resident after playing through and 10 s open: quellix-player ${ours} kB, mpv ${theirs} kB," \
  "ratio $(awk -v a="$ours" -v b="$theirs" 'BEGIN {printf "%.2f", a / b}'), load $(load)"

[ -n "$long" ] || exit 0
cg=/sys/fs/cgroup/memory/qx-memory-$$
mkdir "$cg" && echo $((1 << 30)) >"$cg/memory.limit_in_bytes" || exit 2
sh -c "echo \$\$ >$cg/cgroup.procs && exec \"$player\" \"$long\"" >"$work/long.log" 2>&1 &
pid=$!
start=$(date +%s.%N)
id=$(window "Quellix Player") || exit 2
opened=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN {printf "%.1f", e - s}')
sleep 20
xdotool key --window "$id" Escape
sleep 2
for k in End Prior Prior Prior Home Next Next Next End; do
  xdotool key --window "$id" "$k"
  sleep 1
done
sleep 60  # the key-frame cache fills meanwhile
for k in Prior Prior Home Next End; do
  xdotool key --window "$id" "$k"
  sleep 1
done
alive=$(kill -0 $pid 2>/dev/null && echo yes || echo no)
import -window root /tmp/qx-memory-long.png
echo "long movie $(basename "$long") in a 1 GB cgroup: window after ${opened} s, alive after playing and seeking: $alive," \
  "resident $(rss $pid) kB, cgroup peak $(( $(cat "$cg/memory.max_usage_in_bytes") / 1024 )) kB," \
  "limit hit $(cat "$cg/memory.failcnt") times, $(grep oom_kill "$cg/memory.oom_control" | tr '\n' ' '), load $(load)"
kill $pid; wait $pid 2>/dev/null
