# Sourced by the scripts that need a private X display (as wine-env.sh is
# for Wine): a virtual screen on a display number of its own and, if asked,
# a window manager on it.
#
# The tests have the same in tests/e2e/xdisplay.py, with the same limits,
# the same readiness questions and the same way to stop. Nothing is trusted
# after a fixed sleep: the display is ready when Xvfb has written its
# display number (it does once it accepts clients) and answers a request; a
# window manager is ready when the root window's _NET_SUPPORTING_WM_CHECK
# names a window whose own _NET_SUPPORTING_WM_CHECK names itself, which it
# sets once it has taken over the screen, so that every window mapped from
# then on is managed. A window is managed once the root window's
# _NET_CLIENT_LIST holds it.

# Seconds until the display, its window manager or a window is to be ready,
# and seconds that a process asked to end (SIGTERM) has before it is killed.
DISPLAY_READY_LIMIT=${DISPLAY_READY_LIMIT:-20}
DISPLAY_STOP_LIMIT=${DISPLAY_STOP_LIMIT:-5}

display_xvfb_pid=
display_wm_pid=
display_wm_started=

# display_start SIZE [WINDOW-MANAGER...]: starts Xvfb with one screen of
# SIZE (such as 1280x1024x24) on a free display number, which Xvfb picks and
# writes once it accepts clients (-displayfd); exports DISPLAY; then starts
# the window manager command given, if any, and waits until it has taken
# over the screen. Fails with a message saying what was not ready, with
# nothing left running, past DISPLAY_READY_LIMIT seconds for either.
display_start() {
  local size=$1
  shift
  local number
  number=$(mktemp)
  # -noreset: a server resets when its last client leaves and drops a
  # client that connects meanwhile; the readiness questions are clients.
  Xvfb -displayfd 3 -screen 0 "$size" -nolisten tcp -noreset 3>"$number" >/dev/null 2>&1 &
  display_xvfb_pid=$!
  if ! display_wait "Xvfb writing its display number" "$display_xvfb_pid" test -s "$number"; then
    rm -f "$number"
    display_stop
    return 1
  fi
  DISPLAY=":$(head -n1 "$number")"
  export DISPLAY
  rm -f "$number"
  if ! display_wait "the display $DISPLAY answering" "$display_xvfb_pid" \
      xprop -root -len 0 WM_NAME; then
    display_stop
    return 1
  fi
  if [ $# -gt 0 ]; then
    # openbox names itself on the root window before it takes map requests:
    # a window mapped in between may never be managed. Its --startup command
    # runs once it is running, and is waited for too.
    display_wm_started=
    if [ "$1" = openbox ]; then
      display_wm_started=$(mktemp -d)/started
      set -- "$@" --startup "touch $display_wm_started"
    fi
    "$@" >/dev/null 2>&1 </dev/null &
    display_wm_pid=$!
    if ! display_wait "the window manager $1 taking over the display $DISPLAY" \
        "$display_wm_pid" display_wm_running; then
      display_stop
      return 1
    fi
  fi
}

# display_wm_running: whether the window manager has taken over the display
# and, where it tells, has started.
display_wm_running() {
  display_wm_ready || return 1
  [ -z "$display_wm_started" ] || [ -e "$display_wm_started" ]
}

# display_wm_ready: whether a window manager has taken over the display.
display_wm_ready() {
  local root own
  root=$(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null) || return 1
  [[ $root == *"# 0x"* ]] || return 1
  root=${root##*# }
  own=$(xprop -id "$root" _NET_SUPPORTING_WM_CHECK 2>/dev/null) || return 1
  [[ $own == *"# 0x"* ]] || return 1
  [ $((${own##*# })) -eq $((root)) ]
}

# display_managed WINDOW: whether the window manager manages the X window
# (an id as xdotool gives it, in decimal or 0x hex).
display_managed() {
  local list id
  list=$(xprop -root _NET_CLIENT_LIST 2>/dev/null) || return 1
  [[ $list == *"#"* ]] || return 1
  list=${list#*#}
  for id in ${list//,/ }; do
    [ $((id)) -eq $(($1)) ] && return 0
  done
  return 1
}

# display_shown TITLE: whether a window with exactly this title (a regular
# expression) shows: mapped, and managed by the window manager.
display_shown() {
  local window
  for window in $(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null); do
    display_managed "$window" && return 0
  done
  return 1
}

# display_wait WHAT PID COMMAND...: runs COMMAND until it succeeds, at most
# DISPLAY_READY_LIMIT seconds and while the process PID runs (none: no
# process to watch); past that, says that WHAT did not happen, and fails.
display_wait() {
  local what=$1 pid=$2
  shift 2
  local deadline
  deadline=$(display_deadline "$DISPLAY_READY_LIMIT")
  until "$@" >/dev/null 2>&1; do
    if [ -n "$pid" ] && ! display_running "$pid"; then
      echo "Not ready: $what (the process ended)." >&2
      return 1
    fi
    if ! display_before "$deadline"; then
      echo "Not ready: $what, within $DISPLAY_READY_LIMIT s." >&2
      return 1
    fi
    sleep 0.05
  done
}

# display_deadline SECONDS: the time SECONDS from now, in milliseconds;
# display_before DEADLINE: whether that time is still to come.
display_deadline() {
  local now=${EPOCHREALTIME//[!0-9]/}
  echo $((now / 1000 + $1 * 1000))
}
display_before() {
  local now=${EPOCHREALTIME//[!0-9]/}
  [ $((now / 1000)) -lt "$1" ]
}

# display_running PID: whether the process runs (one that ended and was not
# yet waited for does not).
display_running() {
  local stat
  read -r stat 2>/dev/null <"/proc/$1/stat" || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}

# display_stop: ends the window manager and then Xvfb, if display_start
# started them (SIGTERM, then SIGKILL past DISPLAY_STOP_LIMIT seconds), and
# waits for them.
display_stop() {
  local pid deadline
  for pid in "$display_wm_pid" "$display_xvfb_pid"; do
    [ -n "$pid" ] || continue
    kill -TERM "$pid" 2>/dev/null || true
    deadline=$(display_deadline "$DISPLAY_STOP_LIMIT")
    while display_running "$pid" && display_before "$deadline"; do
      sleep 0.05
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  display_wm_pid=
  display_xvfb_pid=
  [ -z "$display_wm_started" ] || rm -rf "$(dirname "$display_wm_started")"
  display_wm_started=
}
