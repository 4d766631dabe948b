#!/usr/bin/env bash
# Fuzzes the Windows clipboard helper's DIB reader and alpha handling with
# libFuzzer (clang, with AddressSanitizer and UndefinedBehaviorSanitizer),
# for a bounded time. Seeds are the checked-in DIB fixtures; the growing
# corpus and any crash reproducer stay in the output folder.
#
#   bash scripts/fuzz-windows-clipboard.sh [--seconds N] [--out DIR]
#
# Defaults: 600 seconds, build/fuzz-windows-clipboard. Exit status 0 when
# the run ended without a finding.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds=600
out="$root/build/fuzz-windows-clipboard"
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    *) echo "usage: $0 [--seconds N] [--out DIR]" >&2; exit 2 ;;
  esac
done

CXX="${CXX_FUZZ:-clang++}"
mkdir -p "$out/corpus" "$out/artifacts"
src="$root/clipboard/windows"
"$CXX" -std=c++17 -O1 -g -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I "$src" "$src/packed_dib.cpp" "$src/premultiplied_alpha.cpp" \
  "$root/tests/clipboard/windows/packed_dib_fuzz.cpp" -o "$out/packed_dib_fuzz"

# One job; -max_total_time bounds the run.
set +e
"$out/packed_dib_fuzz" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 \
  -artifact_prefix="$out/artifacts/" "$out/corpus" "$root/tests/clipboard/windows/fixtures/dib" \
  >"$out/last-run.log" 2>&1
status=$?
set -e
grep -E '^(Done |stat::number_of_executed_units|stat::new_units_added|SUMMARY|==[0-9]+==ERROR)' \
  "$out/last-run.log" || true
if [ "$status" -ne 0 ]; then
  echo "fuzzing found a problem: see $out/last-run.log and $out/artifacts" >&2
fi
exit "$status"
