#!/usr/bin/env bash
# Checks that the C and C++ sources keep the layout .clang-format describes.
#
#   tools/check_format.sh         names every file clang-format would change; exit status 1
#                                 when there is one
#   tools/check_format.sh --fix   formats those files in place
#
# CLANG_FORMAT names the program (default clang-format, from tools/setup.sh --test). Versions
# of clang-format lay some lines out differently; the tree is kept as version 14 formats it.
set -euo pipefail
cd "$(dirname "$0")/.."

clang_format=${CLANG_FORMAT:-clang-format}
fix=0
[ "${1:-}" = "--fix" ] && fix=1

mapfile -t files < <(git ls-files -- 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'tests/*.c' \
                                      'fuzz/*.cpp' 'bench/*.cpp' 'bench/*.h')
if [ $fix -eq 1 ]; then
  "$clang_format" -i --style=file "${files[@]}"
  exit 0
fi

unformatted=()
for f in "${files[@]}"; do
  if ! "$clang_format" --style=file --dry-run -Werror "$f" >/dev/null 2>&1; then
    unformatted+=("$f")
  fi
done
if [ ${#unformatted[@]} -ne 0 ]; then
  echo "check_format: not formatted as .clang-format says (tools/check_format.sh --fix formats them):" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  exit 1
fi
echo "check_format: every source file is formatted"
