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
# Usage: scripts/test.sh [stage ...]     (default: all stages, in the order above)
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

stage_host_asan() {
  configure host-asan && build host-asan &&
    ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} \
      ctest --test-dir build/host-asan -j"$jobs" --output-on-failure --timeout 300 >build/host-asan.test.log 2>&1
  local rc=$?
  [ -f build/host-asan.test.log ] && tail -n 40 build/host-asan.test.log | sed -n '/tests passed\|tests failed\|The following tests\|Failed\|\*\*\*/p'
  [ $rc -eq 0 ] || { [ -f build/host-asan.test.log ] && tail -n 200 build/host-asan.test.log; }
  return $rc
}

# Wine and the X display live only for the win32 stage.
xvfb_pid=
wine_up=0
stop_wine() {
  if [ $wine_up -eq 1 ]; then
    wineserver -k 2>/dev/null || true
    wine_up=0
  fi
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=
  fi
}
trap stop_wine EXIT
trap 'stop_wine; exit 130' INT TERM

start_display() {
  if [ -n "${DISPLAY:-}" ]; then return 0; fi
  local n
  for n in $(seq 90 140); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
    Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >build/xvfb.log 2>&1 &
    xvfb_pid=$!
    local i
    for i in $(seq 1 50); do
      if [ -e "/tmp/.X11-unix/X$n" ]; then export DISPLAY=":$n"; return 0; fi
      kill -0 "$xvfb_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null
    xvfb_pid=
  done
  echo "test: could not start Xvfb" >&2
  return 1
}

start_wine() {
  export WINEPREFIX="$root/build/win32/wineprefix" WINEDEBUG=-all
  # A fresh prefix for every run, so that nothing from an earlier run is found by the tests.
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  # The persistent server comes first, so that the prefix set-up and every test program use it.
  wineserver -p || { echo "test: wineserver -p failed" >&2; return 1; }
  wine_up=1
  # No Mono or Gecko: the programs under test need neither, and their installers would ask.
  WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i >build/wineboot.log 2>&1 ||
    { cat build/wineboot.log; return 1; }
}

stage_win32() {
  configure win32 && build win32 || return 1
  start_display && start_wine || return 1
  ctest --test-dir build/win32 -j"$jobs" --output-on-failure --timeout 300 >build/win32.test.log 2>&1
  local rc=$?
  stop_wine
  tail -n 40 build/win32.test.log | sed -n '/tests passed\|tests failed\|The following tests\|Failed\|\*\*\*/p'
  [ $rc -eq 0 ] || tail -n 200 build/win32.test.log
  return $rc
}

stage_fuzz() {
  configure fuzz && build fuzz || return 1
  local rc=0 seeds name fuzzer corpus
  local work="build/fuzz/runs"
  rm -rf "$work"
  mkdir -p "$work"
  local found=0
  for seeds in fuzz/*_seeds; do
    [ -d "$seeds" ] || continue
    name=$(basename "$seeds" _seeds)
    fuzzer="build/fuzz/fuzz/$name"
    [ -x "$fuzzer" ] || continue
    found=$((found + 1))
    corpus="$work/$name/corpus"
    mkdir -p "$corpus" "$work/$name/artifacts"
    cp -r "$seeds/." "$corpus/"
    if [ -d "$fixtures" ]; then
      find "$fixtures" -type f \( -iname '*.zip' -o -iname '*.bin' \) -exec cp {} "$corpus/" \;
    fi
    local t0=$SECONDS
    if "$fuzzer" -max_total_time="$fuzz_seconds" -print_final_stats=1 -timeout=10 \
         -artifact_prefix="$work/$name/artifacts/" "$corpus" >"$work/$name/fuzz.log" 2>&1; then
      printf '   %-28s fuzzed %3ds, %s\n' "$name" $((SECONDS - t0)) \
        "$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/$name/fuzz.log" | grep -o '[0-9]*$') runs"
    else
      echo "   $name: fuzzer FAILED (log and reproducer in $work/$name)"
      tail -n 60 "$work/$name/fuzz.log"
      rc=1
    fi
    if [ -x "build/fuzz/fuzz/${name}_replay" ]; then
      if "build/fuzz/fuzz/${name}_replay" "$seeds" >"$work/$name/replay.log" 2>&1; then
        printf '   %-28s %s\n' "${name}_replay" "$(tail -n 1 "$work/$name/replay.log")"
      else
        echo "   ${name}_replay: FAILED"
        tail -n 60 "$work/$name/replay.log"
        rc=1
      fi
    fi
  done
  [ $found -gt 0 ] || echo "   no fuzz targets yet"
  return $rc
}

mkdir -p build

if [ "${UZ_SKIP_SETUP:-0}" != 1 ]; then
  run_stage setup stage_setup || { printf '%s\n' "${summary[@]}"; exit 1; }
fi

for stage in "${stages[@]}"; do
  case $stage in
    host-asan) run_stage host-asan stage_host_asan ;;
    win32) run_stage win32 stage_win32 ;;
    fuzz) run_stage fuzz stage_fuzz ;;
    *) echo "test: unknown stage '$stage' (host-asan, win32, fuzz)" >&2; exit 64 ;;
  esac
done

echo
echo "== summary (jobs $jobs, fuzz ${fuzz_seconds}s per target)"
printf '%s\n' "${summary[@]}"
printf '%-10s %-7s %4ds\n' total "$([ $failed -eq 0 ] && echo ok || echo FAILED)" $((SECONDS - started_all))
exit $failed
