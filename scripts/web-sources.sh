#!/usr/bin/env bash
# Unpacks Debian's sources of libpng and zlib (the versions the native host
# links, with Debian's patches) into DIR (default build/web-src), for the
# WebAssembly module to read PNG files with the host's own decoder. Uses a
# private source list and package index under DIR; the machine's apt
# configuration is left as it is. Needs dpkg-dev (scripts/install-deps.sh).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="${1:-$root/build/web-src}"
if [ -f "$dir/ready" ]; then exit 0; fi
mkdir -p "$dir/apt/lists/partial"
codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")"
printf 'deb-src http://deb.debian.org/debian %s main\n' "$codename" "$codename-updates" \
  >"$dir/apt/sources.list"
apt_opts=(-o "Dir::Etc::sourcelist=$dir/apt/sources.list" -o Dir::Etc::sourceparts=/dev/null
  -o "Dir::State::Lists=$dir/apt/lists" -o APT::Sandbox::User=root)
apt-get "${apt_opts[@]}" update -qq
rm -rf "$dir/src"
mkdir -p "$dir/src"
# The installed libraries' own versions where the index still has them.
for pair in libpng1.6:libpng16-16 zlib:zlib1g; do
  src="${pair%%:*}"
  version="$(dpkg-query -W -f='${source:Version}' "${pair#*:}" 2>/dev/null || true)"
  (cd "$dir/src" && { [ -n "$version" ] && apt-get "${apt_opts[@]}" source -qq "$src=$version" >/dev/null 2>&1; } ||
    apt-get "${apt_opts[@]}" source -qq "$src" >/dev/null)
done
ln -sfn "$(cd "$dir/src" && ls -d libpng1.6-*/ | head -1)" "$dir/src/libpng"
ln -sfn "$(cd "$dir/src" && ls -d zlib-*/ | head -1)" "$dir/src/zlib"
test -f "$dir/src/libpng/png.c" && test -f "$dir/src/zlib/inflate.c"
touch "$dir/ready"
echo "Unpacked libpng and zlib sources in $dir/src"
