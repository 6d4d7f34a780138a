#!/usr/bin/env bash
# Makes the Python environment the server starts the shapefile import tool in:
# tools/shapeimport/.venv (or the directory given), on Debian's own Python with its
# packages (python3-pyshp, python3-psycopg2), so nothing is fetched from elsewhere.
# Idempotent: an environment whose Python can import both packages is kept.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
venv=${1:-$root/tools/shapeimport/.venv}

if [ -x "$venv/bin/python" ] && "$venv/bin/python" -c 'import shapefile, psycopg2' 2>/dev/null; then
  exit 0
fi
rm -rf "$venv"
/usr/bin/python3 -m venv --system-site-packages "$venv"
"$venv/bin/python" -c 'import shapefile, psycopg2'
