#!/usr/bin/env bash
# Times a cold CI run: .ci/run (make test, then make sanitize) in a fresh clone of one
# commit, on two cores, with the compiler cache off, and prints the wall time of each
# step.
#
#   scripts/ci-time.sh [<commit>]            (default HEAD; uncommitted changes are not in it)
#
# Settings, all overridable by environment:
#   CI_TIME_REPO        the repository to clone (the one this script is in)
#   CI_TIME_CORES       the cores to run on, as taskset takes them (the last two cores)
#   CI_TIME_PG_PORT     PostgreSQL port of the clone's services (55442)
#   CI_TIME_REDIS_PORT  Redis port of the clone's services (56389)
#   CI_TIME_LOG         where the full output of the run goes (<temporary folder>/ci.log,
#                       removed with the clone unless given)
#   CI_TIME_KEEP=1      keep the clone afterwards
#
# The clone's services have ports and a local folder of their own, so the run can share
# the machine with a developer's services and builds. Each step ends when the next one
# shows its first line: the first build when the first tests start their services, its
# tests with ctest's summary, the sanitizer build (configure included) when its tests
# start their services, its tests when the run ends. Starting the services counts as
# part of the tests.
set -euo pipefail

root=${CI_TIME_REPO:-$(cd "$(dirname "$0")/.." && pwd)}
rev=${1:-HEAD}
commit=$(git -C "$root" rev-parse --verify "$rev^{commit}")
ncpu=$(getconf _NPROCESSORS_ONLN)
cores=${CI_TIME_CORES:-$((ncpu - 2)),$((ncpu - 1))}
pg_port=${CI_TIME_PG_PORT:-55442}
redis_port=${CI_TIME_REDIS_PORT:-56389}

tmp=$(mktemp -d "${TMPDIR:-/tmp}/korvane-ci-time.XXXXXX")
# postgres must be able to enter the clone to keep its cluster there.
chmod 755 "$tmp"
src=$tmp/src
log=${CI_TIME_LOG:-$tmp/ci.log}

cleanup() {
  if [ -d "$src" ]; then
    KORVANE_PG_PORT=$pg_port KORVANE_REDIS_PORT=$redis_port KORVANE_LOCAL_DIR=$tmp/local \
      "$src/scripts/services.sh" stop >/dev/null 2>&1 || true
  fi
  if [ "${CI_TIME_KEEP:-0}" = 1 ]; then
    echo "ci-time: clone kept in $src" >&2
  else
    rm -rf "$tmp"
  fi
}
trap cleanup EXIT

git clone -q --no-checkout "$root" "$src"
git -C "$src" checkout -q --detach "$commit"

echo "ci-time: commit $(git -C "$src" log -1 --format='%h %s')"
echo "ci-time: cores $cores ($(taskset -c "$cores" nproc) usable), ccache off, log $log"
# Other work on the machine slows the run down: the load average goes with the figures.
echo "ci-time: started $(date '+%F %T'), load average $(cut -d' ' -f1-3 /proc/loadavg)"

# Every line of the run, stamped with the seconds since its start.
start=$EPOCHREALTIME
set +e
(
  cd "$src"
  unset CCACHE_DIR
  export CCACHE_DISABLE=1 KORVANE_PG_PORT=$pg_port KORVANE_REDIS_PORT=$redis_port \
    KORVANE_LOCAL_DIR=$tmp/local
  exec taskset -c "$cores" bash .ci/run
) 2>&1 | while IFS= read -r line; do
  printf '%s %s\n' "${EPOCHREALTIME}" "$line"
done >"$log"
status=${PIPESTATUS[0]}
set -e
end=$EPOCHREALTIME

# The step boundaries, read from the stamped lines.
marks=$(awk -v start="$start" '
  / postgres: (running|already running) / { if (!b1) b1 = $1; else if (t1 && !b2) b2 = $1 }
  / Total Test time \(real\)/ { if (!t1) t1 = $1; else if (!t2) t2 = $1 }
  END { printf "%s %s %s %s\n", b1 ? b1 : "-", t1 ? t1 : "-", b2 ? b2 : "-", t2 ? t2 : "-" }
' "$log")
read -r build1 tests1 build2 tests2 <<<"$marks"

span() {
  if [ "$1" = - ] || [ "$2" = - ]; then
    echo "-"
  else
    awk -v a="$1" -v b="$2" 'BEGIN { s = b - a; printf "%d s (%d min %02d s)", s, s / 60, s % 60 }'
  fi
}
[ "$tests2" = - ] && [ "$build2" != - ] && tests2=$end

echo "ci-time: ended $(date '+%F %T'), load average $(cut -d' ' -f1-3 /proc/loadavg), exit status $status"
printf '%-22s %s\n' \
  "first build" "$(span "$start" "$build1")" \
  "its tests" "$(span "$build1" "$tests1")" \
  "sanitizer build" "$(span "$tests1" "$build2")" \
  "its tests" "$(span "$build2" "$tests2")" \
  "total" "$(span "$start" "$end")"
if [ "$status" -ne 0 ]; then
  echo "ci-time: the run failed; last lines of the log:" >&2
  tail -n 40 "$log" | cut -d' ' -f2- >&2
fi
exit "$status"
