# Sourced by the scripts: each step says when it starts, and a step that
# prints nothing for 10 s says that it is still at work, so a terminal never
# stays silent for long.

QX_STARTED=${QX_STARTED:-$SECONDS}

qx_elapsed() {
  local s=$((SECONDS - QX_STARTED))
  printf '%d min %02d s' $((s / 60)) $((s % 60))
}

# qx_step TEXT: the start of a step, with the time since the script began.
qx_step() {
  printf '==> %s (at %s)\n' "$*" "$(qx_elapsed)"
}

# qx_watch WHAT [--log FILE] -- COMMAND...: runs the command, its output
# merged. Its lines pass through, or go to FILE with --log (and FILE's last
# lines are shown when it fails). When nothing reached the terminal for 10 s
# ($QX_HEARTBEAT_S seconds when set), whether the command is quiet or
# writing to FILE: "    ... WHAT: still at work (N s)", with FILE's last line.
# Gives the command's exit status.
qx_watch() {
  local what=$1 log=""
  shift
  if [ "${1:-}" = --log ]; then
    log=$2
    shift 2
    : >"$log"
  fi
  [ "${1:-}" = -- ] && shift
  local started=$SECONDS rc errexit=0
  [[ $- == *e* ]] && errexit=1
  set +e
  { "$@" 2>&1 </dev/null && echo "__qx_status 0" || echo "__qx_status $?"; } | {
    status=1
    pending=""
    last=""
    every=${QX_HEARTBEAT_S:-10}
    shown=$SECONDS
    while :; do
      # Wait only until the next heartbeat is due, so lines going to the log
      # never hold it back.
      wait_s=$((every - (SECONDS - shown)))
      ((wait_s < 1)) && wait_s=1
      IFS= read -r -t "$wait_s" line
      r=$?
      if [ $r -gt 128 ]; then
        # A line cut short by the timeout waits for its end.
        pending+=$line
      else
        line=$pending$line
        pending=""
        if [ $r -ne 0 ] && [ -z "$line" ]; then break; fi
        case $line in
          "__qx_status "*) status=${line#__qx_status }; continue ;;
        esac
        if [ -n "$log" ]; then
          printf '%s\n' "$line" >>"$log"
          [ -n "$line" ] && last=$line
        else
          printf '%s\n' "$line"
          shown=$SECONDS
        fi
        [ $r -ne 0 ] && break
      fi
      if ((SECONDS - shown >= every)); then
        if [ -n "$last" ]; then
          echo "    ... $what: still at work ($((SECONDS - started)) s): ${last:0:100}"
        else
          echo "    ... $what: still at work ($((SECONDS - started)) s)"
        fi
        shown=$SECONDS
      fi
    done
    exit "$status"
  }
  rc=$?
  ((errexit)) && set -e
  if [ $rc -ne 0 ] && [ -n "$log" ]; then
    echo "    $what failed (status $rc); the end of $log:" >&2
    tail -n 30 "$log" >&2
  fi
  return $rc
}
