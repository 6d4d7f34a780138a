#!/usr/bin/env bash
# Comments that name one of our files (a header, a source, a script, a document)
# name one that git holds: a file renamed or moved leaves no pointer behind. A name
# counts as held when a tracked path is it or ends with "/" and it, so both
# "server/handler.hpp" and "handler.hpp" find internal/server/handler.hpp. Names of
# system and third-party headers (found under /usr/include) and absolute paths are
# left alone, as are .sql names: comments use those as examples of migration files.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
cd "$repo"

if ! git ls-files >/dev/null 2>&1 || [ -z "$(git ls-files | head -n 1)" ]; then
  echo "skip: $repo is not a git checkout"
  exit 0
fi

# "file:line:comment text" for every comment: in C++ what follows "//", in shell,
# Python, CMake and make what follows a "#" that opens a comment.
comments() {
  git ls-files -z -- '*.hpp' '*.cpp' '*.h' | xargs -0 grep -HnoE '//.*' || true
  git ls-files -z -- '*.sh' '*.py' '*.cmake' '*CMakeLists.txt' 'Makefile' '.ci/*' |
    xargs -0 grep -HnoE '(^|[[:space:]])#.*' || true
}

# "file:line name" for each named file that no tracked path is or ends with.
unheld=$(comments | awk -v tracked_list=<(git ls-files) '
  BEGIN {
    while ((getline path < tracked_list) > 0) {
      held[path] = 1
      rest = path
      while ((i = index(rest, "/")) > 0) { rest = substr(rest, i + 1); held[rest] = 1 }
    }
  }
  {
    split($0, parts, ":")
    where = parts[1] ":" parts[2]
    text = substr($0, length(where) + 2)
    while (match(text, /[A-Za-z0-9_.\/-]+\.(hpp|cpp|h|sh|py|cmake|md)/)) {
      name = substr(text, RSTART, RLENGTH)
      after = substr(text, RSTART + RLENGTH, 1)
      text = substr(text, RSTART + RLENGTH)
      if (after ~ /[A-Za-z0-9_]/) continue
      sub(/^(\.\/)+/, "", name)
      if (name ~ /^\// || (name in held)) continue
      print where, name
    }
  }')

missing=0
while read -r where name; do
  [ -n "$name" ] || continue
  if [ -e "/usr/include/$name" ] || [ -e "/usr/local/include/$name" ]; then
    continue
  fi
  echo "FAIL $where: the comment names $name, which git does not hold"
  missing=$((missing + 1))
done <<<"$unheld"

[ "$missing" -eq 0 ] && echo "ok   every file named in a comment is in git"
[ "$missing" -eq 0 ]
