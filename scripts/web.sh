#!/usr/bin/env bash
# Builds the browser playground (the effect compiled to WebAssembly with
# emscripten) and serves it on this machine only.
#   bash scripts/web.sh              build, then serve on http://127.0.0.1:8600/
#   bash scripts/web.sh --port N     another port
#   bash scripts/web.sh --build      build only (build/web/site)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

port=8600
serve=1
while [ $# -gt 0 ]; do
  case "$1" in
    --build) serve=0 ;;
    --port) port="${2:?--port needs a number}"; shift ;;
    -h|--help) sed -n '2,6p' "$0"; exit 0 ;;
    *) echo "unknown option $1" >&2; exit 1 ;;
  esac
  shift
done

if ! command -v emcc >/dev/null; then bash scripts/install-deps.sh; fi
# Debian's emscripten finds its JavaScript helpers (acorn) only through NODE_PATH.
export NODE_PATH="${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs"
bash scripts/web-sources.sh "$root/build/web-src"
if [ ! -f build/web/CMakeCache.txt ]; then
  emcmake cmake -S web -B build/web -G Ninja >/dev/null
fi
cmake --build build/web -j2
echo "Built build/web/site"

if [ "$serve" -eq 1 ]; then
  echo "Serving the playground at http://127.0.0.1:$port/ (Ctrl+C stops it)"
  exec python3 -m http.server "$port" --bind 127.0.0.1 --directory build/web/site
fi
