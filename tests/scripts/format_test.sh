#!/usr/bin/env bash
# Every tracked C++ file is as clang-format leaves it under the repository's
# .clang-format, so a change never carries a reformatting of lines it did not touch.
# Fix a failure with: git ls-files -z '*.cpp' '*.hpp' '*.h' | xargs -0 clang-format -i
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
cd "$repo"

if ! git ls-files >/dev/null 2>&1 || [ -z "$(git ls-files | head -n 1)" ]; then
  echo "skip: $repo is not a git checkout"
  exit 0
fi
if ! command -v clang-format >/dev/null; then
  echo "clang-format is not installed: run scripts/bootstrap.sh" >&2
  exit 1
fi

# --dry-run prints one warning per line that would change; keep the file names only.
unformatted=$(git ls-files -z -- '*.cpp' '*.hpp' '*.h' |
  xargs -0 clang-format --style=file --dry-run 2>&1 |
  sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*/\1/p' | sort -u)
if [ -n "$unformatted" ]; then
  echo "not formatted (run clang-format -i on them):" >&2
  echo "$unformatted" >&2
  exit 1
fi
echo "ok: all C++ files formatted"
