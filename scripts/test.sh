#!/usr/bin/env bash
# The project's test command: installs what is missing, builds every preset, runs every test.
# Windows tests run under Wine in a private prefix (build/wineprefix) with a display from Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

./scripts/install-deps.sh

mkdir -p build
for preset in win64 win32 native bench fuzz64 fuzz32; do
  echo "== build $preset"
  log=build/$preset.log
  if ! { cmake --preset "$preset" && cmake --build "build/$preset"; } >"$log" 2>&1; then
    tail -n 80 "$log"; echo "build of $preset failed (full log: $log)"; exit 1
  fi
done

export WINEPREFIX=$root/build/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
xvfb_pid=""
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT

# A display for the dialog tests, given to every Wine process of the run.
dfile=build/xvfb.display
: >"$dfile"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$dfile" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$dfile" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$dfile")"

status=0
passed=0 failed=0
# fuzz64 and fuzz32 run their regression inputs, then fuzz each target for 30 s.
for preset in win64 win32 native fuzz64 fuzz32; do
  echo "== test $preset"
  log=build/$preset-test.log
  (cd "build/$preset" && ctest --output-on-failure -j "$(nproc)") 2>&1 | tee "$log" || status=1
  # ctest's "N% tests passed, M tests failed out of T"; a preset that gives none counts as one failure.
  if counts=$(grep -Eo '[0-9]+ tests failed out of [0-9]+' "$log" | tail -n1) && [ -n "$counts" ]; then
    read -r bad _ _ _ _ all <<<"$counts"
    passed=$((passed + all - bad)) failed=$((failed + bad))
  else
    failed=$((failed + 1)) status=1
  fi
done
echo "$passed passed, $failed failed"
exit $status
