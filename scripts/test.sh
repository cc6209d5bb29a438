#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
# Usage: scripts/test.sh [BUILD_DIR] [extra cmake args...]
# Exits non-zero on any failure.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
shift || true

"$here/scripts/deps.sh"
"$here/scripts/build.sh" "$build" "$@"
jobs=$(nproc)
cd "$build"
ctest --output-on-failure --no-tests=error -j "$jobs"
