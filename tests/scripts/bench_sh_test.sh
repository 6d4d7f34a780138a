#!/usr/bin/env bash
# scripts/bench.sh finds the benchmarks in a build folder given relative to the
# checkout or absolute, fails when there is none or one fails, and stops afterwards
# only the services it started itself. The script runs from a scratch copy of the
# repository's scripts folder, with a services.sh that records start and stop and
# benchmarks that record that they ran.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

mkdir -p "$scratch/scripts" "$scratch/build/bench" "$scratch/failing/bench" "$scratch/empty/bench"
cp "$repo/scripts/bench.sh" "$scratch/scripts/bench.sh"

fake_bench() {
  printf '#!/usr/bin/env bash\necho "%s" >>"%s/calls"\nexit %s\n' "$2" "$scratch" "$3" >"$1"
  chmod +x "$1"
}
fake_bench "$scratch/build/bench/graph_bench" "bench graph" 0
fake_bench "$scratch/build/bench/server_bench" "bench server" 0
fake_bench "$scratch/failing/bench/graph_bench" "bench graph" 1

fake_services() {
  cat >"$scratch/scripts/services.sh" <<FAKE
#!/usr/bin/env bash
case "\$1" in
  status) echo "postgres: $1 on 127.0.0.1:1" ;;
  start | stop) echo "\$1" >>"$scratch/calls" ;;
  env) echo ":" ;;
esac
FAKE
  chmod +x "$scratch/scripts/services.sh"
}

failures=0
# check NAME BUILD_FOLDER POSTGRES_STATE WANT_STATUS WANT_CALLS
check() {
  local name=$1 folder=$2 postgres_state=$3 want_status=$4 want=$5
  rm -f "$scratch/calls"
  fake_services "$postgres_state"
  local status=0
  (cd "$scratch" && scripts/bench.sh "$folder") >"$scratch/out" 2>&1 || status=$?
  local got=""
  [ -f "$scratch/calls" ] && got=$(tr '\n' ' ' <"$scratch/calls" | sed 's/ $//')
  local ok_status=1
  if [ "$want_status" = 0 ]; then [ "$status" -eq 0 ] || ok_status=0; else [ "$status" -ne 0 ] || ok_status=0; fi
  if [ "$ok_status" -eq 0 ]; then
    echo "FAIL $name: bench.sh exited with $status, want $want_status; it printed:"
    cat "$scratch/out"
    failures=$((failures + 1))
  elif [ "$got" != "$want" ]; then
    echo "FAIL $name: the calls were '$got', want '$want'"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

check "relative build folder" build running 0 "start bench graph bench server"
check "absolute build folder" "$scratch/build" running 0 "start bench graph bench server"
check "services it started are stopped again" build "not running" 0 "start bench graph bench server stop"
check "a failing benchmark fails the run" failing "not running" fail "start bench graph stop"
check "no benchmark fails before any service starts" empty "not running" fail ""
check "a missing build folder fails" "$scratch/nowhere" running fail ""

[ "$failures" -eq 0 ]
