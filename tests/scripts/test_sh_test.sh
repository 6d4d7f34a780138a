#!/usr/bin/env bash
# scripts/test.sh stops afterwards only the services it started itself. The
# script runs from a scratch copy of the repository's scripts folder, with a
# services.sh that records start and stop and whose status is long, as the real
# one's can be: a reader that leaves early kills the writer with SIGPIPE.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

mkdir -p "$scratch/scripts" "$scratch/build"
cp "$repo/scripts/test.sh" "$scratch/scripts/test.sh"
# ctest finds nothing to run here and succeeds.
: >"$scratch/build/CTestTestfile.cmake"

fake_services() {
  local postgres_state=$1
  cat >"$scratch/scripts/services.sh" <<FAKE
#!/usr/bin/env bash
case "\$1" in
  status)
    echo "postgres: $postgres_state on 127.0.0.1:1"
    # Far more than a pipe holds, so an early reader cuts the writer off.
    for _ in \$(seq 1 20000); do echo "redis: running on 127.0.0.1:2 (data in a folder with a long name)"; done
    ;;
  start | stop) echo "\$1" >>"$scratch/calls" ;;
  env) echo ":" ;;
esac
FAKE
  chmod +x "$scratch/scripts/services.sh"
}

failures=0
check() {
  local name=$1 postgres_state=$2 want=$3
  rm -f "$scratch/calls"
  fake_services "$postgres_state"
  if ! "$scratch/scripts/test.sh" "$scratch/build" 1 >"$scratch/out" 2>&1; then
    echo "FAIL $name: test.sh failed:"
    cat "$scratch/out"
    failures=$((failures + 1))
    return
  fi
  local got
  got=$(tr '\n' ' ' <"$scratch/calls" | sed 's/ $//')
  if [ "$got" != "$want" ]; then
    echo "FAIL $name: services.sh was called with '$got', want '$want'"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

check "services that were running are left running" running "start"
check "services it started are stopped again" "not running" "start stop"

[ "$failures" -eq 0 ]
