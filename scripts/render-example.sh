#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds, and renders the bundled sample
# with the stand-in host: the glass shaped by examples/shape.png over
# examples/background.png.
#   out/example.png          the effect's output (glass and shadow over transparency)
#   out/example-preview.png  the same frame composited over the background
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh
cmake --preset linux >/dev/null
cmake --build --preset linux --target quellith
mkdir -p out
q=build/linux/host/quellith
$q info | sed -n '/^Registration/,/^$/p'
args=(--layer examples/shape.png --source examples/background.png --quality high --shadow)
$q render "${args[@]}" --out out/example.png
$q render "${args[@]}" --over-source --out out/example-preview.png
echo "Wrote out/example.png and out/example-preview.png"
