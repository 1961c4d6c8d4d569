#!/usr/bin/env bash
# Fuzzes one target for a bounded time: run_fuzzer.sh TARGET SECONDS WORKDIR SEEDS REGRESSIONS [DICT].
# New inputs collect in WORKDIR/corpus (kept between runs); an input that crashes, leaks or runs
# longer than 10 s (a loop) stops the run, fails it and is left in WORKDIR/findings: add it to
# REGRESSIONS once fixed.
set -eu
target=$1 seconds=$2 work=$3 seeds=$4 regressions=$5 dict=${6:-}
mkdir -p "$work/corpus" "$work/findings"
args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=32768 -print_final_stats=1
      -artifact_prefix="$work/findings/")
[ -n "$dict" ] && args+=(-dict="$dict")
if ! "$target" "${args[@]}" "$work/corpus" "$seeds" "$regressions"; then
  echo "fuzzing $(basename "$target") found a fault; the input is in $work/findings:"
  ls -l "$work/findings"
  exit 1
fi
