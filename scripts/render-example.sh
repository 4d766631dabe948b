#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds, and runs the main job with the
# stand-in host.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh
cmake --preset linux >/dev/null
cmake --build --preset linux
build/linux/host/quellith info
