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

# wine_prefix_ready: starts a persistent wineserver (it keeps the display
# set now, so DISPLAY comes first) and, the first time, makes the prefix and
# gives it the fonts. Wine's output goes nowhere: its background processes
# inherit it, and a pipe they hold would never close.
wine_prefix_ready() {
  mkdir -p "$WINEPREFIX"
  wineserver -p >/dev/null 2>&1
  if [ ! -f "$WINEPREFIX/.tovlek-ready" ]; then
    wineboot -i >/dev/null 2>&1
    # Debian's Wine does not read its own font folder.
    mkdir -p "$WINEPREFIX/drive_c/windows/Fonts"
    cp /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/"
    touch "$WINEPREFIX/.tovlek-ready"
  fi
}
