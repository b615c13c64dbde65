# SPDX-License-Identifier: MIT
#
# Tests of the tree and its package rather than of the program.
#
# lint: the C++ sources are in the house style (clang-format) and every
# source file names its licence. They read the files git tracks, so they
# are only set up in a git checkout. The style must be one that every
# clang-format from 14 to 19 leaves alone, so it is checked with the
# default clang-format and, where it is installed, with clang-format-19
# too (Debian 12 has both; 14 is its default).
find_program(VAZEZA_GIT git)
find_program(VAZEZA_CLANG_FORMAT clang-format)
find_program(VAZEZA_CLANG_FORMAT_19 clang-format-19)
function(vz_format_check name program)
  if(program)
    add_test(NAME ${name} COMMAND ${CMAKE_SOURCE_DIR}/tools/format.sh --check)
    set_tests_properties(${name} PROPERTIES LABELS lint ENVIRONMENT CLANG_FORMAT=${program})
  endif()
endfunction()
if(VAZEZA_GIT AND EXISTS ${CMAKE_SOURCE_DIR}/.git)
  vz_format_check(lint.format "${VAZEZA_CLANG_FORMAT}")
  vz_format_check(lint.format.19 "${VAZEZA_CLANG_FORMAT_19}")
  add_test(NAME lint.spdx COMMAND ${CMAKE_SOURCE_DIR}/tools/spdx.sh --check)
  set_tests_properties(lint.spdx PROPERTIES LABELS lint)
endif()

# package: `tools/deb.sh` builds the Debian package from a copy of the tree
# (its unit tests are this build's own, so the package build skips them)
# and fails on any lintian error or warning; the install test then looks
# inside the package it made.
find_program(VAZEZA_DPKG_BUILDPACKAGE dpkg-buildpackage)
find_program(VAZEZA_LINTIAN lintian)
find_program(VAZEZA_DH dh)
if(VAZEZA_DPKG_BUILDPACKAGE AND VAZEZA_LINTIAN AND VAZEZA_DH AND NOT VAZEZA_SANITIZE)
  add_test(NAME package.deb COMMAND ${CMAKE_SOURCE_DIR}/tools/deb.sh ${CMAKE_BINARY_DIR}/package)
  set_tests_properties(package.deb PROPERTIES LABELS package TIMEOUT 900
                       ENVIRONMENT DEB_BUILD_OPTIONS=nocheck
                       FIXTURES_SETUP vazeza_deb)
  if(TEST e2e.test_install)
    set_tests_properties(e2e.test_install PROPERTIES FIXTURES_REQUIRED vazeza_deb)
  endif()
endif()
