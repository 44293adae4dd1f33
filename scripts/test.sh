#!/usr/bin/env bash
# The project's test command. On a fresh Debian machine it installs what is missing
# (scripts/setup.sh), then builds and tests every configuration:
#   host-asan  Linux build with ASan + UBSan, unit tests through ctest
#   win32      i686 MinGW-w64 build, the same tests (and the launcher's end-to-end runs) under Wine,
#              with a fresh Wine prefix in build/win32/wineprefix, a persistent wineserver and an
#              X display (Xvfb when DISPLAY is unset)
#   fuzz       clang libFuzzer build; every target runs for a short time on its seeds and the
#              shared fixture archives, then its replay program runs over the seeds
# It exits non-zero when any stage fails and ends with a summary of the stages and their times.
#
# Usage: scripts/test.sh [stage ...]     (default: the three above, in that order; "host" also
#        builds and tests the plain optimised Linux build)
# Environment:
#   UZ_JOBS           parallel build and test jobs (default: the number of cores)
#   UZ_FUZZ_SECONDS   run time of each fuzz target in seconds (default 15)
#   UZ_FIXTURES_DIR   shared fixture archives (default ../shared/fixtures beside the source tree;
#                     tests that need them are skipped when the folder is missing)
#   UZ_SKIP_SETUP=1   do not run scripts/setup.sh
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

jobs=${UZ_JOBS:-$(nproc)}
fuzz_seconds=${UZ_FUZZ_SECONDS:-15}
fixtures=${UZ_FIXTURES_DIR:-$root/../shared/fixtures}
if [ -d "$fixtures" ]; then fixtures=$(cd "$fixtures" && pwd); fi

