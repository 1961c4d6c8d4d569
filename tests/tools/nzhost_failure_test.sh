#!/usr/bin/env bash
# nzhost compare while an input shrinks under it, and on Ctrl+C: the error names the input that
# failed (its file, frame and code), never the other one that the stop cuts short; the existing
# output file stays as it was and no temporary file is left; --keep-partial keeps a valid clip of
# the frames written under a name of its own.
# Usage: nzhost_failure_test.sh WINE_RUN PREFIX NZHOST DUOSCOPE
set -eu
run=$1 prefix=$2 host=$3 duoscope=$4
work=$(mktemp -d "$PWD/failure.XXXXXX")
trap 'rm -rf "$work"' EXIT
nz() { "$run" "$prefix" "$host" "$@" </dev/null; }

nz make-clips "$work" --size 320x240 --frames 400 >/dev/null
cp "$work/clip-a.avi" "$work/a.avi"
cp "$work/clip-b.avi" "$work/b.avi"
size=$(stat -c %s "$work/clip-a.avi")
fail=0

# Starts a compare of $work/t-a.avi and $work/t-b.avi into $work/diff.avi in the background and
# waits until its outputs exist (the inputs are open then): $pid, $out, $err.
start() {
  out=$work/out.txt err=$work/err.txt
  nz compare "$work/t-a.avi" "$work/t-b.avi" -o "$work/diff.avi" --dll "$duoscope" "$@" >"$out" 2>"$err" &
  pid=$!
  for _ in $(seq 20000); do
    compgen -G "$work/.diff.avi.*.tmp" >/dev/null && return 0
    sleep 0.001
  done
  echo "no temporary output appeared"; cat "$err"; return 1
}
# Waits for the compare; passes when it failed with one error line holding $1, left diff.avi as
# it was and no temporary file.
finished() {
  local code=0
  wait "$pid" || code=$?
  local line
  line=$(tr -d '\r' <"$err" | grep -v '^nzhost: kept ' || true)
  if [ "$code" -ne 2 ] || [ "$(echo "$line" | wc -l)" -ne 1 ] || [[ "$line" != *"$1"* ]]; then
    echo "  expected exit 2 and one line with \"$1\"; got exit $code:"; cat "$err"; fail=1
  fi
  [ "$(cat "$work/diff.avi")" = "the clip that was there" ] || { echo "  diff.avi was replaced"; fail=1; }
  if compgen -G "$work/.*.tmp" >/dev/null; then echo "  temporary files are left:" "$work"/.*.tmp; fail=1; fi
}

for n in $(seq 12); do
  # Input A shrinks to a third in ten runs, B in two; the modes take turns.
  syncs=(0 1 -1); sync=${syncs[$((n % 3))]}
  shrink=a; [ "$n" -gt 10 ] && shrink=b
  cp "$work/a.avi" "$work/t-a.avi"; cp "$work/b.avi" "$work/t-b.avi"
  echo "the clip that was there" >"$work/diff.avi"
  start --sync "$sync" || { fail=1; continue; }
  truncate -s $((size / 3)) "$work/t-$shrink.avi"
  finished "nzhost: error: $work/t-$shrink.avi: cannot read frame "
  echo "run $n (--sync $sync, $shrink shrinks): $(tr -d '\r' <"$err" | head -n1)"
done

cp "$work/a.avi" "$work/t-a.avi"; cp "$work/b.avi" "$work/t-b.avi"
echo "the clip that was there" >"$work/diff.avi"
start --keep-partial
truncate -s $((size / 3)) "$work/t-a.avi"
finished "$work/t-a.avi: cannot read frame "
tr -d '\r' <"$err" | grep -q "^nzhost: kept $work/diff.partial.avi: a valid AVI of the .* frames written before the failure" ||
  { echo "  no word of the partial clip:"; cat "$err"; fail=1; }
kept=$(ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 \
  "$work/diff.partial.avi" 2>&1 || true)
echo "--keep-partial: diff.partial.avi holds $kept frames"
[[ "$kept" =~ ^[0-9]+$ ]] && [ "$kept" -gt 0 ] || { echo "  not a readable clip"; fail=1; }

# Ctrl+C: the signal goes to the process Wine runs the host in (its first word is the program's
# path), not to the launcher.
cp "$work/a.avi" "$work/t-a.avi"; cp "$work/b.avi" "$work/t-b.avi"
echo "the clip that was there" >"$work/diff.avi"
start
kill -INT "$(pgrep -f "^[^ ]*nzhost\.exe compare $work/t-a\.avi" | head -n1)"
finished "nzhost: error: interrupted: 0x80004004 (E_ABORT"
exit $fail
