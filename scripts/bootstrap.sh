#!/usr/bin/env bash
# Installs every Debian 12 package the build, the tests and the local services need.
# Idempotent: does nothing when all packages are already present. Then makes the
# Python environment of the shapefile import tool (tools/shapeimport/.venv).
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git
  postgresql-15 postgresql-15-postgis-3 redis-server
  libpqxx-dev libpq-dev libcpp-httplib-dev libcurl4-openssl-dev libssl-dev zlib1g-dev libzip-dev
  nlohmann-json3-dev libpugixml-dev libfmt-dev libproj-dev proj-data
  libhiredis-dev libhowardhinnant-date-dev libncurses-dev uuid-dev prometheus-cpp-dev
  libgtest-dev libgmock-dev libbenchmark-dev tzdata locales chromium tmux
  libboost-dev wrk libicu-dev lld clang-format
  python3 python3-venv python3-pyshp python3-psycopg2
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

make_shapeimport_venv() {
  "$(dirname "$0")/shapeimport-venv.sh"
}

if [ ${#missing[@]} -eq 0 ]; then
  make_shapeimport_venv
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    sudo="sudo"
  else
    echo "bootstrap: missing packages (${missing[*]}) and neither root nor sudo available" >&2
    exit 1
  fi
fi

echo "bootstrap: installing ${missing[*]}"
$sudo apt-get update -q
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
make_shapeimport_venv
