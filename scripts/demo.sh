#!/usr/bin/env bash
# The main job: the example site's install page in a browser (vthost page)
# against a local web server: in a window when a display is available,
# otherwise headless with a picture of the page saved. `--cli` runs the
# starter control from the command line instead (vthost update). Installs
# what is missing, builds only what the demo needs (vthost, the modules, the
# WinInet stand-in and the example site), then runs scripts/demo-run.sh
# (other options pass through, see scripts/demo-run.sh --help). The writable
# directory build/demo/app is kept,
# so running this again shows every file current and nothing downloaded.
# Off a terminal the build's own lines go to build/demo-build.log.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build"

"$here/scripts/deps.sh"
targets=(vthost pullwire starter wininet placebo example_site)
cmake -S "$here" -B "$build" -G Ninja >/dev/null
if [[ -t 1 ]]; then
  cmake --build "$build" --target "${targets[@]}"
else
  log="$build/demo-build.log"
  echo "demo: building ${targets[*]} (log: $log)"
  if ! cmake --build "$build" --target "${targets[@]}" >"$log" 2>&1; then
    echo "demo: the build failed; the end of $log:" >&2
    tail -n 30 "$log" >&2
    exit 1
  fi
fi

if [[ ! -x "$build/bin/vthost" ]] || ! "$build/bin/vthost" update --help >/dev/null 2>&1; then
  echo "demo: this build has no 'vthost update'; nothing was installed or launched." >&2
  exit 1
fi
mode=(--page)
if [[ "${1:-}" == "--cli" ]]; then
  mode=()
  shift
fi
exec "$here/scripts/demo-run.sh" --build "$build" "${mode[@]}" "$@"
