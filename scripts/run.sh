#!/usr/bin/env bash
# The main job on the local services: starts the services, brings the development
# database up to date with the migrations and runs the `middleware` server on them
# in development mode until Ctrl-C. Settings already in the environment win over the
# local defaults.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-build}

"$root/scripts/services.sh" start
services_env=$("$root/scripts/services.sh" env)
eval "$services_env"

case "$build_dir" in
  /*) ;;
  *) build_dir=$root/$build_dir ;;
esac

# A fresh random secret of 32 hex digits.
random_secret() { od -An -N16 -tx1 /dev/urandom | tr -d ' \n'; }

# Local development: no TLS to the database, and no supplier here: CESAR2 and Telia
# are on but point at a closed local port, so /health/backends shows both unhealthy
# while everything that needs only the database answers. API keys are on, with a
# development key made for this run unless API_KEYS is given; the Telia webhook
# wants its own credential the same way.
export DEVELOPMENT_MODE=${DEVELOPMENT_MODE:-true}
export DB_HOST=${DB_HOST:-127.0.0.1} DB_PORT=${DB_PORT:-$KORVANE_PG_PORT} DB_USER=${DB_USER:-$KORVANE_PG_USER}
export DB_NAME=${DB_NAME:-korvane} DB_SSLMODE=${DB_SSLMODE:-disable}

# migrate reads the same DB_ settings as the server, so both work on one database;
# a DATABASE_URL in the caller's environment would win over them in migrate alone.
echo "Database: $DB_NAME on $DB_HOST:$DB_PORT as $DB_USER (DB_NAME, DB_HOST, DB_PORT, DB_USER)"
env -u DATABASE_URL "$build_dir/cmd/migrate/migrate" -dir "$root/migrations"

export REDIS_HOST=${REDIS_HOST:-127.0.0.1} REDIS_PORT=${REDIS_PORT:-$KORVANE_REDIS_PORT}
export REDIS_PASSWORD=${REDIS_PASSWORD:-$KORVANE_REDIS_PASSWORD}
unreachable=http://127.0.0.1:9
export CESAR2_BASE_URL=${CESAR2_BASE_URL:-$unreachable} CESAR2_USERNAME=${CESAR2_USERNAME:-local}
export CESAR2_PASSWORD=${CESAR2_PASSWORD:-local}
export TELIA_ENABLED=${TELIA_ENABLED:-true}
export TELIA_BASE_URL=${TELIA_BASE_URL:-$unreachable} TELIA_TOKEN_URL=${TELIA_TOKEN_URL:-$unreachable/token}
export TELIA_CLIENT_ID=${TELIA_CLIENT_ID:-local} TELIA_CLIENT_SECRET=${TELIA_CLIENT_SECRET:-local}
# Only secrets made here are shown; given ones stay unprinted.
webhook_note="from TELIA_WEBHOOK_TOKEN"
if [ -z "${TELIA_WEBHOOK_TOKEN:-}" ]; then
  export TELIA_WEBHOOK_TOKEN=$(random_secret)
  webhook_note=$TELIA_WEBHOOK_TOKEN
fi
export API_AUTH_ENABLED=${API_AUTH_ENABLED:-true}
dev_key='<a key from API_KEYS>'
key_note="from API_KEYS"
if [ -z "${API_KEYS:-}" ]; then
  dev_key=dev-$(random_secret)
  key_note=$dev_key
  export API_KEYS="$dev_key:development"
fi
port=${PORT:-8080}
# The development server allows every origin and loopback callbacks and prints its
# key: it answers on loopback only, unless the caller sets an address (an empty
# LISTEN_ADDRESS is every address).
export LISTEN_ADDRESS=${LISTEN_ADDRESS-127.0.0.1}

cat <<INFO

Local services are up:
  PostgreSQL + PostGIS  psql -h 127.0.0.1 -p $KORVANE_PG_PORT -U postgres -d korvane
  Server's database     $DB_NAME on $DB_HOST:$DB_PORT (migrated above)
  Redis                 redis-cli -h 127.0.0.1 -p $KORVANE_REDIS_PORT (password in KORVANE_REDIS_PASSWORD)
Stop them with: make services-stop

Starting middleware on ${LISTEN_ADDRESS:-every address}, port $port, in development mode; Ctrl-C stops it.
  Development API key:  $key_note
  Telia webhook token:  $webhook_note
  Open routes:          curl localhost:$port/health   curl localhost:$port/health/backends
  A sample request:
    curl -H 'X-API-Key: $dev_key' -H 'Content-Type: application/json' \\
      -d '{"queries":[{"type":"point","lat":59.3293,"lon":18.0686,"ref":"stockholm"}]}' \\
      localhost:$port/api/v1/pricing/availability

INFO

exec "$build_dir/cmd/middleware/middleware"
