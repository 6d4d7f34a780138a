#!/usr/bin/env bash
# The main job on the local services. Until the server program exists it starts
# the services, brings the development database up to date with the migrations and
# tells how to reach them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-build}

"$root/scripts/services.sh" start
eval "$("$root/scripts/services.sh" env)"

case "$build_dir" in
  /*) ;;
  *) build_dir=$root/$build_dir ;;
esac
# Given as a whole connection string, so that a DATABASE_URL in the caller's
# environment cannot point the run at another database.
"$build_dir/cmd/migrate/migrate" -dir "$root/migrations" \
  -database-url "host=127.0.0.1 port=$KORVANE_PG_PORT user=$KORVANE_PG_USER dbname=korvane sslmode=disable"

cat <<INFO

Local services are up:
  PostgreSQL + PostGIS  psql -h 127.0.0.1 -p $KORVANE_PG_PORT -U postgres -d korvane
  Redis                 redis-cli -h 127.0.0.1 -p $KORVANE_REDIS_PORT (password in KORVANE_REDIS_PASSWORD)
Stop them with: make services-stop
INFO
