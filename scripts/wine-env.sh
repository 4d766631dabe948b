# Sourced by the test scripts: a Wine prefix under the build folder, a virtual
# display for Wine's clipboard and windows, and one persistent wineserver so
# that each test does not pay Wine's start-up.
# Usage: source scripts/wine-env.sh BUILD_ROOT
_qroot="${1:-$(pwd)/build}"
export WINEPREFIX="$_qroot/wineprefix"
export WINEDEBUG=-all
export WINEARCH=win64
# No Mono or Gecko install dialogs: nothing here needs them.
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$_qroot"

if [ -z "${DISPLAY:-}" ]; then
  # Xvfb picks a free display number itself and reports it.
  _qfifo="$(mktemp -u)"; mkfifo "$_qfifo"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$_qfifo" >/dev/null 2>&1 &
  QUELLITH_XVFB_PID=$!
  read -r -t 20 _qdisplay <"$_qfifo" || true
  rm -f "$_qfifo"
  export DISPLAY=":${_qdisplay:-99}"
fi

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "Creating the Wine prefix in $WINEPREFIX ..."
  timeout 300 wineboot -i >/dev/null 2>&1 || true
  wineserver -w || true
fi
wineserver -p
# Start Wine's background services now, detached from any caller's pipes: a
# service started by a test would inherit the test's output pipe and keep it
# open after the test ends.
wine cmd /c exit 0 </dev/null >/dev/null 2>&1 || true
_quellith_env_cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  [ -n "${QUELLITH_XVFB_PID:-}" ] && kill "$QUELLITH_XVFB_PID" >/dev/null 2>&1 || true
}
trap _quellith_env_cleanup EXIT
