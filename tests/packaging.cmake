# SPDX-License-Identifier: MIT
#
# Tests of the tree and its package rather than of the program.
#
# lint: the C++ sources are in the house style (clang-format) and every
# source file names its licence. They read the files git tracks, so they
# are only set up in a git checkout.
find_program(VAZEZA_GIT git)
find_program(VAZEZA_CLANG_FORMAT clang-format)
if(VAZEZA_GIT AND EXISTS ${CMAKE_SOURCE_DIR}/.git)
  if(VAZEZA_CLANG_FORMAT)
    add_test(NAME lint.format COMMAND ${CMAKE_SOURCE_DIR}/tools/format.sh --check)
    set_tests_properties(lint.format PROPERTIES LABELS lint
                         ENVIRONMENT CLANG_FORMAT=${VAZEZA_CLANG_FORMAT})
  endif()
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
