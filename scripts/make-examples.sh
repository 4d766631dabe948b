#!/usr/bin/env bash
# Draws the bundled sample images (examples/) and the golden-test scenes
# (tests/host/scenes/) again. The PNGs are checked in; run this only when the
# drawing in examples/make_examples.cpp changes.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
cmake --preset linux >/dev/null
cmake --build --preset linux --target quellith_make_examples
build/linux/examples/quellith_make_examples examples tests/host/scenes
