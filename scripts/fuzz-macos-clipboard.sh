#!/usr/bin/env bash
# Builds the fuzz target of the paste-only clipboard helper (HTML to image
# source, data: URL decoding) with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs it for a bounded time.
#
# Usage: scripts/fuzz-macos-clipboard.sh [--build-only] [--out DIR] [--seconds N]
#   --out      build and corpus folder (default build/fuzz-macos-clipboard)
#   --seconds  how long to fuzz (default 600)
# A finding stops the run with a non-zero exit and leaves crash-* in the folder.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$root/build/fuzz-macos-clipboard"
seconds=600
build_only=0
while [ $# -gt 0 ]; do
  case "$1" in
    --build-only) build_only=1 ;;
    --out) out="$2"; shift ;;
    --seconds) seconds="$2"; shift ;;
    *) echo "unknown argument: $1" >&2; exit 1 ;;
  esac
  shift
done

core="$root/clipboard/macos"
tests="$root/tests/clipboard/macos"
mkdir -p "$out/corpus"
out="$(cd "$out" && pwd)"
binary="$out/fuzz_html_image_source"
# shellcheck disable=SC2046
clang++ -std=c++17 -O1 -g -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I "$core" $(pkg-config --cflags re2) \
  "$tests/fuzz_html_image_source.cpp" \
  "$core/html_image_source.cpp" "$core/data_url.cpp" "$core/text_rules.cpp" \
  "$core/paste_command.cpp" "$core/png_conversion.cpp" "$core/memory_platform.cpp" \
  $(pkg-config --libs re2) -o "$binary.tmp"
mv "$binary.tmp" "$binary"
[ "$build_only" -eq 1 ] && exit 0

cd "$out"
exec "$binary" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 "$out/corpus" "$tests/fuzz_seeds"
