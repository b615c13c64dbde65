# SPDX-License-Identifier: MIT
# The layering of the modules, checked when the build is configured.
#
# Every module is one folder, one library and one public header:
#
#   vz_module(vz_engine HEADER engine.h USES vz_query vz_line_ends ...)
#
# links the library to the modules it USES (and to nothing else of ours),
# gives it the source root as its include directory, and checks every
# quoted include of its folder's files: a header of its own folder, or the
# public header of a module it uses. Anything else (a module below it that
# it does not name, a module above it, another module's private header)
# stops the configuration, so the layering the build shows is the layering
# of the code, also between modules that share a parent folder.
#
# A module marked HOST_FREE reaches the host only through the platform
# modules: an include of <sys/...>, <fcntl.h>, <unistd.h>, <pthread.h> or
# <dirent.h> in its folder stops the configuration too.
#
# ALSO names further files of the folder that users may include besides the
# header (the vector loops' scaffolding of the line-ends module, which the
# block search is compiled with).
#
# SOURCES_ONLY checks only the target's own sources, not the folder's
# headers: for the executable, whose main.cpp shares the control folder.
function(vz_module target)
  cmake_parse_arguments(arg "HOST_FREE;SOURCES_ONLY" "HEADER" "USES;ALSO" ${ARGN})
  get_target_property(type ${target} TYPE)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set_target_properties(${target} PROPERTIES VZ_FOLDER "${folder}" VZ_HEADER "${arg_HEADER};${arg_ALSO}")
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    if(arg_USES)
      target_link_libraries(${target} INTERFACE ${arg_USES})
    endif()
  else()
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    if(arg_USES)
      target_link_libraries(${target} PUBLIC ${arg_USES})
    endif()
  endif()

  # What this module may include: its own folder's headers, and the one
  # public header of each module it uses.
  set(allowed_headers "")
  foreach(used ${arg_USES})
    if(NOT TARGET ${used})
      message(FATAL_ERROR "${target} uses ${used}, which is not defined yet (define the modules bottom up)")
    endif()
    get_target_property(used_folder ${used} VZ_FOLDER)
    get_target_property(used_headers ${used} VZ_HEADER)
    foreach(h ${used_headers})
      list(APPEND allowed_headers "${used_folder}/${h}")
    endforeach()
  endforeach()

  # The files checked: the target's own sources, and (but for SOURCES_ONLY)
  # every header and included text of the folder.
  set(files "")
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(files ${target} SOURCES)
    list(TRANSFORM files PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  endif()
  if(NOT arg_SOURCES_ONLY)
    file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h
         ${CMAKE_CURRENT_SOURCE_DIR}/*.inc)
    list(APPEND files ${headers})
  endif()
  foreach(f ${files})
    file(STRINGS ${f} includes REGEX "^#include \"[^\"]+\"")
    foreach(line ${includes})
      string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" included "${line}")
      get_filename_component(included_dir "${included}" DIRECTORY)
      if(included_dir STREQUAL folder)
        continue()
      endif()
      if(NOT included IN_LIST allowed_headers)
        message(SEND_ERROR "${f}: ${folder}/ may include only its own headers and "
                            "${allowed_headers}: ${line}")
      endif()
    endforeach()
    if(arg_HOST_FREE)
      file(STRINGS ${f} host_includes
           REGEX "^#include <(sys/[^>]+|fcntl\\.h|unistd\\.h|pthread\\.h|dirent\\.h)>")
      foreach(line ${host_includes})
        message(SEND_ERROR "${f}: ${folder}/ reaches the host only through platform/: ${line}")
      endforeach()
    endif()
  endforeach()
endfunction()
