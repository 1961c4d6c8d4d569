#!/usr/bin/env bash
# Shows both filters at work on real video under Wine: builds the x64 preset, writes two test
# clips, compares them into a difference clip and a picture, and converts one clip to I420.
# Outputs go to build/demo/. Usage: ./scripts/demo.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

./scripts/install-deps.sh
cmake --preset win64
cmake --build build/win64

export WINEPREFIX="$root/build/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree=;mshtml="
# Stop the prefix's wineserver (and Wine's service processes) however the script ends.
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT

demo="$root/build/demo"
mkdir -p "$demo"
win() { printf 'Z:%s' "$1"; }  # Wine sees the Unix root as drive Z:
host() { "$root/cmake/wine-run.sh" "$WINEPREFIX" "$root/build/win64/tools/nzhost.exe" "$@"; }
duoscope=$(win "$root/build/win64/compare/Duoscope.dll")
chromafold=$(win "$root/build/win64/converter/Chromafold.dll")

echo
echo "== nzhost make-clips"
host make-clips "$(win "$demo")"
echo
echo "== nzhost compare (Nerio Zemo Video Compare)"
host compare "$(win "$demo/clip-a.avi")" "$(win "$demo/clip-b.avi")" -o "$(win "$demo/diff.avi")" \
  --png "$(win "$demo/diff.png")" --dll "$duoscope" | tee "$demo/compare.txt"
echo
echo "== nzhost convert (Nerio Zemo RGB to YUV Converter)"
host convert "$(win "$demo/clip-a.avi")" -o "$(win "$demo/clip-i420.avi")" --to i420 --dll "$chromafold" \
  | tee "$demo/convert.txt"

echo
echo "== Summary"
echo "clips:            $demo/clip-a.avi, $demo/clip-b.avi"
echo "difference clip:  $demo/diff.avi"
echo "difference image: $demo/diff.png"
echo "I420 clip:        $demo/clip-i420.avi"
grep -E '^(compared|overall|picture)' "$demo/compare.txt" | tr -d '\r'
grep -E '^converted' "$demo/convert.txt" | tr -d '\r'
