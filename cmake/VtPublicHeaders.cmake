# vt_public_header_view(<dir> ROOT <platform dir> HEADERS <entry headers...>)
#
# Makes <dir> the include folder of the platform's public face: for every
# header reachable through quoted includes from the entry headers (the
# Windows-named headers and vtplatform.h), a forwarding header at the same
# relative path. Modules and containers are compiled against <dir> and
# platform/include only, so an include of a platform-internal header
# (base/Path.h, user/ThreadLoop.h, ...) is a compile error. Editing an
# include line of a public header re-runs the configuration, which brings the
# view up to date.
function(vt_public_header_view dir)
  cmake_parse_arguments(V "" "ROOT" "HEADERS" ${ARGN})
  set(queue ${V_HEADERS})
  set(seen "")
  while(queue)
    list(POP_FRONT queue file)
    if(file IN_LIST seen)
      continue()
    endif()
    list(APPEND seen "${file}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
    get_filename_component(here "${file}" DIRECTORY)
    file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" name "${line}")
      foreach(candidate "${here}/${name}" "${V_ROOT}/${name}" "${V_ROOT}/include/${name}")
        if(EXISTS "${candidate}")
          get_filename_component(candidate "${candidate}" ABSOLUTE)
          list(APPEND queue "${candidate}")
          break()
        endif()
      endforeach()
    endforeach()
  endwhile()

  set(wanted "")
  foreach(file IN LISTS seen)
    file(RELATIVE_PATH rel "${V_ROOT}" "${file}")
    if(rel MATCHES "^include/")
      continue()
    endif()
    list(APPEND wanted "${dir}/${rel}")
    file(CONFIGURE OUTPUT "${dir}/${rel}" CONTENT "// Generated: public platform header.\n#include \"${file}\"\n")
  endforeach()
  # A header that left the public face loses its forwarder.
  file(GLOB_RECURSE present "${dir}/*.h")
  foreach(file IN LISTS present)
    if(NOT file IN_LIST wanted)
      file(REMOVE "${file}")
    endif()
  endforeach()
endfunction()
