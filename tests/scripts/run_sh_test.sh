#!/usr/bin/env bash
# scripts/run.sh gives migrate and the server one database, the caller's DB_ settings
# when set, and has the server listen on loopback unless the caller sets an address.
# The script runs from a scratch copy of the repository's scripts folder, with a
# services.sh that reports a cluster on port 41000, and a migrate and a middleware
# that record what they were given.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

mkdir -p "$scratch/scripts" "$scratch/build/cmd/migrate" "$scratch/build/cmd/middleware"
cp "$repo/scripts/run.sh" "$scratch/scripts/run.sh"
cat >"$scratch/scripts/services.sh" <<'FAKE'
#!/usr/bin/env bash
case "$1" in
  env) printf 'export KORVANE_PG_HOST=127.0.0.1\nexport KORVANE_PG_PORT=41000\nexport KORVANE_PG_USER=postgres\nexport KORVANE_REDIS_PORT=41001\nexport KORVANE_REDIS_PASSWORD=pw\n' ;;
esac
FAKE
# migrate's database: -database-url, else DATABASE_URL, else the DB_ settings.
cat >"$scratch/build/cmd/migrate/migrate" <<FAKE
#!/usr/bin/env bash
url=""
while [ \$# -gt 0 ]; do
  [ "\$1" = -database-url ] && url=\$2
  shift
done
[ -n "\$url" ] || url=\${DATABASE_URL:-}
if [ -n "\$url" ]; then
  echo "migrate \$(printf '%s' "\$url" | grep -oE 'dbname=[^ ]+|port=[^ ]+' | sort | tr '\n' ' ')" >>"$scratch/calls"
else
  echo "migrate dbname=\${DB_NAME:-} port=\${DB_PORT:-} " >>"$scratch/calls"
fi
FAKE
cat >"$scratch/build/cmd/middleware/middleware" <<FAKE
#!/usr/bin/env bash
echo "middleware dbname=\${DB_NAME:-} port=\${DB_PORT:-} listen=\${LISTEN_ADDRESS-unset}" >>"$scratch/calls"
FAKE
chmod +x "$scratch/scripts/"*.sh "$scratch/build/cmd/migrate/migrate" "$scratch/build/cmd/middleware/middleware"

failures=0
# check NAME WANT_CALLS WANT_PRINTED VARIABLES...
check() {
  local name=$1 want=$2 printed=$3
  shift 3
  rm -f "$scratch/calls"
  if ! env -u DB_NAME -u DB_HOST -u DB_PORT -u DATABASE_URL -u LISTEN_ADDRESS -u PORT "$@" \
      "$scratch/scripts/run.sh" build >"$scratch/out" 2>&1; then
    echo "FAIL $name: run.sh failed:"
    cat "$scratch/out"
    failures=$((failures + 1))
    return
  fi
  local got output
  got=$(cat "$scratch/calls")
  output=$(cat "$scratch/out")
  if [ "$got" != "$want" ]; then
    printf 'FAIL %s: the programs were given\n%s\nwant\n%s\n' "$name" "$got" "$want"
    failures=$((failures + 1))
  elif [[ "$output" != *"$printed"* ]]; then
    printf 'FAIL %s: no "%s" in what run.sh printed:\n%s\n' "$name" "$printed" "$output"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

check "the local database, on loopback" "migrate dbname=korvane port=41000 
middleware dbname=korvane port=41000 listen=127.0.0.1" "Database: korvane on 127.0.0.1:41000"
check "the caller's database for both, whatever DATABASE_URL says" "migrate dbname=postgres port=41999 
middleware dbname=postgres port=41999 listen=127.0.0.1" "Database: postgres on 127.0.0.1:41999" \
  DB_NAME=postgres DB_PORT=41999 DATABASE_URL="host=elsewhere dbname=other"
check "the caller's address" "migrate dbname=korvane port=41000 
middleware dbname=korvane port=41000 listen=0.0.0.0" "Starting middleware on 0.0.0.0, port 8080" \
  LISTEN_ADDRESS=0.0.0.0
check "an empty address is every address" "migrate dbname=korvane port=41000 
middleware dbname=korvane port=41000 listen=" "Starting middleware on every address, port 8080" \
  LISTEN_ADDRESS=

[ "$failures" -eq 0 ]
