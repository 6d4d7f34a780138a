#!/usr/bin/env bash
# scripts/services.sh keeps to what runs: services started on one pair of ports,
# then asked for another, refuse and name the running ones; asked for nothing, they
# print the running ones. Runs a real PostgreSQL and Redis of its own, on free ports
# the kernel picks, with their data in a scratch folder; stops them at the end.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
services=$repo/scripts/services.sh
scratch=$(mktemp -d)
# PostgreSQL runs as the postgres user when this runs as root: it must reach its data.
chmod 755 "$scratch"
export KORVANE_LOCAL_DIR=$scratch/local
unset KORVANE_PG_PORT KORVANE_REDIS_PORT KORVANE_REDIS_PASSWORD

cleanup() {
  env -u KORVANE_PG_PORT -u KORVANE_REDIS_PORT "$services" stop >/dev/null 2>&1 || true
  rm -rf "$scratch"
}
trap cleanup EXIT

free_ports() {
  python3 -c '
import socket
socks = [socket.socket() for _ in range(4)]
for s in socks: s.bind(("127.0.0.1", 0))
print(" ".join(str(s.getsockname()[1]) for s in socks))'
}
read -r pg redis other_pg other_redis <<<"$(free_ports)"

KORVANE_PG_PORT=$pg KORVANE_REDIS_PORT=$redis KORVANE_REDIS_PASSWORD=first "$services" start >"$scratch/start.out" 2>&1 || {
  echo "FAIL services did not start:"
  cat "$scratch/start.out"
  exit 1
}

failures=0
# check NAME WANT_STATUS WANT_IN_OUTPUT VARIABLES... -- COMMAND
# runs services.sh COMMAND with only the given settings and wants its exit status
# (0 or "fail") and every line of WANT_IN_OUTPUT in its standard output or error.
check() {
  local name=$1 want_status=$2 want=$3
  shift 3
  local settings=()
  while [ "$1" != "--" ]; do settings+=("$1"); shift; done
  shift
  local status=0
  env "${settings[@]}" "$services" "$@" >"$scratch/out" 2>"$scratch/err" || status=$?
  local problem=""
  if [ "$want_status" = 0 ] && [ "$status" -ne 0 ]; then problem="exit status $status, want 0"; fi
  if [ "$want_status" = fail ] && [ "$status" -eq 0 ]; then problem="exit status 0, want a failure"; fi
  # Read whole before matching: under pipefail, a grep -q that leaves at its first
  # match would make a writer die of SIGPIPE and the match read as a miss.
  local printed
  printed=$(cat "$scratch/out" "$scratch/err")
  while IFS= read -r line; do
    [ -n "$line" ] || continue
    case "$printed" in
      *"$line"*) ;;
      *) problem="${problem:+$problem; }no line with '$line'" ;;
    esac
  done <<<"$want"
  if [ -n "$problem" ]; then
    echo "FAIL $name: $problem; it printed:"
    cat "$scratch/out" "$scratch/err"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

refused_pg="postgres already runs on $pg, not $other_pg; stop it first or unset KORVANE_PG_PORT"
refused_redis="redis already runs on $redis, not $other_redis; stop it first or unset KORVANE_REDIS_PORT"
refused_password="redis already runs with another password than KORVANE_REDIS_PASSWORD; stop it first or unset KORVANE_REDIS_PASSWORD"
real_env="export KORVANE_PG_PORT=$pg
export KORVANE_REDIS_PORT=$redis
export KORVANE_REDIS_PASSWORD=first"
real_status="postgres: running on 127.0.0.1:$pg
redis: running on 127.0.0.1:$redis"

check "start asked for another postgres port refuses" fail "$refused_pg" KORVANE_PG_PORT="$other_pg" -- start
check "status asked for another postgres port refuses, shows the running one" fail "$refused_pg
$real_status" KORVANE_PG_PORT="$other_pg" -- status
check "env asked for another postgres port refuses" fail "$refused_pg" KORVANE_PG_PORT="$other_pg" -- env
check "start asked for another redis port refuses" fail "$refused_redis" KORVANE_REDIS_PORT="$other_redis" -- start
check "status asked for another redis port refuses" fail "$refused_redis
$real_status" KORVANE_REDIS_PORT="$other_redis" -- status
check "start asked for another redis password refuses" fail "$refused_password" KORVANE_REDIS_PASSWORD=second -- start
check "env asked for another redis password refuses" fail "$refused_password" KORVANE_REDIS_PASSWORD=second -- env
check "env asked for nothing prints the running values" 0 "$real_env" -- env
check "status asked for nothing prints the running values" 0 "$real_status" -- status
check "start asked for the running values" 0 "postgres: already running on 127.0.0.1:$pg
redis: already running on 127.0.0.1:$redis" KORVANE_PG_PORT="$pg" KORVANE_REDIS_PORT="$redis" KORVANE_REDIS_PASSWORD=first -- start

# Nothing was started on the ports that were refused.
for port in "$other_pg" "$other_redis"; do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    echo "FAIL something listens on the refused port $port"
    failures=$((failures + 1))
  fi
done

[ "$failures" -eq 0 ]
