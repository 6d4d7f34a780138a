#!/usr/bin/env bash
# Private PostgreSQL 15 + PostGIS cluster and Redis server for development and tests.
#
#   scripts/services.sh start|stop|status|env
#
# Both listen on 127.0.0.1 only, on fixed non-default ports, with their data under
# .local/ in the checkout (ignored by git). Settings, all overridable by environment:
#   KORVANE_PG_PORT (55432)  KORVANE_REDIS_PORT (56379)  KORVANE_REDIS_PASSWORD (korvane-dev)
#   KORVANE_LOCAL_DIR (<checkout>/.local)
# Once they run, the running services are the truth: "status" and "env" print the
# port PostgreSQL took (from its postmaster.pid) and Redis's port and password (from
# the redis.conf it was started with), whatever the shell says now. A setting that
# asks for other values than the running ones is refused, by every command but
# "stop": stop the services first, or unset the setting.
# Run by root, PostgreSQL runs as the postgres user, which must be able to reach its
# data folder. When the checkout lies in a folder postgres cannot enter (a clone in
# /root, say), the cluster is kept in postgres's home folder instead, in
# korvane-<hash of the local folder's path>/, one per checkout; "status" tells where.
# The cluster trusts loopback connections for its superuser "postgres"; it is a
# development instance and never listens beyond 127.0.0.1.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
local_dir=${KORVANE_LOCAL_DIR:-$root/.local}
case "$local_dir" in
  /*) ;;
  *) local_dir=$PWD/$local_dir ;;
esac
pg_port=${KORVANE_PG_PORT:-55432}
redis_port=${KORVANE_REDIS_PORT:-56379}
redis_password=${KORVANE_REDIS_PASSWORD:-korvane-dev}
redis_dir=$local_dir/redis
redis_conf=$redis_dir/redis.conf
pg_bin=/usr/lib/postgresql/15/bin

die() { echo "services: $*" >&2; exit 1; }

# initdb and postgres refuse to run as root: run them as the postgres user then, from
# a folder it may enter (the caller's may be closed to it).
as_pg() {
  if [ "$(id -u)" -eq 0 ]; then
    (cd / && runuser -u postgres -- "$@")
  else
    "$@"
  fi
}

# Where the cluster lives: in the local folder when postgres can reach it. The local
# folder itself is made searchable on start, so what counts is its nearest existing
# parent.
pg_dir=$local_dir
if [ "$(id -u)" -eq 0 ]; then
  parent=$(dirname "$local_dir")
  while [ ! -d "$parent" ]; do parent=$(dirname "$parent"); done
  if ! as_pg test -x "$parent"; then
    pg_home=$(getent passwd postgres | cut -d: -f6)
    [ -n "$pg_home" ] || die "the postgres user has no home folder for the cluster"
    pg_dir=$pg_home/korvane-$(printf '%s' "$local_dir" | sha256sum | cut -c1-16)
  fi
fi
pg_data=$pg_dir/pgdata
pg_log=$pg_dir/postgres.log

port_taken() {
  # True when something already listens on 127.0.0.1:$1.
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

pg_running() { [ -f "$pg_data/postmaster.pid" ] && as_pg "$pg_bin/pg_ctl" -D "$pg_data" status >/dev/null 2>&1; }

redis_running() {
  [ -f "$redis_dir/redis.pid" ] && kill -0 "$(cat "$redis_dir/redis.pid")" 2>/dev/null
}

# The port of the running cluster: the fourth line of its postmaster.pid.
running_pg_port() { sed -n 4p "$pg_data/postmaster.pid" 2>/dev/null; }

# A setting of the running Redis, as written in the file it was started with. A
# Redis started before that file was kept has none; then the shell's values stand.
redis_conf_value() {
  [ -f "$redis_conf" ] || return 0
  sed -n "s/^$1 \"\{0,1\}\([^\"]*\)\"\{0,1\}\$/\1/p" "$redis_conf" | head -n 1
}

# Takes the running services' values over the asked ones, and refuses the ones a
# setting asked for that differ from them. Refusals are printed and counted; the
# values printed after them are the running ones.
mismatches=0
refuse() { echo "services: $*" >&2; mismatches=$((mismatches + 1)); }
adopt_running() {
  local running
  if pg_running; then
    running=$(running_pg_port)
    if [ -n "$running" ] && [ "$running" != "$pg_port" ]; then
      [ -n "${KORVANE_PG_PORT:-}" ] &&
        refuse "postgres already runs on $running, not $KORVANE_PG_PORT; stop it first or unset KORVANE_PG_PORT"
      pg_port=$running
    fi
  fi
  if redis_running; then
    running=$(redis_conf_value port)
    if [ -n "$running" ] && [ "$running" != "$redis_port" ]; then
      [ -n "${KORVANE_REDIS_PORT:-}" ] &&
        refuse "redis already runs on $running, not $KORVANE_REDIS_PORT; stop it first or unset KORVANE_REDIS_PORT"
      redis_port=$running
    fi
    if [ -f "$redis_conf" ]; then
      running=$(redis_conf_value requirepass)
      if [ "$running" != "$redis_password" ]; then
        [ -n "${KORVANE_REDIS_PASSWORD:-}" ] &&
          refuse "redis already runs with another password than KORVANE_REDIS_PASSWORD; stop it first or unset KORVANE_REDIS_PASSWORD"
        redis_password=$running
      fi
    fi
  fi
}

start_pg() {
  if pg_running; then
    echo "postgres: already running on 127.0.0.1:$pg_port"
    return
  fi
  [ -x "$pg_bin/initdb" ] || die "PostgreSQL 15 is not installed (run scripts/bootstrap.sh)"
  port_taken "$pg_port" && die "port $pg_port is taken; set KORVANE_PG_PORT to a free port"
  mkdir -p "$pg_dir"
  if [ "$(id -u)" -eq 0 ]; then
    # Every parent of the data folder must be searchable by postgres.
    chmod o+x "$pg_dir"
    [ "$pg_dir" = "$local_dir" ] || chown postgres:postgres "$pg_dir"
  fi
  if [ ! -f "$pg_data/PG_VERSION" ]; then
    mkdir -p "$pg_data"
    [ "$(id -u)" -eq 0 ] && chown postgres:postgres "$pg_data"
    chmod 700 "$pg_data"
    as_pg "$pg_bin/initdb" --no-sync -D "$pg_data" -U postgres --auth=trust \
      -E UTF8 --locale=C.UTF-8 >"$pg_dir/initdb.log" 2>&1 ||
      die "initdb failed, see $pg_dir/initdb.log"
    cat >>"$pg_data/postgresql.conf" <<CONF
listen_addresses = '127.0.0.1'
unix_socket_directories = ''
max_connections = 300
shared_buffers = 256MB
fsync = off
synchronous_commit = off
full_page_writes = off
CONF
  fi
  touch "$pg_log"
  [ "$(id -u)" -eq 0 ] && chown postgres:postgres "$pg_log"
  as_pg "$pg_bin/pg_ctl" -D "$pg_data" -l "$pg_log" -o "-p $pg_port" -w -t 60 start >/dev/null ||
    die "postgres did not start, see $pg_log"
  # The development database the programs use by default, with PostGIS.
  if ! "$pg_bin/psql" -h 127.0.0.1 -p "$pg_port" -U postgres -Atc \
      "SELECT 1 FROM pg_database WHERE datname = 'korvane'" | grep -q 1; then
    "$pg_bin/psql" -h 127.0.0.1 -p "$pg_port" -U postgres -q -c "CREATE DATABASE korvane"
  fi
  PGOPTIONS="-c client_min_messages=warning" "$pg_bin/psql" -h 127.0.0.1 -p "$pg_port" -U postgres -d korvane -q \
    -c "CREATE EXTENSION IF NOT EXISTS postgis" >/dev/null
  echo "postgres: running on 127.0.0.1:$pg_port (data in $pg_data)"
}

start_redis() {
  if redis_running; then
    echo "redis: already running on 127.0.0.1:$redis_port"
    return
  fi
  command -v redis-server >/dev/null || die "redis-server is not installed (run scripts/bootstrap.sh)"
  port_taken "$redis_port" && die "port $redis_port is taken; set KORVANE_REDIS_PORT to a free port"
  mkdir -p "$redis_dir"
  # The password goes in a file only the owner reads, so that it never shows in the
  # process list; the file also tells later runs what this Redis was started with.
  (
    umask 077
    printf 'bind 127.0.0.1\nport %s\ndir %s\ndaemonize yes\npidfile %s\nlogfile %s\nsave ""\nappendonly no\nrequirepass "%s"\n' \
      "$redis_port" "$redis_dir" "$redis_dir/redis.pid" "$redis_dir/redis.log" "$redis_password" >"$redis_conf"
  )
  redis-server "$redis_conf" >/dev/null 2>&1 || die "redis did not start, see $redis_dir/redis.log"
  for _ in $(seq 1 100); do
    port_taken "$redis_port" && break
    sleep 0.05
  done
  port_taken "$redis_port" || die "redis did not start listening, see $redis_dir/redis.log"
  echo "redis: running on 127.0.0.1:$redis_port (data in $redis_dir)"
}

stop_pg() {
  if pg_running; then
    as_pg "$pg_bin/pg_ctl" -D "$pg_data" -m fast -w stop >/dev/null
    echo "postgres: stopped"
  else
    echo "postgres: not running"
  fi
}

stop_redis() {
  if redis_running; then
    local pid
    pid=$(cat "$redis_dir/redis.pid")
    kill "$pid"
    for _ in $(seq 1 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    echo "redis: stopped"
  else
    echo "redis: not running"
  fi
}

print_env() {
  cat <<ENV
export KORVANE_PG_HOST=127.0.0.1
export KORVANE_PG_PORT=$pg_port
export KORVANE_PG_USER=postgres
export KORVANE_REDIS_PORT=$redis_port
export KORVANE_REDIS_PASSWORD=$redis_password
ENV
}

case "${1:-}" in
  start | status | env) adopt_running ;;
esac
case "${1:-}" in
  start)
    [ "$mismatches" -eq 0 ] || exit 1
    start_pg
    start_redis
    ;;
  stop) stop_redis; stop_pg ;;
  status)
    if pg_running; then echo "postgres: running on 127.0.0.1:$pg_port"; else echo "postgres: stopped"; fi
    echo "postgres: data in $pg_data"
    if redis_running; then echo "redis: running on 127.0.0.1:$redis_port"; else echo "redis: stopped"; fi
    [ "$mismatches" -eq 0 ] || exit 1
    ;;
  env)
    # Nothing to evaluate when refused: a caller's eval must not go on with
    # values other than the ones it asked for.
    [ "$mismatches" -eq 0 ] || exit 1
    print_env
    ;;
  *) echo "usage: $0 start|stop|status|env" >&2; exit 2 ;;
esac
