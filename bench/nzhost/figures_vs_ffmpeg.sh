#!/usr/bin/env bash
# nzhost's PSNR and SSIM beside ffmpeg's psnr and ssim filters on the same pairs of clips: a check
# against an outside reference, not a test (it needs ffmpeg, which nothing else here does). The
# pairs: I420 at 25 against 30 fps, 642-wide I420, YUY2, and top-down RGB24 (SSIM of the BT.601
# luma nzhost uses, made in ffmpeg with geq). Prints, per pair, the largest difference over the
# frames (ffmpeg's per-frame PSNR has 2 decimals, its SSIM 6) and of the whole run (6 decimals).
# ffmpeg pairs frames by time as nzhost does and stops with the first clip (shortest=1).
#
# Usage: bench/nzhost/figures_vs_ffmpeg.sh [--arch win64|win32] [--keep]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
arch=win64 keep=0
while [ $# -gt 0 ]; do
  case $1 in
    --arch) arch=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "usage: $0 [--arch win64|win32] [--keep]" >&2; exit 1 ;;
  esac
done
command -v ffmpeg >/dev/null || { echo "ffmpeg is not installed: nothing to check against" >&2; exit 1; }
build=$root/build/$arch
host=$build/tools/nzhost.exe
duoscope=$build/compare/Duoscope.dll
[ -f "$host" ] && [ -f "$duoscope" ] || { echo "build the $arch preset first" >&2; exit 1; }
export WINEPREFIX=$root/build/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
work=$root/build/figures-check
mkdir -p "$work"
cleanup() { [ "$keep" = 1 ] || rm -rf "$work"; }
trap cleanup EXIT
win() { printf 'Z:%s' "$1"; }
ff() { ffmpeg -v error -y "$@" 2>&1 | grep -v 'cannot be written' || true; }

# BT.601 luma in 16-bit fixed point, as nzhost computes it for RGB.
luma="floor((19595*r(X,Y)+38470*g(X,Y)+7471*b(X,Y)+32768)/65536)"
make_pair() {  # name size fmt rateA rateB filterB
  local name=$1 size=$2 fmt=$3 ra=$4 rb=$5 fb=$6
  ff -f lavfi -i "testsrc2=size=$size:rate=$ra" -frames:v 50 -pix_fmt "$fmt" -c:v rawvideo "$work/$name-a.avi"
  ff -f lavfi -i "testsrc2=size=$size:rate=$rb" -frames:v 60 -vf "$fb" -pix_fmt "$fmt" -c:v rawvideo "$work/$name-b.avi"
}
make_pair i420-rates 320x240 yuv420p 25 30 "null"
make_pair i420-642 642x360 yuv420p 25 25 "noise=alls=12:allf=t"
make_pair yuy2 320x240 yuyv422 25 25 "noise=alls=12:allf=t,hue=h=20"
make_pair rgb24 320x240 bgr24 25 25 "noise=alls=12:allf=t,hue=h=20"

printf '%-11s %6s  %-28s %-12s  %-22s %-12s\n' pair frames "PSNR: frames (planes)" "whole run" "SSIM: frames" "whole run"
for name in i420-rates i420-642 yuy2 rgb24; do
  a=$work/$name-a.avi b=$work/$name-b.avi
  "$root/cmake/wine-run.sh" "$WINEPREFIX" "$host" compare "$(win "$a")" "$(win "$b")" -o "$(win "$work/$name-d.avi")" \
    --csv "$(win "$work/$name.csv")" --overall-csv "$(win "$work/$name-overall.csv")" --dll "$(win "$duoscope")" \
    >"$work/$name.out" 2>&1
  if [ "$name" = rgb24 ]; then
    planes="r g b"
    geq="format=gbrp,geq=r='$luma':g='$luma':b='$luma':interpolation=nearest,extractplanes=r"
    ssimIn="[0]$geq[a];[1]$geq[b];[a][b]"
    ssimKey=All
  else
    planes="y u v"
    ssimIn="[0][1]"
    ssimKey=Y
  fi
  psnrLog=$(ffmpeg -i "$a" -i "$b" -lavfi "[0][1]psnr=shortest=1:stats_file=$work/$name.psnr" -f null - 2>&1 | grep 'PSNR ' | tail -n1)
  ssimLog=$(ffmpeg -i "$a" -i "$b" -lavfi "${ssimIn}ssim=shortest=1:stats_file=$work/$name.ssim" -f null - 2>&1 | grep 'SSIM ' | tail -n1)
  # Per frame: ours from the CSV (psnr columns 5-7, ssim 9), ffmpeg's from the stats files.
  frameCheck=$(awk -v planes="$planes" -v key="$ssimKey" -F, '
    FILENAME ~ /csv$/ { if (FNR > 1) { n++; for (p = 0; p < 3; p++) ours[n, p] = $(5 + p); oss[n] = $9 } next }
    FILENAME ~ /psnr$/ { m++; for (i = 1; i <= NF; i++) { split($i, kv, ":"); v[kv[1]] = kv[2] }
                          split(planes, pl, " "); for (p = 0; p < 3; p++) ff[m, p] = v["psnr_" pl[p + 1]]; next }
    FILENAME ~ /ssim$/ { s++; for (i = 1; i <= NF; i++) { split($i, kv, ":"); if (kv[1] == key) fss[s] = kv[2] } }
    END {
      for (k = 1; k <= n && k <= m; k++)
        for (p = 0; p < 3; p++)
          if (ours[k, p] != "inf" || ff[k, p] != "inf") { d = ours[k, p] - ff[k, p]; if (d < 0) d = -d; if (d > dp) dp = d }
      for (k = 1; k <= n && k <= s; k++) { d = oss[k] - fss[k]; if (d < 0) d = -d; if (d > ds) ds = d }
      printf "%d %.4f %.7f\n", (n < m ? n : m), dp, ds
    }' FS='[, ]' "$work/$name.csv" FS=' ' "$work/$name.psnr" FS=' ' "$work/$name.ssim")
  read -r frames dPsnr dSsim <<<"$frameCheck"
  # Whole run: ours from the overall CSV's row, ffmpeg's from its summary line.
  read -r oA oB oC oS < <(awk -F, 'FNR == 2 { print $5, $6, $7, $9 }' "$work/$name-overall.csv")
  i=0 wp=0
  for p in $planes; do
    f=$(sed -n "s/.* $p:\([0-9.inf]*\).*/\1/p" <<<"$psnrLog")
    o=$([ $i = 0 ] && echo "$oA" || { [ $i = 1 ] && echo "$oB" || echo "$oC"; })
    d=$(awk -v a="$o" -v b="$f" 'BEGIN { d = a - b; if (d < 0) d = -d; print d }')
    wp=$(awk -v a="$wp" -v b="$d" 'BEGIN { print (b > a ? b : a) }')
    i=$((i + 1))
  done
  fs=$(sed -n "s/.* $ssimKey:\([0-9.]*\).*/\1/p" <<<"$ssimLog")
  ws=$(awk -v a="$oS" -v b="$fs" 'BEGIN { d = a - b; if (d < 0) d = -d; printf "%.7f", d }')
  printf '%-11s %6s  %-28s %-12s  %-22s %-12s\n' "$name" "$frames" "max |d| $dPsnr dB" "$(printf '%.6f dB' "$wp")" \
    "max |d| $dSsim" "$ws"
done
