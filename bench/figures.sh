#!/usr/bin/env bash
# Every speed figure against its anchor, in one run: bench_curl_figures on
# all the processors this process may use and on two of them, back to back
# and with 5 s idle before each run of the floor figures, then the events
# to page script from bench_page. Each figure prints its medians and the
# range of its ratios.
# Usage: bench/figures.sh [BUILD_DIR] [ROUNDS]   (default build, 5 rounds)
# The benchmarks serve on port 80 of loopback: they run in a private
# network namespace of their own (unshare -n as root, unshare -rn
# otherwise), where no other server has the port.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
rounds=${2:-5}
bin=$build/bin

if [[ ${VT_FIGURES_INSIDE:-} != 1 ]]; then
  [[ -x $bin/bench_curl_figures ]] || {
    echo "figures.sh: no $bin/bench_curl_figures: build with -DVT_BENCH=ON first" >&2
    exit 1
  }
  if [[ $(id -u) -eq 0 ]] && unshare -n true 2>/dev/null; then
    ns=(unshare -n)
  elif unshare -rn true 2>/dev/null; then
    ns=(unshare -rn)
  else
    echo "figures.sh: cannot make a private network namespace (unshare -n/-rn failed)" >&2
    exit 1
  fi
  # shellcheck disable=SC2016  # expanded by the inner shell
  exec "${ns[@]}" env VT_FIGURES_INSIDE=1 bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$build" "$rounds"
fi

# The processors of this process, and the first two of them.
all=$(taskset -pc $$ | sed 's/.*: //')
two=$(python3 -c '
import os
cpus = sorted(os.sched_getaffinity(0))
print(",".join(str(c) for c in cpus[:2]))')
count=$(python3 -c 'import os; print(len(os.sched_getaffinity(0)))')

heading() { printf '\n### %s (%s)\n' "$1" "$(date -u +%FT%TZ), load $(cut -d' ' -f1-3 /proc/loadavg)"; }

heading "$count processors ($all), back to back"
"$bin/bench_curl_figures" "$rounds" --floor
if ((count > 2)); then
  heading "2 processors ($two), back to back"
  "$bin/bench_curl_figures" "$rounds" --floor --cores "$two"
fi
idle_rounds=$(((rounds + 1) / 2))
heading "$count processors, 5 s idle before each run"
"$bin/bench_curl_figures" "$idle_rounds" --only floor --floor --idle 5
if ((count > 2)); then
  heading "2 processors, 5 s idle before each run"
  "$bin/bench_curl_figures" "$idle_rounds" --only floor --floor --idle 5 --cores "$two"
fi
heading "events to page script"
"$bin/bench_page" 3 events || echo "bench_page did not run (it needs Chromium)"
