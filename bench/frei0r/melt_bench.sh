#!/usr/bin/env bash
# melt's frame rate through the transition frei0r.quellith at 1920 x 1080,
# Standard quality, shadow on (the render benchmarks' scene), with
# `-consumer null`: one render thread (real_time=-1) and one per core
# (real_time=-2), both without dropping frames (a positive real_time lets
# the consumer skip frames that are late, which makes any rate look good);
# melt without the transition for MLT's own cost; then, in
# the same run, frei0r_bench: the mixer's f0r_update2 against EffectMain
# alone on the same frame.
#   bash bench/frei0r/melt_bench.sh [BUILD_DIR] [FRAMES]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$root/build/linux}" && pwd)"
frames="${2:-12}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

"$build/bench/frei0r/frei0r_bench" --scene "$work"
export FREI0R_PATH="$build/frei0r-1"
last=$((frames - 1))
shadow=$("$build/frei0r/quellith_frei0r_describe" json |
  python3 -c 'import json,sys; p=json.load(sys.stdin)["params"]; print([i for i,x in enumerate(p) if x["type"]=="bool"][0])')

run() {  # label, transition arguments..., -- consumer arguments...
  local label="$1"; shift
  local t=() c=()
  while [ "$1" != "--" ]; do t+=("$1"); shift; done; shift
  c=("$@")
  local start end
  start=$(date +%s.%N)
  /usr/bin/time -f "%e %M %R %U %S" -o "$work/time" melt -quiet -profile atsc_1080p_25 \
    "pixbuf:$work/source.png" out=$last -track "pixbuf:$work/shape.png" out=$last \
    "${t[@]}" -consumer null "${c[@]}" terminate_on_pause=1 >/dev/null 2>&1
  end=$(date +%s.%N)
  read -r secs rss faults user sys <"$work/time"
  python3 -c "import sys; f=$frames; s=$end-$start; c=$user+$sys; print(f'{sys.argv[1]:<32} {f/s:6.2f} frames/s  {1000*c/f:5.0f} ms CPU a frame  ({s:.1f} s for {f} frames, peak RSS {int(sys.argv[2])//1024} MiB, {sys.argv[3]} minor faults)')" \
    "$label" "$rss" "$faults"
}

echo "melt, $frames frames at 1920 x 1080 (atsc_1080p_25), $(nproc) cores, load: $(cut -d' ' -f1-3 /proc/loadavg)"
run "without the transition" -- real_time=-1
run "frei0r.quellith, real_time=-1" -transition frei0r.quellith a_track=0 b_track=1 "$shadow=1" -- real_time=-1
run "frei0r.quellith, real_time=-2" -transition frei0r.quellith a_track=0 b_track=1 "$shadow=1" -- real_time=-2
echo
"$build/bench/frei0r/frei0r_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
