#!/usr/bin/env bash
# The main job: an update run of the starter control against a local web
# server with the bundled example site.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

"$here/scripts/deps.sh"
"$here/scripts/build.sh" "$here/build"

if [[ ! -x "$here/build/bin/vthost" ]] || ! "$here/build/bin/vthost" update --help >/dev/null 2>&1; then
  cat >&2 <<'MSG'
demo: the update run is not available yet.
      This checkout builds the platform layer and the placebo module; the
      container's "update" command arrives with the starter control. Nothing
      was installed or launched.
MSG
  exit 1
fi
exec "$here/scripts/demo-run.sh" "$@"