stages=("$@")
if [ ${#stages[@]} -eq 0 ]; then stages=(host-asan win32 fuzz); fi

summary=()
failed=0
started_all=$SECONDS

log() { printf '== %s\n' "$*"; }

# run_stage NAME FUNCTION: runs one stage, records its result and time.
run_stage() {
  local name=$1 fn=$2 start=$SECONDS rc
  log "$name"
  "$fn"
  rc=$?
  local took=$((SECONDS - start))
  if [ $rc -eq 0 ]; then
    summary+=("$(printf '%-10s ok      %4ds' "$name" "$took")")
  else
    summary+=("$(printf '%-10s FAILED  %4ds' "$name" "$took")")
    failed=1
  fi
  return $rc
}

configure() {  # configure PRESET: configures the preset's build tree
  cmake --preset "$1" -DUZ_FIXTURES_DIR="$fixtures" >"build/$1.configure.log" 2>&1 ||
    { cat "build/$1.configure.log"; return 1; }
}

build() {  # build PRESET
  cmake --build "build/$1" -j"$jobs" >"build/$1.build.log" 2>&1 ||
    { grep -v '^\[[0-9]*/[0-9]*\] ' "build/$1.build.log" | tail -n 80; return 1; }
}

stage_setup() {
  scripts/setup.sh
}

run_ctest() {  # run_ctest PRESET: runs the build's tests; the log keeps every test's output
  local log="build/$1.test.log" rc
  # Native test programs make their scratch folders below a fresh folder of the build tree (under
  # Wine they use the prefix's own temporary folder, and Wine itself keeps TMPDIR).
  local tmp=${TMPDIR:-/tmp}
  if [ "$1" != win32 ]; then
    rm -rf "build/$1/tmp" && mkdir -p "build/$1/tmp"
    tmp="$root/build/$1/tmp"
  fi
  TMPDIR=$tmp ctest --test-dir "build/$1" -j"$jobs" --output-on-failure --timeout 300 >"$log" 2>&1
  rc=$?
  if [ $rc -eq 0 ]; then
    grep -E '^[0-9]+% tests passed' "$log" | sed 's/^/   /'
  else
    # The output of each failed test (up to the next test's line), then ctest's own summary.
    awk '/^ *[0-9]+\/[0-9]+ Test +#/ { show = ($0 ~ /\*\*\*/) }
         /^ *Start +[0-9]+:/ { show = 0 }
         /tests passed/ { exit }
         show' "$log" | head -n 400
    sed -n '/tests passed/,$p' "$log"
    echo "   (whole log: $log)"
  fi
  return $rc
}

stage_host_asan() {
  configure host-asan && build host-asan || return 1
  run_ctest host-asan
}

stage_host() {
  configure host && build host || return 1
  run_ctest host
}

# Wine and the X display live only for the win32 stage; scripts/wine_session.py brings them up
# and ends them, as it does for the launcher's end-to-end cases and the demo.
wine_state="$root/build/win32/wine-session.json"
wine_up=0
stop_wine() {
  if [ $wine_up -eq 1 ]; then
    python3 scripts/wine_session.py down "$wine_state" || true
    wine_up=0
  fi
}
trap stop_wine EXIT
trap 'stop_wine; exit 130' INT TERM

start_wine() {
  export WINEPREFIX="$root/build/win32/wineprefix" WINEDEBUG=-all
  local display
  wine_up=1
  display=$(python3 scripts/wine_session.py up "$WINEPREFIX" "$wine_state" 2>build/wine-session.log) ||
    { echo "test: could not start Wine and a display" >&2; cat build/wine-session.log; return 1; }
  export DISPLAY=$display
}

stage_win32() {
  configure win32 && build win32 || return 1
  start_wine || return 1
  run_ctest win32
  local rc=$?
  stop_wine
  return $rc
}

# fuzz_one NAME: fuzzes one target for $fuzz_seconds on a fresh copy of its seeds and the fixture
# archives, then replays its seeds; writes its report line to $work/NAME/report.
fuzz_one() {
  local name=$1 dir="$work/$1" rc=0
  local fuzzer="$root/build/fuzz/fuzz/$name" replay="$root/build/fuzz/fuzz/${name}_replay"
  mkdir -p "$dir/corpus" "$dir/artifacts" "$dir/tmp"
  cp -r "fuzz/${name}_seeds/." "$dir/corpus/"
  if [ -d "$fixtures" ]; then
    find "$fixtures" -type f \( -iname '*.zip' -o -iname '*.bin' \) -exec cp {} "$dir/corpus/" \;
  fi
  local t0=$SECONDS
  # The target's scratch files stay in the run's folder, whether or not it removes them.
  if TMPDIR="$dir/tmp" "$fuzzer" -max_total_time="$fuzz_seconds" -timeout=10 -print_final_stats=1 \
       -artifact_prefix="$dir/artifacts/" "$dir/corpus" >"$dir/fuzz.log" 2>&1; then
    printf '   %-24s fuzzed %3ds, %s runs, corpus %s\n' "$name" $((SECONDS - t0)) \
      "$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/fuzz.log")" \
      "$(find "$dir/corpus" -type f | wc -l)" >"$dir/report"
  else
    { echo "   $name: fuzzer FAILED; log and reproducer in $dir"; tail -n 60 "$dir/fuzz.log"; } >"$dir/report"
    rc=1
  fi
  if [ -x "$replay" ]; then
    if TMPDIR="$dir/tmp" "$replay" "$root/fuzz/${name}_seeds" >"$dir/replay.log" 2>&1; then
      printf '   %-24s %s\n' "${name}_replay" "$(tail -n 1 "$dir/replay.log")" >>"$dir/report"
    else
      { echo "   ${name}_replay: FAILED"; tail -n 60 "$dir/replay.log"; } >>"$dir/report"
      rc=1
    fi
  fi
  return $rc
}

stage_fuzz() {
  configure fuzz && build fuzz || return 1
  # Absolute paths only: a target may change the current directory (the engine's folder walk
  # does), and libFuzzer reads its corpus and writes its reproducers while the target runs.
  work="$root/build/fuzz/runs"
  rm -rf "$work"
  mkdir -p "$work"
  local names=() seeds name
  for seeds in fuzz/*_seeds; do
    [ -d "$seeds" ] || continue
    name=$(basename "$seeds" _seeds)
    if [ -x "build/fuzz/fuzz/$name" ]; then names+=("$name"); else echo "   $name: seeds but no fuzz target"; fi
  done
  if [ ${#names[@]} -eq 0 ]; then
    echo "   no fuzz targets yet"
    return 0
  fi
  # As many targets at once as there are jobs; each is one process.
  local rc=0 running=0
  for name in "${names[@]}"; do
    if [ $running -ge "$jobs" ]; then
      wait -n || rc=1
      running=$((running - 1))
    fi
    fuzz_one "$name" &
    running=$((running + 1))
  done
  while [ $running -gt 0 ]; do
    wait -n || rc=1
    running=$((running - 1))
  done
  for name in "${names[@]}"; do cat "$work/$name/report"; done
  return $rc
}

mkdir -p build

if [ "${UZ_SKIP_SETUP:-0}" != 1 ]; then
  run_stage setup stage_setup || { printf '%s\n' "${summary[@]}"; exit 1; }
fi

for stage in "${stages[@]}"; do
  case $stage in
    host-asan) run_stage host-asan stage_host_asan ;;
    host) run_stage host stage_host ;;
    win32) run_stage win32 stage_win32 ;;
    fuzz) run_stage fuzz stage_fuzz ;;
    *) echo "test: unknown stage '$stage' (host-asan, win32, fuzz, host)" >&2; exit 64 ;;
  esac
done

echo
echo "== summary (jobs $jobs, fuzz ${fuzz_seconds}s per target)"
printf '%s\n' "${summary[@]}"
printf '%-10s %-7s %4ds\n' total "$([ $failed -eq 0 ] && echo ok || echo FAILED)" $((SECONDS - started_all))
exit $failed
