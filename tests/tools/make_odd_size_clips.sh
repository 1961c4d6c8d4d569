#!/bin/sh
# Writes pairs of uncompressed 4:2:0 AVIs of odd sizes with FFmpeg, as a user would make them:
# DIR/{i420,nv12}-WxH-{a,b}.avi, four frames each: the test picture, and its colours turned and
# negated.
set -eu
dir=$1
mkdir -p "$dir"
for size in 641x359 641x360 640x359; do
  for fmt in yuv420p:i420 nv12:nv12; do
    pix=${fmt%%:*} name=${fmt##*:}
    for clip in a:testsrc=size=$size:rate=25 b:testsrc=size=$size:rate=25,hue=h=120:s=1.5,negate; do
      ffmpeg -v error -y -f lavfi -i "${clip#*:}" -frames:v 4 -pix_fmt "$pix" -c:v rawvideo \
        "$dir/$name-$size-${clip%%:*}.avi"
    done
  done
done
