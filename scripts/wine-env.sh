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
  for n in 97 98 99 96 95; do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
      Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
      QUELLITH_XVFB_PID=$!
      export DISPLAY=":$n"
      for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
      break
    fi
  done
fi

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "Creating the Wine prefix in $WINEPREFIX ..."
  timeout 300 wineboot -i >/dev/null 2>&1 || true
  wineserver -w || true
fi
wineserver -p
_quellith_env_cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  [ -n "${QUELLITH_XVFB_PID:-}" ] && kill "$QUELLITH_XVFB_PID" >/dev/null 2>&1 || true
}
trap _quellith_env_cleanup EXIT
