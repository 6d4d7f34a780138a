#!/usr/bin/env bash
# Runs every test against the local services. Services this script started are
# stopped again, whether the tests pass or not; the exit status is ctest's.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-build}
jobs=${2:-$(nproc)}
case "$build_dir" in
  /*) ;;
  *) build_dir=$root/$build_dir ;;
esac

was_running=0
if "$root/scripts/services.sh" status | grep -q 'postgres: running'; then
  was_running=1
fi
stop_services() {
  if [ "$was_running" -eq 0 ]; then
    "$root/scripts/services.sh" stop >/dev/null || true
  fi
}
trap stop_services EXIT

"$root/scripts/services.sh" start || exit 1
eval "$("$root/scripts/services.sh" env)"
cd "$build_dir" || exit 1
ctest --output-on-failure -j "$jobs"
