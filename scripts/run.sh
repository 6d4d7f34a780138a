#!/usr/bin/env bash
# The main job on the local services: starts the services, brings the development
# database up to date with the migrations and runs the `middleware` server on them
# until Ctrl-C. Settings already in the environment win over the local defaults.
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
Starting middleware on port ${PORT:-8080} (curl localhost:${PORT:-8080}/health); Ctrl-C stops it.

INFO

# Local development: no TLS to the database, no API keys, and a CESAR2 address that
# answers nothing (there is no supplier here); the Telia backend is off.
export DEVELOPMENT_MODE=${DEVELOPMENT_MODE:-true}
export DB_HOST=${DB_HOST:-127.0.0.1} DB_PORT=${DB_PORT:-$KORVANE_PG_PORT} DB_USER=${DB_USER:-$KORVANE_PG_USER}
export DB_NAME=${DB_NAME:-korvane} DB_SSLMODE=${DB_SSLMODE:-disable}
export REDIS_HOST=${REDIS_HOST:-127.0.0.1} REDIS_PORT=${REDIS_PORT:-$KORVANE_REDIS_PORT}
export REDIS_PASSWORD=${REDIS_PASSWORD:-$KORVANE_REDIS_PASSWORD}
export TELIA_ENABLED=${TELIA_ENABLED:-false}
export CESAR2_BASE_URL=${CESAR2_BASE_URL:-http://127.0.0.1:9} CESAR2_USERNAME=${CESAR2_USERNAME:-local}
export CESAR2_PASSWORD=${CESAR2_PASSWORD:-local}
exec "$build_dir/cmd/middleware/middleware"
