#!/usr/bin/env bash
# scripts/deps.sh run by a user who is not root and has no working sudo,
# with one package missing: it must print the one install command an
# administrator runs, exit 1, and install nothing. As the machine's root the
# check runs as the user nobody; the root of a user namespace of an ordinary
# user (scripts/test.sh runs the tests inside unshare -rn) is that user, and
# runs it as it is.
set -uo pipefail
deps=$1
# shellcheck source=../../scripts/lib/identity.sh
source "$(dirname "$deps")/lib/identity.sh"
run=(env VT_DEPS_EXTRA=vt-no-such-package bash "$deps")
if real_root; then
  run=(setpriv --reuid=nobody --regid=nogroup --clear-groups "${run[@]}")
fi
out=$("${run[@]}" 2>&1)
status=$?
echo "$out"
if [[ $status -ne 1 ]]; then
  echo "FAIL: exit status $status, not 1"
  exit 1
fi
if ! grep -qx '  apt-get update && apt-get install -y --no-install-recommends vt-no-such-package' <<<"$out"; then
  echo "FAIL: no install command line for the administrator"
  exit 1
fi
if grep -q 'log:' <<<"$out"; then
  echo "FAIL: it tried to install"
  exit 1
fi
echo "PASS"
