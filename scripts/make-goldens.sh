#!/usr/bin/env bash
# Writes the golden frames of the host's end-to-end test (tests/host/golden/)
# from the current native build. Run by hand, only when a change to the
# renderer is meant to change its output; review the new frames before
# committing them. The tests never write goldens.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
cmake --preset linux >/dev/null
cmake --build --preset linux --target quellith_render_cases quellith_image_compare
rm -rf tests/host/golden
python3 tests/host/golden_test.py --write \
  --cases build/linux/tests/host/quellith_render_cases \
  --compare build/linux/tests/host/quellith_image_compare \
  --scenes tests/host/scenes --golden tests/host/golden --work build/linux/tests/host/work/golden
