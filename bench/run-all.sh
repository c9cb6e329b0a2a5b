#!/usr/bin/env bash
# Builds the benchmarks in Release, runs each beside its peer and prints one
# table: the work, the peer, both figures, the ratio (ours / the peer's:
# lower is better) and the goal. A benchmark with a ratio over its goal is
# run once more, and the script exits 1 when a ratio misses its goal in
# both runs of the pair (one miss on a shared machine can be noise); 2 when
# the build or a benchmark fails. Not part of the test command: timing on a
# loaded machine is not a test.
#
#   bench/run-all.sh [--full] [--only name,name] [--build-dir DIR] [--no-build] [--list]
#
# Default sizes take seconds each; --full runs the sizes the figures in
# docs/performance.md were taken at. Run it from anywhere; it works in the
# repository's top folder. A benchmark whose peer program is missing is
# skipped and named.
set -uo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top" || exit 2
full=0
only=""
build=build/bench
do_build=1
list=0
while [ $# -gt 0 ]; do
  case "$1" in
    --full) full=1 ;;
    --only) only="$2"; shift ;;
    --build-dir) build="$2"; shift ;;
    --no-build) do_build=0 ;;
    --list) list=1 ;;
    -h|--help) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
  shift
done

# name | target | needs (programs) | command (quick) | command (full)
# Commands run from the top folder; $B is the build folder's bench/.
benches=(
  "movie|movie_bench|zcat|QX_BENCH_MOVIE_MB=20 \$B/movie/movie_bench|\$B/movie/movie_bench"
  "frames|frames_bench||QX_BENCH_REPEATS=3 \$B/frames/frames_bench|\$B/frames/frames_bench"
  "format|format_bench|gzip libdeflate-gunzip|QX_BENCH_MOVIE_MB=50 \$B/format/format_bench|\$B/format/format_bench"
  "render|render_bench|ffmpeg|\$B/render/render_bench 600 100|\$B/render/render_bench"
  "playback|playback_bench||\$B/playback/playback_bench 10 lengths 1000 100000|\$B/playback/playback_bench 60"
  "startup|startup_bench|Xvfb mpv ffmpeg|\$B/player/startup_bench 3|\$B/player/startup_bench 5"
  "sound|sound_bench|sox lame ffmpeg ffprobe|\$B/sound/sound_bench|\$B/sound/sound_bench"
  "join|join_bench|zcat gzip|\$B/recorder/join_bench|\$B/recorder/join_bench"
  "update|update_bench|nginx curl cksum|\$B/update/update_bench 50 128|\$B/update/update_bench"
  "swfstream|swf_stream_bench||\$B/export/swf_stream_bench 0.2 1|\$B/export/swf_stream_bench"
  "log|log_bench|rsyslogd|\$B/diagnostics/log_bench 300000|\$B/diagnostics/log_bench"
  "viewer|viewer_bench|grep|\$B/journixserver/viewer_bench find 100000|\$B/journixserver/viewer_bench find"
)

if [ "$list" = 1 ]; then
  for b in "${benches[@]}"; do
    IFS='|' read -r name target needs quick long <<<"$b"
    printf '%-9s needs: %-28s quick: %s\n' "$name" "${needs:--}" "$quick"
  done
  exit 0
fi

selected() { [ -z "$only" ] || [[ ",$only," == *",$1,"* ]]; }

targets=()
for b in "${benches[@]}"; do
  IFS='|' read -r name target _ <<<"$b"
  selected "$name" && targets+=("$target")
done
if [ "${#targets[@]}" = 0 ]; then
  echo "no benchmark named $only (see --list)" >&2
  exit 2
fi

if [ "$do_build" = 1 ]; then
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQX_BENCH=ON -DQX_TESTS=OFF >/dev/null || exit 2
  fi
  cmake --build "$build" -j "${QX_BENCH_JOBS:-3}" --target "${targets[@]}" >"$build/run-all-build.log" 2>&1 || {
    tail -20 "$build/run-all-build.log" >&2
    echo "build failed (whole log: $build/run-all-build.log)" >&2
    exit 2
  }
