#!/usr/bin/env bash
# The tools' sources against the tree's style (.clang-format): lists each file that clang-format
# would change and exits 1 if there is one. With --names, also the naming rules of .clang-tidy, on
# the files given (default: every source of tools/), using build/compile_commands.json.
#   scripts/style.sh            formatting only (fast; the test suite runs it)
#   scripts/style.sh --names [FILE...]
set -euo pipefail
cd "$(dirname "$0")/.."

names=0
if [ "${1:-}" = "--names" ]; then names=1; shift; fi
command -v clang-format >/dev/null || { echo "style.sh: clang-format is not installed (scripts/setup.sh)" >&2; exit 2; }

status=0
while IFS= read -r file; do
  if ! clang-format --dry-run -Werror "$file" 2>/dev/null; then
    echo "style.sh: $file is not formatted (clang-format -i $file)"
    status=1
  fi
done < <(git ls-files 'tools/*.cpp' 'tools/*.h')

if [ "$names" = 1 ]; then
  [ -f build/compile_commands.json ] || { echo "style.sh: configure build/ first (cmake --preset default)" >&2; exit 2; }
  if [ $# -eq 0 ]; then set -- $(git ls-files 'tools/*.cpp'); fi
  clang-tidy -p build --quiet "$@" 2>/dev/null | grep -E 'warning: invalid case style' && status=1
fi
exit "$status"
