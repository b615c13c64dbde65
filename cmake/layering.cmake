# SPDX-License-Identifier: MIT
# The layering of the modules, checked when the build is configured.
#
# Every module folder names the folders whose headers it may include (its own
# always); a quoted include of any other folder stops the configuration, so a
# lower module reaching up into a higher one never builds. Each library's
# include directory is the source root, given per target: only what links a
# module's library sees its headers at all.
#
# A module marked HOST_FREE reaches the host only through the platform
# layer: an include of <sys/...>, <fcntl.h> or <unistd.h> in its folder stops
# the configuration too.
function(vz_module target)
  cmake_parse_arguments(arg "HOST_FREE" "" "USES" ${ARGN})
  target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
  get_target_property(type ${target} TYPE)
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  endif()
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(allowed ${folder} ${arg_USES})
  file(GLOB files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp
       ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.inc)
  foreach(f ${files})
    file(STRINGS ${f} includes REGEX "^#include \"[^\"/]+/")
    foreach(line ${includes})
      string(REGEX REPLACE "^#include \"([^\"/]+)/.*" "\\1" used "${line}")
      if(NOT used IN_LIST allowed)
        message(FATAL_ERROR "${f}: ${folder}/ may include only from ${allowed}: ${line}")
      endif()
    endforeach()
    if(arg_HOST_FREE)
      file(STRINGS ${f} host_includes REGEX "^#include <(sys/[^>]+|fcntl\\.h|unistd\\.h)>")
      foreach(line ${host_includes})
        message(FATAL_ERROR "${f}: ${folder}/ reaches the host only through platform/: ${line}")
      endforeach()
    endif()
  endforeach()
endfunction()
