#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, address + undefined sanitizers) and
# runs each for SECONDS on a fresh copy of its seed corpus from fuzz/corpus
# (with the inputs kept in fuzz/crashes that once crashed it).
# Fails when a target crashes, leaks, times out on one input or reports a
# sanitizer error; the reproducer is left in the run folder and named in the
# output. Prints executions per second and runs reached for each target.
#
# Usage: scripts/fuzz.sh SECONDS [BUILD_DIR]
#   FUZZ_TARGETS="bootinf keytree" limits the run to some targets.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:?usage: scripts/fuzz.sh SECONDS [BUILD_DIR]}
build=${2:-$here/build-fuzz}
if ! [[ $seconds =~ ^[0-9]+$ ]] || ((seconds == 0)); then
  echo "fuzz.sh: SECONDS must be a positive whole number" >&2
  exit 2
fi

VT_WITH_CLANG=1 "$here/scripts/deps.sh"
CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DVT_FUZZ=ON \
  -DVT_SANITIZE=address,undefined -DVT_BENCH=OFF -DVT_WERROR=ON >/dev/null
targets=${FUZZ_TARGETS:-$(cd "$here/fuzz/corpus" && ls)}
cmake --build "$build" --target $(printf 'fuzz_%s ' $targets)

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
runs=$(mktemp -d /tmp/vtfuzz-run-XXXXXX)
failed=()
printf '%-16s %10s %12s %8s\n' target exec/s runs result
for t in $targets; do
  dir=$runs/$t
  mkdir -p "$dir/corpus" "$dir/artifacts"
  cp -r "$here/fuzz/corpus/$t/." "$dir/corpus/"
  # Inputs that once crashed a target are replayed with its seeds.
  if [[ -d $here/fuzz/crashes/$t ]]; then
    cp -r "$here/fuzz/crashes/$t/." "$dir/corpus/"
  fi
  # The hard bound covers start-up and the final pass over the corpus.
  set +e
  (cd "$dir" && timeout --kill-after=10 $((seconds + 120)) "$build/fuzz/fuzz_$t" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$dir/artifacts/" corpus >"$dir/log" 2>&1)
  rc=$?
  set -e
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$dir/log" | tail -1)
  result=ok
  if ((rc != 0)); then
    result="FAILED($rc)"
    failed+=("$t")
  fi
  printf '%-16s %10s %12s %8s\n' "$t" "${speed:-?}" "${execs:-?}" "$result"
done

if ((${#failed[@]})); then
  for t in "${failed[@]}"; do
    echo "== $t: $(ls "$runs/$t/artifacts" | tr '\n' ' ')(in $runs/$t/artifacts)" >&2
    grep -m1 -A30 -E 'ERROR|runtime error|deadly signal|==[0-9]+==' "$runs/$t/log" >&2 || tail -30 "$runs/$t/log" >&2
  done
  echo "fuzz.sh: failed: ${failed[*]} (logs in $runs)" >&2
  exit 1
fi
rm -rf "$runs"
