#!/usr/bin/env bash
# Builds the clipboard helper's libFuzzer targets in the `fuzz` preset's tree
# (clang, AddressSanitizer, UndefinedBehaviorSanitizer) and runs each for a
# bounded time:
#   html_image_source  the paste core: HTML image sources, data: URLs
#   packed_dib         the Windows core: the DIB reader and alpha handling
#
# Usage: scripts/fuzz-clipboard.sh [--seconds N] [--build-only] [TARGET...]
#   --seconds  how long to fuzz each target (default 600)
# Corpora, logs and crash reproducers stay in build/fuzz/runs/TARGET; a
# finding stops with a non-zero exit.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds=600
build_only=0
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds="$2"; shift ;;
    --build-only) build_only=1 ;;
    html_image_source | packed_dib) targets+=("$1") ;;
    *) echo "usage: $0 [--seconds N] [--build-only] [html_image_source|packed_dib]..." >&2; exit 1 ;;
  esac
  shift
done
[ ${#targets[@]} -eq 0 ] && targets=(html_image_source packed_dib)

cd "$root"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
[ "$build_only" -eq 1 ] && exit 0

status=0
for target in "${targets[@]}"; do
  case "$target" in
    html_image_source)
      binary=build/fuzz/tests/clipboard/paste_core/fuzz_html_image_source
      seeds=tests/clipboard/paste_core/fuzz_seeds
      options=(-max_len=65536 -timeout=10 -rss_limit_mb=2048) ;;
    packed_dib)
      binary=build/fuzz/tests/clipboard/windows/packed_dib_fuzz
      seeds=tests/clipboard/windows/fixtures/dib
      options=(-max_len=4096 -timeout=10) ;;
  esac
  run="$root/build/fuzz/runs/$target"
  mkdir -p "$run/corpus" "$run/artifacts"
  echo "== $target: $seconds s"
  set +e
  "$root/$binary" -max_total_time="$seconds" "${options[@]}" -print_final_stats=1 \
    -artifact_prefix="$run/artifacts/" "$run/corpus" "$root/$seeds" >"$run/last-run.log" 2>&1
  result=$?
  set -e
  grep -E '^(Done |stat::number_of_executed_units|stat::new_units_added|SUMMARY|==[0-9]+==ERROR)' \
    "$run/last-run.log" || true
  if [ "$result" -ne 0 ]; then
    echo "fuzzing $target found a problem: see $run/last-run.log and $run/artifacts" >&2
    status=1
  fi
done
exit "$status"
