#!/bin/sh
# SPDX-License-Identifier: MIT
#
# Keeps the C++ sources in the house style of .clang-format.
#
#   tools/format.sh          reformat every C++ file git tracks, in place
#   tools/format.sh --check  change nothing; list what differs, status 1 if any
set -eu

cd "$(dirname "$0")/.."
CLANG_FORMAT=${CLANG_FORMAT:-clang-format}
mode=-i
if [ "${1-}" = "--check" ]; then
  mode="--dry-run -Werror"
fi
# shellcheck disable=SC2086 # mode is two words on purpose
git ls-files -z '*.cpp' '*.h' '*.inc' | xargs -0 -r "$CLANG_FORMAT" $mode
