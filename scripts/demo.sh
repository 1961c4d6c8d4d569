#!/usr/bin/env bash
# Shows both filters at work on real video under Wine: builds the x64 preset, writes two test
# clips, compares them into a difference clip, a picture and the figures, and converts one clip to
# I420. Everything goes to build/demo/: the outputs, the host's own output, and the log of the
# install and build steps. Usage: ./scripts/demo.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

demo=build/demo
mkdir -p "$demo"
log=$demo/build.log
: >"$log"
steps=6
step=0
header() { step=$((step + 1)); echo; echo "== $step/$steps $*"; }
# Runs a quiet step with its output in the log; on failure shows the log's end.
logged() {
  if ! "$@" >>"$log" 2>&1; then
    tail -n 40 "$log"
    echo "failed: $* (the whole log: $log)"
    exit 1
  fi
}

header "install what is missing (output in $log)"
logged ./scripts/install-deps.sh
header "build the win64 preset (output in $log)"
logged cmake --preset win64
logged cmake --build build/win64

export WINEPREFIX="$root/build/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree=;mshtml="
# Stop the prefix's wineserver (and Wine's service processes) however the script ends.
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
host() { "$root/cmake/wine-run.sh" "$WINEPREFIX" build/win64/tools/nzhost.exe "$@"; }
duoscope=build/win64/compare/Duoscope.dll
chromafold=build/win64/converter/Chromafold.dll

header "nzhost make-clips: two test clips"
host make-clips "$demo"
header "nzhost compare (Nerio Zemo Video Compare): the difference clip, a picture and the figures"
host compare "$demo/clip-a.avi" "$demo/clip-b.avi" -o "$demo/diff.avi" --png "$demo/diff.png" \
  --json "$demo/diff.json" --csv "$demo/diff.csv" --dll "$duoscope" | tr -d '\r' | tee "$demo/compare.txt"
header "nzhost convert (Nerio Zemo RGB to YUV Converter): clip A as I420"
host convert "$demo/clip-a.avi" -o "$demo/clip-i420.avi" --to i420 --dll "$chromafold" | tr -d '\r' \
  | tee "$demo/convert.txt"

header "summary"
grep -E '^(compared|overall|picture)' "$demo/compare.txt"
grep -E '^converted' "$demo/convert.txt"
echo
echo "files written:"
for f in clip-a.avi clip-b.avi diff.avi diff.png diff.json diff.csv compare.txt clip-i420.avi convert.txt build.log; do
  printf '  %-28s %s\n' "$demo/$f" "$(du -h "$demo/$f" | cut -f1)"
done
