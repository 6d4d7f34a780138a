#!/usr/bin/env bash
# `make sync-list` runs the built korvane-sync list, with SYNC_FLAGS before the
# command word (flags after it would be ignored). Checked with make -n: nothing runs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)

want="/scratch/b/cmd/sync/korvane-sync -env /etc/korvane/other.env list"
if ! out=$(make -n -C "$repo" sync-list BUILD_DIR=/scratch/b SYNC_FLAGS="-env /etc/korvane/other.env" 2>&1); then
  echo "FAIL make sync-list: $out"
  exit 1
fi
case "$out" in
  *"$want"*) echo "ok   make sync-list runs korvane-sync list" ;;
  *)
    printf 'FAIL make sync-list would run:\n%s\nwant a line "%s"\n' "$out" "$want"
    exit 1
    ;;
esac
