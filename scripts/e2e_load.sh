#!/usr/bin/env bash
# Runs the win32 end-to-end group (the launcher_e2e tests: Setup.exe under Wine) N times in a row on
# two cores with a CPU load beside it, as on a loaded two-core CI machine, and reports the failures
# per case. Each run is ctest pinned with taskset to the cores, two jobs at a time, while one busy
# loop per core runs on the same cores for the whole time.
#
# Usage: scripts/e2e_load.sh [N]        (default 20)
# Environment:
#   UZ_LOAD_CORES     the cores to pin to (default 0,1); one busy loop runs on each
#   UZ_SKIP_BUILD=1   use build/win32 as it is (otherwise it is configured and built first)
# Logs: build/e2e-load/run-<i>.log, each run's whole ctest output. Exits non-zero if any run failed.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

runs=${1:-20}
cores=${UZ_LOAD_CORES:-0,1}
logs=build/e2e-load

if [ "${UZ_SKIP_BUILD:-0}" != 1 ]; then
  mkdir -p build
  echo "e2e-load: building win32 (log: build/win32.build.log)"
  { cmake --preset win32 >build/win32.configure.log 2>&1 && cmake --build build/win32 >build/win32.build.log 2>&1; } ||
    { echo "e2e-load: the win32 build failed" >&2; tail -n 40 build/win32.build.log >&2; exit 1; }
fi
rm -rf "$logs"
mkdir -p "$logs"

loads=()
stop_loads() {
  local pid
  for pid in "${loads[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  loads=()
}
trap stop_loads EXIT
trap 'stop_loads; exit 130' INT TERM
IFS=, read -r -a core_list <<<"$cores"
for core in "${core_list[@]}"; do
  taskset -c "$core" bash -c 'while :; do :; done' &
  loads+=($!)
done
echo "e2e-load: $runs runs on cores $cores with ${#loads[@]} busy loops beside them"

# results LOG...: "name outcome" for each test line of ctest's output (outcome Passed, Failed,
# Timeout, Not_Run, ...).
results() {
  awk 'match($0, /Test +#[0-9]+: [^ ]+/) {
         name = substr($0, RSTART, RLENGTH); sub(/.*: /, "", name)
         outcome = "Passed"
         if (match($0, /\*\*\*[A-Za-z ]+[a-z]/)) { outcome = substr($0, RSTART + 3, RLENGTH - 3); gsub(/ /, "_", outcome) }
         print name, outcome
       }' "$@"
}

failed_runs=0
for i in $(seq 1 "$runs"); do
  start=$SECONDS
  taskset -c "$cores" ctest --test-dir build/win32 -R '^launcher_e2e' -j2 --output-on-failure \
    >"$logs/run-$i.log" 2>&1
  rc=$?
  failures=$(results "$logs/run-$i.log" | awk '$2 != "Passed" { printf "%s%s %s", sep, $1, $2; sep = ", " }')
  printf 'run %2d: %s in %3ds%s\n' "$i" "$([ $rc -eq 0 ] && echo passed || echo FAILED)" $((SECONDS - start)) \
    "${failures:+ ($failures)}"
  [ $rc -eq 0 ] || failed_runs=$((failed_runs + 1))
done
stop_loads

echo
echo "e2e-load: failures per case over $runs runs"
results "$logs"/run-*.log |
  awk -v runs="$runs" '{ seen[$1]++; if ($2 != "Passed") failed[$1]++ }
       END { for (name in seen) printf "  %-36s %3d of %d failed\n", name, failed[name], seen[name] }' | sort
echo "e2e-load: $((runs - failed_runs)) of $runs runs passed"
[ $failed_runs -eq 0 ]
