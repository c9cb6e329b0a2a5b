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
# lines are shown when it fails). After 10 s without a line
# ($QX_HEARTBEAT_S seconds when set): "    ... WHAT: still at work (N s)".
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
    while :; do
      IFS= read -r -t "${QX_HEARTBEAT_S:-10}" line
      r=$?
      if [ $r -gt 128 ]; then
        # Nothing for a while; a line cut short by the timeout waits for its end.
        pending+=$line
        echo "    ... $what: still at work ($((SECONDS - started)) s)"
        continue
      fi
      line=$pending$line
      pending=""
      if [ $r -ne 0 ] && [ -z "$line" ]; then break; fi
      case $line in
        "__qx_status "*) status=${line#__qx_status }; continue ;;
      esac
      if [ -n "$log" ]; then printf '%s\n' "$line" >>"$log"; else printf '%s\n' "$line"; fi
      [ $r -ne 0 ] && break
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
