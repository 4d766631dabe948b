#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine and runs every test: the native build, the
# sanitizer build, and the Windows cross build with its programs under Wine.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

bash scripts/install-deps.sh || exit 1

# Wine (prefix, display, persistent server) is ready before the builds, since
# the Windows tree lists its tests by running them under Wine.
source scripts/wine-env.sh "$root/build"

set -e
cmake --preset windows >/dev/null
cmake --build --preset windows
# The browser playground (WebAssembly) and the packages of its browser tests.
bash scripts/web.sh --build
(cd tests/web && npm ci --no-audit --no-fund)
cmake --preset linux -DQUELLITH_WINDOWS_BUILD_DIR="$root/build/windows" \
  -DQUELLITH_WEB_SITE_DIR="$root/build/web/site" >/dev/null
cmake --build --preset linux
cmake --preset asan >/dev/null
cmake --build --preset asan
set +e

status=0
ctest --preset linux -j2 || status=1
ctest --preset asan -j2 || status=1
ctest --preset windows -j2 || status=1

if [ "$status" -eq 0 ]; then echo "All test suites passed."; else echo "Some tests FAILED."; fi
exit $status
