# Sourced by the scripts that need a private X display (as wine-env.sh is
# for Wine): a virtual screen on a display number of its own and, if asked,
# a window manager on it.

display_xvfb_pid=
display_wm_pid=

# display_start SIZE [WINDOW-MANAGER...]: starts Xvfb with one screen of
# SIZE (such as 1280x1024x24) on a free display number, which Xvfb picks and
# writes once it accepts clients (-displayfd); exports DISPLAY; then starts
# the window manager command given, if any. Fails, with nothing left
# running, when Xvfb does not start within ten seconds.
display_start() {
  local size=$1
  shift
  local number
  number=$(mktemp)
  Xvfb -displayfd 3 -screen 0 "$size" -nolisten tcp 3>"$number" >/dev/null 2>&1 &
  display_xvfb_pid=$!
  local _
  for _ in $(seq 100); do
    [ -s "$number" ] && break
    kill -0 "$display_xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ ! -s "$number" ]; then
    echo "Xvfb did not start" >&2
    rm -f "$number"
    display_stop
    return 1
  fi
  DISPLAY=":$(head -n1 "$number")"
  export DISPLAY
  rm -f "$number"
  if [ $# -gt 0 ]; then
    "$@" >/dev/null 2>&1 &
    display_wm_pid=$!
  fi
}

# display_stop: ends the window manager and then Xvfb, if display_start
# started them, and waits for them.
display_stop() {
  local pid
  for pid in "$display_wm_pid" "$display_xvfb_pid"; do
    if [ -n "$pid" ]; then
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
  display_wm_pid=
  display_xvfb_pid=
}
