#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
# Usage: scripts/test.sh [BUILD_DIR] [extra cmake args...]
# Exits non-zero on any failure. A user who may not bind port 80 runs the
# tests inside a private network namespace (unshare -rn).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
shift || true

"$here/scripts/deps.sh"
"$here/scripts/build.sh" "$build" "$@"
jobs=$(nproc)
cd "$build"
run=(ctest --output-on-failure --no-tests=error -j "$jobs")
# shellcheck source=lib/port80.sh
source "$here/scripts/lib/port80.sh"
if may_bind_80; then
  "${run[@]}"
elif unshare -rn true 2>/dev/null; then
  # Many tests serve on port 80 of loopback addresses. In a private network
  # namespace of its own user namespace this user may bind it; only loopback
  # is up there, which is all the tests use.
  echo "test.sh: this user may not bind port 80: running the tests in a private network namespace (unshare -rn)"
  unshare -rn bash -c 'ip link set lo up && exec "$@"' test.sh "${run[@]}"
else
  echo "test.sh: this user may not bind port 80 and cannot make a private network namespace" \
    "(unshare -rn failed): the tests that serve on port 80 will not pass" >&2
  "${run[@]}"
fi
