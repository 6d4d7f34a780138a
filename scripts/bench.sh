#!/usr/bin/env bash
# Builds and runs every benchmark against the local services.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-build}
"$root/scripts/services.sh" start
eval "$("$root/scripts/services.sh" env)"
shopt -s nullglob
for bench in "$root/$build_dir"/bench/*_bench; do
  echo "== $(basename "$bench")"
  "$bench" --benchmark_counters_tabular=true
done
