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

# The status is read whole before it is matched: under pipefail, a grep -q that
# leaves at its first match makes the writer die of SIGPIPE, and the pipeline
# would then read as "not running".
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
cd "$build_dir" || exit 1
# Most test binaries spend their time waiting on the database, a browser or a fake
# peer rather than computing, so twice as many run as there are jobs.
ctest --output-on-failure -j "$((jobs * 2))"
