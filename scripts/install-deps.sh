#!/usr/bin/env bash
# Installs everything the project needs on a fresh Debian 12 machine.
# Safe to run again: apt skips what is already there.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev strace
  # Windows cross build and its runtime
  mingw-w64 g++-mingw-w64-x86-64-posix wine wine64 xvfb xauth
  # image file I/O for the stand-in host and the test comparisons
  libopenimageio-dev openimageio-tools libpng-dev
  # the labels of the README pictures (scripts/make-readme-images.sh)
  fonts-dejavu-core
  # benchmark-only comparison (never linked into the effect)
  libopencv-dev
  # Linux clipboard back end
  libx11-dev libre2-dev librsvg2-dev libpoppler-glib-dev libcairo2-dev
  libgdk-pixbuf-2.0-dev webp-pixbuf-loader libcurl4-openssl-dev xclip zlib1g-dev
  # fuzzing
  clang libclang-rt-14-dev clang-format
  # test scripts
  python3
  # whole-process benchmark of the host (bench/host/process_bench.py)
  time
  # Windows clipboard helper tests: independent PNG decoding of written files
  python3-pil
  # browser playground: the effect in WebAssembly, and its tests in chromium
  # (dpkg-dev, below, also unpacks Debian's libpng and zlib sources for the
  # module: scripts/web-sources.sh)
  emscripten nodejs chromium
  # `quellith farm` tests: a single-node Slurm cluster
  slurm-wlm munge
  # release packages (scripts/package.sh): manual pages from the programs'
  # help, the .deb's dependencies (dpkg-shlibdeps, which reads file's
  # verdicts), and a fresh Debian root to install the .deb into in the tests
  help2man dpkg-dev file debootstrap
  # macOS clipboard helper built against GNUstep (Foundation, AppKit, the
  # pasteboard server gpbs) and run under Xvfb
  libgnustep-gui-dev gnustep-gui-runtime gnustep-back0.29-cairo gnustep-make
  # the frei0r plug-ins: frei0r.h, and the editors' engines that run them in tests
  frei0r-plugins-dev melt gstreamer1.0-plugins-bad gstreamer1.0-tools ffmpeg
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm for the browser tests' packages (tests/web): Debian's, unless the
# installed Node.js brings its own.
if ! command -v npm >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get install -y -qq --no-install-recommends npm
fi
