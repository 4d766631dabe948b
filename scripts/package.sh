#!/usr/bin/env bash
# Builds the release packages into build/packages/:
#   quellith_<version>_amd64.deb                the Debian 12 package (native build)
#   quellith-<version>-windows-x86_64.zip       the Windows archive (mingw-w64 build)
# from the same preset trees the tests use (build/linux, build/windows),
# configuring them when they are not yet. CPack does the packaging; the
# install rules are in cmake/QuellithInstall.cmake.
#   bash scripts/package.sh [deb|zip]...        (default: both)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(deb zip)
out="$root/build/packages"
mkdir -p "$out"

package() {  # preset
  local preset="$1" tree="$root/build/$1"
  [ -f "$tree/CMakeCache.txt" ] || cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  # CPack's own scratch folder stays in the tree; only packages land in $out.
  cpack --config "$tree/CPackConfig.cmake" -B "$tree/_cpack" >/dev/null
  find "$tree/_cpack" -maxdepth 1 -type f \( -name '*.deb' -o -name '*.zip' \) \
    -exec cp -f {} "$out/" \; -exec sh -c 'echo "Wrote build/packages/$(basename "$1")"' _ {} \;
}

for kind in "${kinds[@]}"; do
  case "$kind" in
    deb) package linux ;;
    zip) package windows ;;
    *) echo "usage: scripts/package.sh [deb|zip]..." >&2; exit 2 ;;
  esac
done