fi
B="$build/bench"
logs="$build/run-all"
mkdir -p "$logs"

rows=()      # work, peer, ours, theirs, ratio, goal, verdict (tab-separated)
skipped=()
broken=()
missed=0

# Runs one benchmark; prints its RATIO lines without the tag (tab-separated:
# work, peer, ours, theirs, ratio, goal). Peers may hold "|".
run_one() {
  local name=$1 cmd=$2 round=$3 log="$logs/$1.$3.log"
  echo "== $name (run $round): $cmd" >&2
  if ! (export B; eval "$cmd") >"$log" 2>&1; then
    echo "   failed; see $log" >&2
    return 1
  fi
  awk -F'\t' -v OFS='\t' '$1 == "RATIO" { print $2, $3, $4, $5, $6, $7 }' "$log"
}

misses() {  # lines whose ratio is over a goal other than 0
  awk -F'\t' '$6 + 0 > 0 && $5 + 0 > $6 + 0' <<<"$1"
}

for b in "${benches[@]}"; do
  IFS='|' read -r name target needs quick long <<<"$b"
  selected "$name" || continue
  missing=""
  for p in $needs; do command -v "$p" >/dev/null 2>&1 || missing="$missing $p"; done
  if [ -n "$missing" ]; then
    skipped+=("$name (no$missing)")
    continue
  fi
  cmd=$quick
  [ "$full" = 1 ] && cmd=$long
  if ! first=$(run_one "$name" "$cmd" 1); then
    broken+=("$name")
    continue
  fi
  if [ -z "$first" ]; then
    broken+=("$name (no ratio printed; see $logs/$name.1.log)")
    continue
  fi
  second=""
  if [ -n "$(misses "$first")" ]; then
    if ! second=$(run_one "$name" "$cmd" 2); then
      broken+=("$name (second run)")
      second=""
    fi
  fi
  k=0
  while IFS=$'\t' read -r work peer ours theirs ratio goal; do
    k=$((k + 1))
    verdict="-"
    if awk -v g="$goal" 'BEGIN { exit !(g + 0 > 0) }'; then
      if awk -v r="$ratio" -v g="$goal" 'BEGIN { exit !(r + 0 <= g + 0) }'; then
        verdict="met"
      else
        # The same work in the second run: by its name, which rounds of one
        # work make their own; by its place when a program repeats a name.
        if [ "$(cut -f1 <<<"$first" | grep -cxF -- "$work")" = 1 ]; then
          again=$(awk -F'\t' -v w="$work" '$1 == w { print $5; exit }' <<<"$second")
        else
          again=$(sed -n "${k}p" <<<"$second" | cut -f5)
        fi
        if [ -n "$again" ] && awk -v r="$again" -v g="$goal" 'BEGIN { exit !(r + 0 <= g + 0) }'; then
          verdict="met in run 2 ($again)"
        elif [ -n "$again" ]; then
          verdict="MISSED twice ($again)"
          missed=1
        else
          verdict="MISSED (no second figure)"
          missed=1
        fi
      fi
      goal="<= $goal"
    else
      goal="-"
    fi
    rows+=("$work"$'\t'"$peer"$'\t'"$ours"$'\t'"$theirs"$'\t'"$ratio"$'\t'"$goal"$'\t'"$verdict")
  done <<<"$first"
done

echo
echo "| work | peer | ours | peer's | ratio | goal | verdict |"
echo "|---|---|---|---|---|---|---|"
for r in "${rows[@]}"; do
  IFS=$'\t' read -r work peer ours theirs ratio goal verdict <<<"$r"
  echo "| ${work//|/\\|} | ${peer//|/\\|} | $ours | $theirs | $ratio | $goal | $verdict |"
done
[ "${#skipped[@]}" -gt 0 ] && printf 'skipped: %s\n' "${skipped[@]}"
[ "${#broken[@]}" -gt 0 ] && printf 'failed: %s\n' "${broken[@]}"
echo "(figures in seconds unless a benchmark says otherwise; logs in $logs/)"
[ "${#broken[@]}" -gt 0 ] && exit 2
exit "$missed"
