# Sourced by the Windows scripts: Wine run quietly in a prefix of the
# project's own, and that prefix made ready once.

# wine_environment PREFIX: every Wine call after this uses PREFIX, without
# prompts, debug output or a message bus of Wine's own.
wine_environment() {
  export WINEPREFIX="$1"
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  export DBUS_SESSION_BUS_ADDRESS=disabled:
  unset WINESERVER WINELOADER
}

# Seconds that making a fresh prefix may take (about 10 on an idle machine).
WINE_READY_LIMIT=${WINE_READY_LIMIT:-300}

# wine_prefix_ready: starts a persistent wineserver (it keeps the display
# set now, so DISPLAY comes first) and, the first time, makes the prefix and
# gives it the fonts; the prefix counts as made once its boot has finished.
# Fails with a message past WINE_READY_LIMIT seconds. Wine's output goes
# nowhere: its background processes inherit it, and a pipe they hold would
# never close.
wine_prefix_ready() {
  mkdir -p "$WINEPREFIX"
  wineserver -p >/dev/null 2>&1
  if [ ! -f "$WINEPREFIX/.tovlek-ready" ]; then
    if ! timeout "$WINE_READY_LIMIT" wineboot -i >/dev/null 2>&1 </dev/null; then
      echo "Wine did not make the prefix $WINEPREFIX within $WINE_READY_LIMIT s." >&2
      return 1
    fi
    wine_boot_finished || return 1
    # Debian's Wine does not read its own font folder.
    mkdir -p "$WINEPREFIX/drive_c/windows/Fonts"
    cp /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/"
    touch "$WINEPREFIX/.tovlek-ready"
  fi
}

# wine_boot_finished: waits until no process of the prefix's boot runs
# (wineboot and the set-up it starts in the background), at most
# WINE_READY_LIMIT seconds; then the prefix's update stamp must be there.
wine_boot_finished() {
  local deadline=$((SECONDS + WINE_READY_LIMIT))
  while wine_booting; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "The boot of the Wine prefix $WINEPREFIX did not finish within $WINE_READY_LIMIT s." >&2
      return 1
    fi
    sleep 0.2
  done
  if [ ! -f "$WINEPREFIX/.update-timestamp" ]; then
    echo "The boot of the Wine prefix $WINEPREFIX ended without making it." >&2
    return 1
  fi
}

# wine_booting: whether a boot process of this prefix runs: wineboot, or
# the rundll32 that installs wine.inf (found by the prefix in their
# environment).
wine_booting() {
  local environ pid command stat
  for environ in $(grep -lzxF "WINEPREFIX=$WINEPREFIX" /proc/[0-9]*/environ 2>/dev/null); do
    pid=${environ#/proc/}
    pid=${pid%/environ}
    read -r stat 2>/dev/null <"/proc/$pid/stat" || continue
    stat=${stat##*) }
    [ "${stat%% *}" != Z ] || continue
    command=$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null) || continue
    case ${command,,} in
      *wineboot*|*rundll32*wine.inf*) return 0 ;;
    esac
  done
  return 1
}
