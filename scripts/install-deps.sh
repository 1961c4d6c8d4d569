#!/usr/bin/env bash
# Installs the cross toolchains, Wine, the test/benchmark libraries and the tools the tests drive
# (FFmpeg for clips, Chromium for the report, clang with 32- and 64-bit sanitizer runtimes for the
# fuzz targets) on a Debian machine.
# Idempotent: prints and installs only what is missing; does nothing when everything is present.
set -euo pipefail

packages=(
  mingw-w64 g++-mingw-w64-x86-64 g++-mingw-w64-i686 binutils-mingw-w64-x86-64 binutils-mingw-w64-i686
  wine wine64 wine32:i386
  gstreamer1.0-plugins-good:amd64 gstreamer1.0-plugins-base:amd64
  gstreamer1.0-plugins-good:i386 gstreamer1.0-plugins-base:i386
  cmake ninja-build g++ make googletest libgtest-dev libbenchmark-dev libyuv-dev
  xvfb x11-apps imagemagick
  ffmpeg chromium python3
  clang libclang-rt-14-dev gcc-multilib lib32stdc++-12-dev
)

have() { [ "$(dpkg-query -W -f='${Status}\n' "$1" 2>/dev/null | head -n1)" = "install ok installed" ]; }

missing=()
for p in "${packages[@]}"; do have "$p" || missing+=("$p"); done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages: ${missing[*]}; run this script as root" >&2
  exit 1
fi

echo "install-deps: installing ${missing[*]}"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
  rm -f /var/lib/apt/lists/lock
  need_update=1
fi
stamp=/var/lib/apt/periodic/update-success-stamp
if [ "${need_update:-0}" = 1 ] || [ -z "$(ls -A /var/lib/apt/lists 2>/dev/null | grep -v -e lock -e partial)" ] \
   || ! apt-cache policy wine32:i386 2>/dev/null | grep -q Candidate; then
  apt-get update -qq
fi
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
echo "install-deps: done"
