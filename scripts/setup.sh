#!/usr/bin/env bash
# Installs what the builds and tests need on a Debian machine: the i686 MinGW-w64 cross compiler,
# 32-bit Wine and Xvfb for the launcher's end-to-end runs, GoogleTest sources and the
# host toolchain; zlib for mksetup (host and MinGW), osslsigncode and openssl to sign its output in
# the tests. Safe to run again: it installs only what is missing and prints one line. Run as
# root it calls apt directly, otherwise through sudo.
set -euo pipefail

need=()
have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

pkgs=(cmake ninja-build g++ clang libclang-rt-14-dev googletest libgtest-dev python3
      g++-mingw-w64-i686-win32 binutils-mingw-w64-i686
      wine wine32 xvfb x11-apps imagemagick
      zlib1g-dev libz-mingw-w64-dev osslsigncode openssl)
# The benchmark's peers and anchors, the profilers, and gcc-multilib for the i686 host build.
if [ "${UZ_SETUP_BENCH:-0}" = 1 ]; then
  pkgs+=(libarchive-tools 7zip valgrind strace libdeflate-tools libdeflate0 gcc-multilib g++-multilib lib32z1-dev)
fi

for p in "${pkgs[@]}"; do have "$p" || need+=("$p"); done

if [ ${#need[@]} -eq 0 ]; then
  echo "setup: everything is installed"
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "setup: missing ${need[*]}; run as root or install sudo" >&2
    exit 1
  fi
  sudo_cmd=(sudo env DEBIAN_FRONTEND=noninteractive)
fi
export DEBIAN_FRONTEND=noninteractive
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo_cmd[@]}" dpkg --add-architecture i386
fi
echo "setup: installing ${need[*]}"
"${sudo_cmd[@]}" apt-get update -qq >/dev/null
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
echo "setup: done"
