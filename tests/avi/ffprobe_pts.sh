#!/usr/bin/env bash
# Checks what FFmpeg reads from an AVI file: ffprobe_pts.sh FILE "PTS..." FRAMES passes when the
# video packets carry exactly these pts and the stream counts FRAMES frames.
set -eu
file=$1 want=$2 frames=$3
pts=$(ffprobe -v error -select_streams v:0 -show_entries packet=pts -of csv=p=0 "$file" | tr '\n' ' ')
count=$(ffprobe -v error -select_streams v:0 -show_entries stream=nb_frames -of csv=p=0 "$file")
echo "$file: pts $pts; $count frames"
[ "${pts% }" = "$want" ] || { echo "expected pts $want"; exit 1; }
[ "$count" = "$frames" ] || { echo "expected $frames frames"; exit 1; }
