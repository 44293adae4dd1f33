#!/usr/bin/env bash
# The main job: on a Debian machine, installs what is missing (scripts/setup.sh), builds Setup.exe
# with the demo payload (win32 preset) and runs it under Wine in a fresh prefix in the build tree.
# With a display the program simply runs there; without one it runs on an Xvfb, the prompt is
# photographed and answered Yes, and the demo installer's message is dismissed. It ends with what
# happened: the boxes, the exit code, the extracted files and the inner installer's record.
#
#   scripts/demo.sh              the demo payload
#   scripts/demo.sh my.zip       Setup.exe packed with another payload by the Linux mksetup (a
#                                payload without qnSetup.exe is packed too, as --force does)
#
# UZ_SKIP_SETUP=1 skips the installation step.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

payload_arg=${1:-}
if [ -n "$payload_arg" ]; then
  payload=$(realpath "$payload_arg")
  [ -f "$payload" ] || { echo "demo: no such payload: $payload_arg" >&2; exit 1; }
else
  payload=""
fi

if [ "${UZ_SKIP_SETUP:-0}" != 1 ]; then scripts/setup.sh; fi

mkdir -p build
echo "demo: configuring the win32 build (log: build/demo-build.log)"
cmake --preset win32 -DSETUP_PAYLOAD= >build/demo-build.log 2>&1 || { cat build/demo-build.log; exit 1; }
echo "demo: building Setup.exe and SetupStub.exe"
cmake --build build/win32 --target Setup SetupStub click_box >>build/demo-build.log 2>&1 ||
  { tail -40 build/demo-build.log; exit 1; }

exe=build/win32/launcher/Setup.exe
if [ -n "$payload" ]; then
  # A vendor's way: the prebuilt stub and mksetup, no rebuild of the launcher.
  echo "demo: building the Linux mksetup (host preset)"
  { cmake --preset host -DUZ_SETUP_STUB="$root/build/win32/launcher/SetupStub.exe" &&
    cmake --build build/host --target mksetup; } >>build/demo-build.log 2>&1 ||
    { tail -40 build/demo-build.log; exit 1; }
  mkdir -p build/win32/packed
  exe=build/win32/packed/Setup.exe
  build/host/tools/mksetup/mksetup "$payload" -o "$exe" --force || exit 1
fi
[ -n "$payload" ] || payload=build/win32/launcher/demo/demo_payload.zip
echo "demo: $exe, $(stat -c %s "$exe") bytes, carrying $payload ($(stat -c %s "$payload") bytes)"
exec python3 scripts/run_demo.py --exe "$exe" --payload "$payload" --work build/win32/demo \
  --clicker build/win32/tests/launcher/click_box.exe
