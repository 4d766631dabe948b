#!/usr/bin/env bash
# Renders one table of frames through two builds of the effect and compares
# the files byte for byte: a change that is meant to leave every output bit
# alone (a faster kernel, a new vector path) must pass it.
#
#   bash scripts/compare-renderers.sh REFERENCE.so CANDIDATE.so [QUELLITH]
#
# QUELLITH is the stand-in host (default build/linux/host/quellith). Each case
# runs on the processor's own vector path and with QUELLITH_SIMD=sse2. The
# table covers every quality at both depths, the shadow on and off, strong
# dispersion, an index of 1, a thick body, feather, a Source Layer of the
# output's size and of another size, and a frame of 1920 x 1080.
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: compare-renderers.sh REFERENCE.so CANDIDATE.so [QUELLITH]" >&2
  exit 2
fi
ref=$1
new=$2
root=$(cd "$(dirname "$0")/.." && pwd)
quellith=${3:-$root/build/linux/host/quellith}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

scenes=$root/tests/host/scenes
examples=$root/examples
oiiotool "$examples/shape.png" --resize 1920x1080 -o "$work/shape1080.png"
oiiotool "$examples/background.png" --resize 1920x1080 -o "$work/background1080.png"

# layer | source | options
cases=(
  "$examples/shape.png|$examples/background.png|"
  "$examples/shape.png|$examples/background.png|--shadow"
  "$examples/shape.png|$examples/background.png|--shadow --chromatic-amount 40 --strength 400"
  "$examples/shape.png|$examples/background.png|--ior 1 --thickness 30 --feather 12 --edge-blur 20"
  "$examples/shape.png|$scenes/background16.png|--shadow --shadow-distance 80 --shadow-softness 60"
  "$scenes/lens.png|$scenes/background.png|--shadow --chromatic-amount 50"
  "$scenes/ring.png|$scenes/background16.png|--shadow --light-angle 120 --specular-softness 40"
  "$scenes/pill.png|$scenes/pill.png|--shadow --scale 250 --highlight-distance 0"
  "$work/shape1080.png|$work/background1080.png|--shadow"
  "$work/shape1080.png|$examples/background.png|--shadow --chromatic-amount 10"
)

failed=0
n=0
for c in "${cases[@]}"; do
  IFS='|' read -r layer source opts <<<"$c"
  for quality in draft standard high ultra; do
    for depth in 8 16; do
      for simd in native sse2; do
        n=$((n + 1))
        env=()
        [ "$simd" = sse2 ] && env=(QUELLITH_SIMD=sse2)
        # shellcheck disable=SC2086
        for which in ref new; do
          plugin=$ref
          [ "$which" = new ] && plugin=$new
          env "${env[@]}" "$quellith" render --plugin "$plugin" --layer "$layer" \
            --source "$source" --out "$work/$which.png" --quality "$quality" --depth "$depth" \
            --png-compression 0 $opts >/dev/null
        done
        if ! cmp -s "$work/ref.png" "$work/new.png"; then
          echo "DIFFERS: $(basename "$layer") over $(basename "$source") $opts" \
            "--quality $quality --depth $depth ($simd)"
          failed=$((failed + 1))
        fi
      done
    done
  done
done
echo "$((n - failed)) of $n frames identical"
[ "$failed" -eq 0 ]
