#!/usr/bin/env bash
# Fails when a C, C++ or Objective-C++ source of the repository differs from
# what clang-format makes of it with the checked-in .clang-format.
set -euo pipefail
cd "$(dirname "$0")/.."
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- '*.c' '*.cpp' '*.h' '*.mm' '*.inc')
else
  mapfile -t files < <(find . -path ./build -prune -o -type f \( -name '*.c' -o -name '*.cpp' \
    -o -name '*.h' -o -name '*.mm' -o -name '*.inc' \) -print)
fi
clang-format --dry-run --Werror "${files[@]}"
echo "${#files[@]} files formatted as .clang-format says"
