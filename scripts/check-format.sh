#!/usr/bin/env bash
# scripts/check-format.sh [SOURCE_DIR]: fails when a C or C++ source file (a .inc body too) differs from what
# clang-format 14 makes of it under the tree's .clang-format. Lists each such file; the status is
# 1 when there is any. The files are those git tracks (in a folder that is no work tree: every
# .h, .c, .cpp and .inc outside build/).
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"
format=$(command -v clang-format-14 || command -v clang-format || true)
[[ -n $format ]] || { echo "check-format: clang-format 14 is not installed" >&2; exit 2; }
[[ -f .clang-format ]] || { echo "check-format: no .clang-format in $PWD" >&2; exit 2; }
if git rev-parse --is-inside-work-tree >/dev/null 2>&1 && [[ $(git rev-parse --show-toplevel) == "$PWD" ]]; then
  list() { git ls-files -z -- '*.h' '*.c' '*.cpp' '*.inc'; }
else
  list() { find . -path ./build -prune -o -type f \( -name '*.h' -o -name '*.c' -o -name '*.cpp' -o -name '*.inc' \) -printf '%P\0'; }
fi
# One clang-format a file, four at once; a file prints its name when it differs.
differ=$(list | xargs -0 -r -n 1 -P 4 sh -c '"$0" --style=file "$1" | cmp -s - "$1" || echo "$1"' "$format" | sort)
if [[ -n $differ ]]; then
  printf '%s\n' "$differ"
  echo "check-format: $(wc -l <<<"$differ") files differ from .clang-format ($format -i FILE mends one)" >&2
  exit 1
fi
echo "check-format: every source file is as .clang-format makes it"
