#!/usr/bin/env bash
# The main job: the example site's install page in a browser (vthost page)
# against a local web server: in a window when a display is available,
# otherwise headless with a picture of the page saved. `--cli` runs the
# starter control from the command line instead (vthost update). Installs
# what is missing, builds the tree, then runs scripts/demo-run.sh (other
# options pass through, see scripts/demo-run.sh --help). The writable directory build/demo/app is kept,
# so running this again shows every file current and nothing downloaded.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

"$here/scripts/deps.sh"
"$here/scripts/build.sh" "$here/build"

if [[ ! -x "$here/build/bin/vthost" ]] || ! "$here/build/bin/vthost" update --help >/dev/null 2>&1; then
  echo "demo: this build has no 'vthost update'; nothing was installed or launched." >&2
  exit 1
fi
mode=(--page)
if [[ "${1:-}" == "--cli" ]]; then
  mode=()
  shift
fi
exec "$here/scripts/demo-run.sh" --build "$here/build" "${mode[@]}" "$@"
