#!/usr/bin/env bash
# Renders the README's pictures (docs/images/) from the bundled sample with
# the stand-in host: the four quality levels, 8 against 16 bits, and sweeps
# of strength, IOR, chromatic amount and the shadow. Run by hand after a
# change to the renderer; needs oiiotool (openimageio-tools).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
cmake --preset linux >/dev/null
cmake --build --preset linux --target quellith
q=build/linux/host/quellith
out=docs/images
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out"
base=(--layer examples/shape.png --source examples/background.png --over-source)

# render NAME LABEL-SIZE ARGS...: one panel, scaled down to SIZE (WxH)
panel() {
  local name=$1 size=$2
  shift 2
  $q render "${base[@]}" "$@" --out "$tmp/$name.png"
  oiiotool --nosoftwareattrib "$tmp/$name.png" --resize "$size" --ch R,G,B -d uint8 -o "$tmp/$name.small.png"
}

# sweep OUT ARG VALUE...: one row of panels, one per value of ARG
sweep() {
  local name=$1 arg=$2
  shift 2
  local panels=()
  for v in "$@"; do
    panel "$name-$v" 320x180 --quality high "$arg" "$v"
    panels+=("$tmp/$name-$v.small.png")
  done
  oiiotool --nosoftwareattrib "${panels[@]}" --mosaic:pad=4 "${#panels[@]}x1" --compression jpeg:85 -o "$out/sweep-$name.jpg"
  echo "wrote $out/sweep-$name.jpg ($arg: $*)"
}

# The main command's frame: High, shadow on, over the background.
$q render "${base[@]}" --quality high --shadow --out "$tmp/example.png"
oiiotool --nosoftwareattrib "$tmp/example.png" --ch R,G,B -d uint8 -o "$out/example.png"
echo "wrote $out/example.png"

# The four quality levels, two by two: the lens's upper rim, enlarged twice
# (pixel for pixel) so that the edges can be compared.
# Each crop is labelled with its level (DejaVu Sans Bold, fonts-dejavu-core).
font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
for quality in draft standard high ultra; do
  $q render "${base[@]}" --quality "$quality" --out "$tmp/quality-$quality.png"
  oiiotool --nosoftwareattrib "$tmp/quality-$quality.png" --cut 200x150+620+130 --resample 400x300 --ch R,G,B \
    --text:x=12:y=290:size=22:color=1,1,1:shadow=2:font="$font" "${quality^}" \
    -d uint8 -o "$tmp/quality-$quality.crop.png"
done
oiiotool --nosoftwareattrib "$tmp"/quality-{draft,standard,high,ultra}.crop.png --mosaic:pad=4 2x2 \
  -o "$out/quality-levels.png"
echo "wrote $out/quality-levels.png (draft, standard / high, ultra)"

# 8 against 16 bits: the lens at full size, side by side, and their
# difference amplified 32 times.
for depth in 8 16; do
  $q render "${base[@]}" --quality high --depth "$depth" --out "$tmp/depth$depth.png"
  oiiotool --nosoftwareattrib "$tmp/depth$depth.png" --cut 320x300+600+120 -d uint16 -o "$tmp/depth$depth.crop.tif"
done
oiiotool --nosoftwareattrib "$tmp/depth8.crop.tif" "$tmp/depth16.crop.tif" --absdiff --mulc 32 -o "$tmp/depthdiff.tif"
oiiotool --nosoftwareattrib "$tmp/depth8.crop.tif" "$tmp/depth16.crop.tif" "$tmp/depthdiff.tif" --mosaic:pad=4 3x1 \
  --ch R,G,B -d uint8 -o "$out/depth-8-vs-16.png"
echo "wrote $out/depth-8-vs-16.png (8 bits, 16 bits, difference x32)"

sweep strength --strength 0 120 400
sweep ior --ior 1.1 1.5 3
sweep chromatic --chromatic-amount 0 10 40
# The shadow: off, the default, and long and dark.
panel shadow-off 320x180 --quality high
panel shadow-on 320x180 --quality high --shadow
panel shadow-long 320x180 --quality high --shadow --shadow-distance 80 --shadow-softness 30 --shadow-opacity 100
oiiotool --nosoftwareattrib "$tmp"/shadow-{off,on,long}.small.png --mosaic:pad=4 3x1 --compression jpeg:85 -o "$out/sweep-shadow.jpg"
echo "wrote $out/sweep-shadow.jpg (off, on, long and dark)"
