#!/usr/bin/env bash
# Runs clang-tidy with the naming rules of each dialect (.clang-tidy at the
# top for the platform's inside, request/.clang-tidy and its copies for the
# modules) over the sources of the platform and the modules.
#
# Usage: scripts/tidy.sh BUILD_DIR [BASE]
#   BUILD_DIR  a configured build tree (its compile_commands.json is used)
#   BASE       a git revision: only the files changed since it are checked
#
# Left out until their naming is brought in line: the WinInet stand-in, the
# resource folder and the shell folder (lowerCamel helpers).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: scripts/tidy.sh BUILD_DIR [BASE]}
base=${2:-}
jobs=${VT_TIDY_JOBS:-$(nproc)}

VT_WITH_CLANG=1 scripts/deps.sh
checked='^(platform|request|starter|common|placebo)/.*\.cpp$'
skipped='/tests/|^platform/(wininet|resource|shell)/'
if [[ -n $base ]]; then
  files=$(git diff --name-only --diff-filter=d "$base" -- '*.cpp' '*.h')
  # A changed header is checked through the sources of its folder.
  files=$( (grep '\.cpp$' <<<"$files" || true; for h in $(grep '\.h$' <<<"$files" || true); do
    git ls-files "$(dirname "$h")/*.cpp"; done) | sort -u)
else
  files=$(git ls-files '*.cpp')
fi
files=$(grep -E "$checked" <<<"$files" | grep -Ev "$skipped" || true)
if [[ -z $files ]]; then
  echo "tidy.sh: no file to check"
  exit 0
fi
status=0
out=$(xargs -n 4 -P "$jobs" clang-tidy -p "$build" --quiet <<<"$files" 2>&1) || status=$?
grep -v ' warnings\? generated\.$' <<<"$out" || true
if ((status != 0)); then
  echo "tidy.sh: naming rules broken (see above)" >&2
fi
exit "$status"
