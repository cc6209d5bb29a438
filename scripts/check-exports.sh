#!/usr/bin/env bash
# Checks that libvtplatform.so exports nothing of the platform's inside: no
# vt:: symbol but the template machinery that vtplatform.h lists.
# Usage: scripts/check-exports.sh path/to/libvtplatform.so
set -euo pipefail
lib=${1:?usage: $0 LIBVTPLATFORM.SO}
allowed='vt::ole::detail::|vt::afx::ListBase<|vt::afx::MapBase<'
if ! symbols=$(nm -DC --defined-only "$lib"); then
  echo "cannot read the symbols of $lib" >&2
  exit 1
fi
inside=$(grep 'vt::' <<<"$symbols" | grep -Ev "$allowed" || true)
if [[ -n $inside ]]; then
  printf '%s exports internal symbols:\n%s\n' "$lib" "$inside" >&2
  exit 1
fi
# The documented extensions are there.
for name in VtRootDirectory VtHostPath VtSaveWindowPng VtPumpUntil VtPumpFor; do
  if ! grep -q " $name\b" <<<"$symbols"; then
    echo "$lib does not export $name" >&2
    exit 1
  fi
done
