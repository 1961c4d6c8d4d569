#!/usr/bin/env bash
# nzhost beside ffmpeg on the same jobs, in one run: compare (ffmpeg: blend grain extract) of two
# clips of 1000 frames of I420 and of RGB24, at 1280x720 and then at 1920x1080 (or the sizes given),
# and convert of the RGB24 clip to I420 (ffmpeg:
# -pix_fmt yuv420p), all writing uncompressed AVI; then the two compares again beside ffmpeg doing
# the host's whole job (blend, and PSNR and SSIM of the same pairs, as nzhost reports them). Prints
# the median wall time and the peak memory of each job and the ratios nzhost / ffmpeg; with
# --before DIR the same for an earlier build.
#
# Usage: bench/nzhost/nzhost_vs_ffmpeg.sh [--arch win64|win32] [--before DIR] [--size WxH]... [--frames N]
#                                        [--runs N] [--out DIR] [--keep]
#   --before DIR: an earlier build's nzhost.exe, Duoscope.dll and Chromafold.dll (of the same arch).
#   --out DIR: where the jobs write their outputs (one at a time, removed after each job), for
#   example a tmpfs such as /dev/shm, so that the disk's writeback of other work on the machine
#   stays out of the timings; by default the work folder.
# The clips come from ffmpeg (testsrc2; the second with noise) when it is installed; without it,
# from nzhost make-clips, and ffmpeg's side is skipped (said so). Needs the preset built and, for
# 1000 frames, about 9 GB (720p) or 20 GB (1080p) free in build/bench-nzhost: each size's clips are
# removed before the next size's are made, and the folder at the end unless --keep.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
arch=win64 before="" frames=1000 runs=3 keep=0 sizes=() outdir=
while [ $# -gt 0 ]; do
  case $1 in
    --arch) arch=$2; shift 2 ;;
    --before) before=$(cd "$2" && pwd); shift 2 ;;
    --frames) frames=$2; shift 2 ;;
    --size) sizes+=("$2"); shift 2 ;;
    --out) outdir=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "usage: $0 [--arch win64|win32] [--before DIR] [--size WxH]... [--frames N] [--runs N] [--out DIR] [--keep]" >&2
       exit 1 ;;
  esac
