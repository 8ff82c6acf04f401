#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a bounded time: fuzz.sh BUILD_DIR SECONDS.
# Each target NAME starts from the regression files in fuzz/regressions/NAME (they must all pass) and its
# seed corpus in fuzz/corpus/NAME (or the one that tests/tools write there). Any finding fails the run.
set -euo pipefail
dir=$1; seconds=$2
here=$(cd "$(dirname "$0")/.." && pwd)
for src in "$here"/fuzz/*.cpp; do
  name=$(basename "$src" .cpp)
  bin=$dir/fuzz/$name
  work=$(mktemp -d)
  seeds=()
  [ -d "$here/fuzz/corpus/$name" ] && seeds+=("$here/fuzz/corpus/$name")
  [ -d "$dir/corpus/$name" ] && seeds+=("$dir/corpus/$name")
  if [ -d "$here/fuzz/regressions/$name" ] && [ -n "$(ls "$here/fuzz/regressions/$name")" ]; then
    "$bin" -runs=0 "$here/fuzz/regressions/$name"/*
  fi
  echo "fuzzing $name for ${seconds}s"
  status=0
  "$bin" -max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb=512 -timeout=10 \
    -artifact_prefix="$work/" "$work" "${seeds[@]}" >"$work.log" 2>&1 || status=$?
  tail -n 3 "$work.log"
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$work.log"
    echo "fuzz target $name found a fault; inputs kept in $work (make each a file under fuzz/regressions/$name)"
    ls "$work" | grep -E '^(crash|leak|timeout|oom|slow-unit)-' || true
    exit 1
  fi
  rm -rf "$work" "$work.log"
done
