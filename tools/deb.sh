#!/bin/sh
# SPDX-License-Identifier: MIT
#
# Builds the Debian package from this checkout and checks it with lintian.
#
#   tools/deb.sh OUTDIR
#
# dpkg-buildpackage writes its results beside the source tree it builds, so
# the source is first copied to OUTDIR/vazeza-VERSION (the files git tracks,
# and new ones it does not ignore; without git, everything but build trees)
# and built there: the .deb, .buildinfo and .changes land in OUTDIR and
# nothing is written outside it. lintian then checks the .changes (the
# binary packages with it) and fails on any error or warning.
set -eu

[ "$#" -eq 1 ] || { echo "usage: $0 OUTDIR" >&2; exit 2; }
src=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
out=$(cd "$1" && pwd)
version=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)
tree="$out/vazeza-$version"

rm -rf "$tree"
rm -f "$out"/vazeza_* "$out"/vazeza-dbgsym_*
mkdir -p "$tree"
if git -C "$src" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$src" && git ls-files -z --cached --others --exclude-standard |
    xargs -0 sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh |
    tar --null -T - -cf -) | tar -C "$tree" -xf -
else
  (cd "$src" && tar --exclude='./build*' --exclude='./obj-*' -cf - .) | tar -C "$tree" -xf -
fi

(cd "$tree" && dpkg-buildpackage -us -uc -b)

changes=$(ls "$out"/vazeza_"$version"_*.changes)
echo "lintian $changes"
lintian --info --fail-on error,warning "$changes"