done
[ ${#sizes[@]} -gt 0 ] || sizes=(1280x720 1920x1080)

build=$root/build/$arch
host=$build/tools/nzhost.exe
duoscope=$build/compare/Duoscope.dll
chromafold=$build/converter/Chromafold.dll
for f in "$host" "$duoscope" "$chromafold"; do
  [ -f "$f" ] || { echo "missing $f: build the $arch preset first" >&2; exit 1; }
done
export WINEPREFIX=$root/build/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
work=$root/build/bench-nzhost
mkdir -p "$work"
[ -n "$outdir" ] || outdir=$work
mkdir -p "$outdir"
outdir=$(cd "$outdir" && pwd)
cleanup() {
  rm -f "$outdir"/out-*.avi
  [ "$keep" = 1 ] || rm -rf "$work"
}
trap cleanup EXIT
win() { printf 'Z:%s' "$1"; }
run_wine() { "$root/cmake/wine-run.sh" "$WINEPREFIX" "$@"; }

have_ffmpeg=0
command -v ffmpeg >/dev/null && have_ffmpeg=1

# The four clips of one size, replacing those of the last.
make_clips() {
  local size=$1
  rm -f "$work"/a-*.avi "$work"/b-*.avi
  echo "== clips: $frames frames of $size at 25 fps"
  if [ "$have_ffmpeg" = 1 ]; then
    for fmt in yuv420p bgr24; do
      name=$([ $fmt = yuv420p ] && echo i420 || echo rgb24)
      ffmpeg -v error -y -f lavfi -i "testsrc2=size=$size:rate=25" -frames:v "$frames" -pix_fmt $fmt -c:v rawvideo \
        "$work/a-$name.avi" 2>&1 | grep -v 'cannot be written' || true
      ffmpeg -v error -y -f lavfi -i "testsrc2=size=$size:rate=25" -vf "noise=alls=8:allf=t" -frames:v "$frames" \
        -pix_fmt $fmt -c:v rawvideo "$work/b-$name.avi" 2>&1 | grep -v 'cannot be written' || true
    done
    echo "(ffmpeg $(ffmpeg -version | head -n1 | cut -d' ' -f3): testsrc2, the second clip with noise)"
  else
    echo "ffmpeg is not installed: clips from nzhost make-clips, and only nzhost's side is measured"
    for name in i420 rgb24; do
      mkdir -p "$work/$name"
      run_wine "$host" make-clips "$(win "$work/$name")" --size "$size" --format $name --frames "$frames" >/dev/null
      mv "$work/$name/clip-a.avi" "$work/a-$name.avi"
      mv "$work/$name/clip-b.avi" "$work/b-$name.avi"
      rmdir "$work/$name"
    done
  fi
}

# The process that runs this Windows exe: it is no child of wine, and the first argument on its
# command line is the exe by its Windows path (64-bit, started through start.exe) or by its Unix
# path (32-bit).
find_process() {
  local hit prefix
  for hit in $(grep -laF -- "$(basename "$1")" /proc/[0-9]*/cmdline 2>/dev/null); do
    for prefix in "Z:${1//\//\\}" "$1"; do
      if [ "$(head -c "${#prefix}" "$hit" 2>/dev/null | tr -d '\0')" = "$prefix" ]; then
        hit=${hit#/proc/}
        echo "${hit%/cmdline}"
        return
      fi
    done
  done
}

# Runs exe under Wine; prints "seconds megabytes": the wall time and the peak resident memory of
# its process, sampled from /proc until it exits.
measure_wine() {
  local exe=$1; shift
  local start end pid="" hwm=0 kb
  start=$(date +%s.%N)
  run_wine "$exe" "$@" >"$work/out.txt" 2>&1 &
  local launcher=$!
  while kill -0 "$launcher" 2>/dev/null; do
    [ -n "$pid" ] || pid=$(find_process "$exe")
    if [ -n "$pid" ]; then
      kb=$(awk '/^VmHWM/ {print $2}' "/proc/$pid/status" 2>/dev/null || true)
      [ -n "$kb" ] && [ "$kb" -gt "$hwm" ] && hwm=$kb
    fi
    sleep 0.02
  done
  if ! wait "$launcher"; then
    echo "failed: $(grep -a -m1 'error' "$work/out.txt" | tr -d '\r')" >&2
    echo "failed 0"
    return
  fi
  end=$(date +%s.%N)
  # The host's own work a frame, as it reports it (an earlier build does not).
  grep -a -o 'a frame: .*' "$work/out.txt" | tr -d '\r' >"$work/work-$(basename "$exe").txt" || true
  echo "$(echo "$end - $start" | bc -l) $((hwm / 1024))"
}

measure_ffmpeg() {
  local start end kb
  start=$(date +%s.%N)
  kb=$( { /usr/bin/time -f '%M' ffmpeg -v error -y "$@" 2>&1 >/dev/null | grep -v 'cannot be written'; } | tail -n1)
  end=$(date +%s.%N)
  echo "$(echo "$end - $start" | bc -l) $((kb / 1024))"
}

median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

figures="[0]split=3[a0][a1][a2];[1]split=3[b0][b1][b2];[a0][b0]blend=all_mode=grainextract[out];[a1][b1]psnr[p];[p]nullsink;[a2][b2]ssim[s];[s]nullsink"
# job NAME: the host's arguments (HOST, DUO and CHROMA stand for the build's files) | ffmpeg's.
jobs=(
  "compare I420|compare A-i420 B-i420 -o OUT --dll DUO|-i A-i420 -i B-i420 -filter_complex [0][1]blend=all_mode=grainextract -c:v rawvideo OUT"
  "compare RGB24|compare A-rgb24 B-rgb24 -o OUT --dll DUO|-i A-rgb24 -i B-rgb24 -filter_complex [0][1]blend=all_mode=grainextract,format=bgr24 -c:v rawvideo OUT"
  "convert RGB24 to I420|convert A-rgb24 -o OUT --to i420 --dll CHROMA|-i A-rgb24 -pix_fmt yuv420p -c:v rawvideo OUT"
  # The whole of the host's compare job: ffmpeg measures PSNR and SSIM of the same pairs too.
  "compare I420, figures|compare A-i420 B-i420 -o OUT --dll DUO|-i A-i420 -i B-i420 -filter_complex $figures -map [out] -c:v rawvideo OUT"
  "compare RGB24, figures|compare A-rgb24 B-rgb24 -o OUT --dll DUO|-i A-rgb24 -i B-rgb24 -filter_complex ${figures/grainextract/grainextract,format=bgr24} -map [out] -c:v rawvideo OUT"
)
expand() {
  local duo=$1 chroma=$2 text=$3 out=$4
  text=${text//A-i420/$(win "$work/a-i420.avi")}
  text=${text//B-i420/$(win "$work/b-i420.avi")}
  text=${text//A-rgb24/$(win "$work/a-rgb24.avi")}
  text=${text//B-rgb24/$(win "$work/b-rgb24.avi")}
  text=${text//OUT/$(win "$out")}
  text=${text//DUO/$(win "$duo")}
  text=${text//CHROMA/$(win "$chroma")}
  echo "$text"
}
unix() { local t=$1; t=${t//Z:\//\/}; echo "$t"; }

hosts=("now|$host|$duoscope|$chromafold")
if [ -n "$before" ]; then
  mkdir -p "$work/before"
  cp "$before/nzhost.exe" "$work/before/nzhost-before.exe"
  cp "$before/Duoscope.dll" "$before/Chromafold.dll" "$work/before/"
  hosts+=("before|$work/before/nzhost-before.exe|$work/before/Duoscope.dll|$work/before/Chromafold.dll")
fi

for size in "${sizes[@]}"; do
  make_clips "$size"
  echo "== $size"
  printf '%-22s %-7s %10s %8s %10s %8s %8s %8s\n' job host "nzhost s" "MB" "ffmpeg s" "MB" "time x" "memory x"
  for job in "${jobs[@]}"; do
    IFS='|' read -r name hostArgs ffArgs <<<"$job"
    declare -A times=() mems=() failed=()
    sides=("${hosts[@]}")
    [ "$have_ffmpeg" = 1 ] && sides+=(ffmpeg)
    for ((r = 0; r < runs; r++)); do
      # Interleaved, and each run begun by another side, so that the machine's load and the
      # first run's cold start fall on every side alike.
      for ((k = 0; k < ${#sides[@]}; k++)); do
        h=${sides[$(((k + r) % ${#sides[@]}))]}
        if [ "$h" = ffmpeg ]; then
          # shellcheck disable=SC2046
          read -r t m < <(measure_ffmpeg $(unix "$(expand "" "" "$ffArgs" "$outdir/out-ffmpeg.avi")"))
          times[ffmpeg]+="$t "
          [ "$m" -gt "${mems[ffmpeg]:-0}" ] && mems[ffmpeg]=$m
          rm -f "$outdir/out-ffmpeg.avi"
          continue
        fi
        IFS='|' read -r label exe duo chroma <<<"$h"
        # shellcheck disable=SC2046
        read -r t m < <(measure_wine "$exe" $(expand "$duo" "$chroma" "$hostArgs" "$outdir/out-$label.avi"))
        [ "$t" = failed ] && failed[$label]=1
        times[$label]+="$t "
        [ "$m" -gt "${mems[$label]:-0}" ] && mems[$label]=$m
        rm -f "$outdir/out-$label.avi"
      done
    done
    ft=$(echo "${times[ffmpeg]:-}" | tr ' ' '\n' | grep . | median || true)
    for h in "${hosts[@]}"; do
      IFS='|' read -r label exe duo chroma <<<"$h"
      ht=$(echo "${times[$label]}" | tr ' ' '\n' | grep . | median)
      if [ -n "${failed[$label]:-}" ]; then
        printf '%-22s %-7s %10s %8s %10.2f %8d %8s %8s\n' "$name" "$label" failed - "${ft:-0}" "${mems[ffmpeg]:-0}" - -
      elif [ -n "$ft" ]; then
        printf '%-22s %-7s %10.2f %8d %10.2f %8d %8.2f %8.2f\n' "$name" "$label" "$ht" "${mems[$label]:-0}" "$ft" \
          "${mems[ffmpeg]}" "$(echo "$ht / $ft" | bc -l)" "$(echo "${mems[$label]:-0} / ${mems[ffmpeg]:-1}" | bc -l)"
        [ -s "$work/work-$(basename "$exe").txt" ] &&
          printf '%-22s %-7s   nzhost %s; ffmpeg all its work %.2f ms\n' "" "" "$(cat "$work/work-$(basename "$exe").txt")" \
            "$(echo "$ft * 1000 / $frames" | bc -l)"
      else
        printf "%-22s %-7s %10.2f %8d %10s %8s %8s %8s\n" "$name" "$label" "$ht" "${mems[$label]:-0}" - - - -
      fi
    done
    unset times mems failed
  done
done
echo
echo "median of $runs runs each, interleaved, each run begun by another side; wall time includes starting"
echo "the process (Wine for nzhost); memory is the peak resident set of the process. Ratios above 1 mean"
echo "nzhost took more. The host's own work a frame is its threads' time reading, writing and measuring"
echo "(the filters' time is not in it); ffmpeg's is its wall time a frame."
