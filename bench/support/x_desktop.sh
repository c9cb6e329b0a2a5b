# Sourced by the benchmark scripts: a private X desktop (Xvfb 2560x1600 and
# openbox) on the first free display from $1 to $2, its logs in $work.
# Sets DISPLAY, the player's private settings under $work/registry, and the
# pids xvfb and wm for the script's exit trap.
start_x_desktop() {
  local n
  for n in $(seq "$1" "$2"); do [ -e /tmp/.X$n-lock ] || break; done
  display=:$n
  Xvfb "$display" -screen 0 2560x1600x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xvfb=$!
  export DISPLAY=$display QT_QPA_PLATFORM=xcb QX_NO_UPDATE_CHECK=1 QX_REGISTRY_ROOT="$work/registry"
  for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  openbox >"$work/openbox.log" 2>&1 &
  wm=$!
}
