#!/usr/bin/env bash
# Fails when a C++ file of the tree differs from what clang-format makes of
# it (.clang-format). Prints the files; `clang-format -i FILE` fixes one.
#
# Usage: scripts/check-format.sh [BASE]
#   BASE  a git revision: only the files changed since it are checked
set -euo pipefail
cd "$(dirname "$0")/.."
VT_WITH_CLANG=1 scripts/deps.sh
if [[ -n ${1:-} ]]; then
  files=$(git diff --name-only --diff-filter=d "$1" -- '*.cpp' '*.h')
else
  files=$(git ls-files '*.cpp' '*.h')
fi
[[ -n $files ]] || exit 0
# One clang-format for all files; each finding names its file.
report=$(xargs clang-format --dry-run -Werror <<<"$files" 2>&1 >/dev/null) && exit 0
bad=$(sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' <<<"$report" | sort -u)
if [[ -n $bad ]]; then
  sed 's/^/not formatted: /' <<<"$bad" >&2
else
  printf '%s\n' "$report" >&2
fi
exit 1
