#!/usr/bin/env bash
# Renders the README's picture of the glass inside an editor's engine: melt
# (MLT, as Kdenlive and Shotcut run it) composes the bundled background on
# the lower track and the bundled shape on the upper one through the
# transition frei0r.quellith (High quality, shadow on), and writes
# docs/images/frei0r-melt.jpg. Run by hand after a change to the renderer.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
cmake --preset linux >/dev/null
cmake --build --preset linux --target frei0r_plugins quellith_frei0r_describe
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# A profile of the examples' own size, so that MLT does not letterbox them.
cat >"$tmp/profile" <<'PROFILE'
description=960x540 25 fps
width=960
height=540
progressive=1
sample_aspect_num=1
sample_aspect_den=1
display_aspect_num=16
display_aspect_den=9
frame_rate_num=25
frame_rate_den=1
colorspace=709
PROFILE

# The frei0r indices of "Quality" and the shadow's "Enable", from the plug-in's own table.
read -r quality shadow < <(build/linux/frei0r/quellith_frei0r_describe json | python3 -c '
import json, sys
p = json.load(sys.stdin)["params"]
print(next(i for i, x in enumerate(p) if x["items"]), next(i for i, x in enumerate(p) if x["type"] == "bool"))')

FREI0R_PATH="$root/build/linux/frei0r-1" melt -quiet -profile "$tmp/profile" \
  pixbuf:examples/background.png out=0 -track pixbuf:examples/shape.png out=0 \
  -transition frei0r.quellith a_track=0 b_track=1 "$quality=0.666666667" "$shadow=1" \
  -consumer "avformat:$tmp/frame%02d.png" vcodec=png
mkdir -p docs/images
ffmpeg -nostdin -loglevel error -y -i "$tmp/frame01.png" -q:v 3 docs/images/frei0r-melt.jpg
echo "wrote docs/images/frei0r-melt.jpg"
