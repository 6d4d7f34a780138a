#!/usr/bin/env bash
# Builds and runs every benchmark against the local services. Services this script
# started are stopped again, whether the benchmarks pass or not. Fails when a
# benchmark fails or when the build folder holds none.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-build}
case "$build_dir" in
  /*) ;;
  *) build_dir=$root/$build_dir ;;
esac

shopt -s nullglob
benches=("$build_dir"/bench/*_bench)
if [ "${#benches[@]}" -eq 0 ]; then
  echo "bench: no benchmark in $build_dir/bench (built with KORVANE_BUILD_BENCHMARKS=OFF?)" >&2
  exit 1
fi

# The status is read whole before it is matched, as in test.sh.
was_running=0
status=$("$root/scripts/services.sh" status || true)
case "$status" in
  *'postgres: running'*) was_running=1 ;;
esac
stop_services() {
  if [ "$was_running" -eq 0 ]; then
    "$root/scripts/services.sh" stop >/dev/null || true
  fi
}
trap stop_services EXIT

"$root/scripts/services.sh" start || exit 1
services_env=$("$root/scripts/services.sh" env) || exit 1
eval "$services_env"
failed=0
for bench in "${benches[@]}"; do
  echo "== $(basename "$bench")"
  "$bench" --benchmark_counters_tabular=true || failed=1
done
exit "$failed"
