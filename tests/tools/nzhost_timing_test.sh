#!/usr/bin/env bash
# A variable-frame-rate clip from FFmpeg (10 pictures a second stored at 30 fps, the frames between
# them empty chunks) through nzhost compare and convert: FFmpeg reads the outputs back with the
# input's pts and length.
# Usage: nzhost_timing_test.sh WINE_RUN PREFIX NZHOST DUOSCOPE CHROMAFOLD
set -eu
run=$1 prefix=$2 host=$3 duoscope=$4 chromafold=$5
work=$(mktemp -d "$PWD/timing.XXXXXX")
trap 'rm -rf "$work"' EXIT
nz() { "$run" "$prefix" "$host" "$@" </dev/null; }
pts() { ffprobe -v error -select_streams v:0 -show_entries packet=pts -of csv=p=0 "$1" | tr '\n' ' '; }
frames() { ffprobe -v error -select_streams v:0 -show_entries stream=nb_frames -of csv=p=0 "$1"; }

ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=10:duration=3 -r 30 -fps_mode vfr -c:v rawvideo -pix_fmt bgr24 \
  "$work/vfr.avi"
want=$(pts "$work/vfr.avi") length=$(frames "$work/vfr.avi")
echo "input: pts $want; $length frames"
[ "$(echo "$want" | wc -w)" -eq 30 ] && [ "$length" -gt 80 ] || { echo "FFmpeg made no variable-rate clip"; exit 1; }

fail=0
check() {
  got=$(pts "$1") count=$(frames "$1")
  echo "$2: pts $got; $count frames"
  [ "$got" = "$want" ] || { echo "  expected pts $want"; fail=1; }
  [ "$count" = "$length" ] || { echo "  expected $length frames"; fail=1; }
}
nz compare "$work/vfr.avi" "$work/vfr.avi" -o "$work/diff.avi" --dll "$duoscope" >"$work/compare.txt"
grep -q "30 pictures and $((length - 30)) dropped frames" "$work/compare.txt" || { cat "$work/compare.txt"; fail=1; }
check "$work/diff.avi" "compare"
nz compare "$work/vfr.avi" "$work/vfr.avi" -o "$work/diff1.avi" --sync 1 --dll "$duoscope" >/dev/null
check "$work/diff1.avi" "compare --sync 1"
nz convert "$work/vfr.avi" -o "$work/i420.avi" --to i420 --dll "$chromafold" >/dev/null
check "$work/i420.avi" "convert"
exit $fail
