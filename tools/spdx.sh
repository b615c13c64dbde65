#!/bin/sh
# SPDX-License-Identifier: MIT
#
# Puts the licence identifier on the first line of every source file, or
# checks that it is there.
#
#   tools/spdx.sh [FILE...]          add the line where it is missing
#   tools/spdx.sh --check [FILE...]  list the files without it; status 1 if any
#
# Without FILE, the source files that git tracks: C++ (.cpp, .h, .inc) take
# "// SPDX-License-Identifier: MIT", Python, CMake, shell and make files take
# the "#" form. A file that starts with "#!" keeps that line first and gets
# the identifier as its second line.
#
# tools/spdx-pending.txt names the tracked files not marked yet; --check
# leaves them out, and adding the line to every tracked file (no FILE given)
# empties that list.
set -eu

cd "$(dirname "$0")/.."
LINE="SPDX-License-Identifier: MIT"
PENDING=tools/spdx-pending.txt

check=0
if [ "${1-}" = "--check" ]; then
  check=1
  shift
fi
all=0
if [ "$#" -eq 0 ]; then
  all=1
fi

# The comment leader for a file, or nothing when it is not a source file.
leader() {
  case "$1" in
    *.cpp | *.h | *.inc) echo "//" ;;
    *.py | *.cmake | *.sh | */CMakeLists.txt | CMakeLists.txt | Makefile | .ci/run | debian/rules)
      echo "#" ;;
    *) ;;
  esac
}

sources() {
  if [ "$all" -eq 1 ]; then
    git ls-files
  else
    for f in "$@"; do echo "$f"; done
  fi
}

is_pending() {
  [ "$all" -eq 1 ] && [ "$check" -eq 1 ] && [ -f "$PENDING" ] && grep -qxF -- "$1" "$PENDING"
}

# True when the identifier is on the first line, or on the second after "#!".
marked() {
  first=$(sed -n 1p "$1")
  case "$first" in
    "#!"*) sed -n 2p "$1" | grep -qF "$LINE" ;;
    *) printf '%s\n' "$first" | grep -qF "$LINE" ;;
  esac
}

missing=0
list=$(sources "$@")
while IFS= read -r f; do
  [ -n "$f" ] && [ -f "$f" ] || continue
  l=$(leader "$f")
  [ -n "$l" ] || continue
  is_pending "$f" && continue
  marked "$f" && continue
  if [ "$check" -eq 1 ]; then
    echo "no licence identifier: $f"
    missing=1
    continue
  fi
  tmp="$f.spdx-tmp"
  if [ "$(head -c 2 "$f")" = "#!" ]; then
    { sed -n 1p "$f"; echo "$l $LINE"; sed 1d "$f"; } >"$tmp"
  else
    { echo "$l $LINE"; cat "$f"; } >"$tmp"
  fi
  chmod --reference="$f" "$tmp"
  mv "$tmp" "$f"
  echo "marked: $f"
done <<LIST
$list
LIST

if [ "$check" -eq 0 ] && [ "$all" -eq 1 ]; then
  rm -f "$PENDING"
fi
exit "$missing"
