# vt_add_module(<target> OUTPUT <FILE.EXT> SOURCES <files...>
#               [EXPORTS <symbols...>] [RC <script.rc>] [RC_DEPENDS <files...>]
#               [LIBS <targets...>] [DESTINATION <dir>] [NO_PLATFORM])
#
# Builds a module: an ELF shared object under its Windows file name (no "lib"
# prefix, the given extension kept), exporting only the listed symbols so that
# two modules never bind to each other's internals. Modules link the platform
# unless NO_PLATFORM is given; RC compiles the module's resource script into
# its .rsrc section. DESTINATION defaults to bin/.
function(vt_add_module target)
  cmake_parse_arguments(M "NO_PLATFORM" "OUTPUT;RC;DESTINATION" "SOURCES;EXPORTS;LIBS;RC_DEPENDS" ${ARGN})
  if(NOT M_OUTPUT)
    message(FATAL_ERROR "vt_add_module(${target}) needs OUTPUT")
  endif()
  add_library(${target} SHARED ${M_SOURCES})
  string(FIND "${M_OUTPUT}" "." dot REVERSE)
  if(dot EQUAL -1)
    set(stem "${M_OUTPUT}")
    set(ext "")
  else()
    string(SUBSTRING "${M_OUTPUT}" 0 ${dot} stem)
    string(SUBSTRING "${M_OUTPUT}" ${dot} -1 ext)
  endif()
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME "${stem}" SUFFIX "${ext}")
  if(M_DESTINATION)
    set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY "${M_DESTINATION}")
  endif()

  # Only the named entry points leave the module.
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}.exports.map")
  set(body "{\n  global:\n")
  foreach(sym IN LISTS M_EXPORTS)
    string(APPEND body "    ${sym};\n")
  endforeach()
  string(APPEND body "  local: *;\n};\n")
  file(GENERATE OUTPUT "${script}" CONTENT "${body}")
  target_link_options(${target} PRIVATE "-Wl,--version-script=${script}" "-Wl,-Bsymbolic")
  if(NOT VT_SANITIZE)
    target_link_options(${target} PRIVATE "-Wl,--no-undefined")
  endif()
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${script}")

  if(NOT M_NO_PLATFORM)
    target_link_libraries(${target} PRIVATE vtplatform)
    if(TARGET vt_module_stub)
      target_link_libraries(${target} PRIVATE vt_module_stub)
    endif()
  endif()
  if(M_LIBS)
    target_link_libraries(${target} PRIVATE ${M_LIBS})
  endif()
  if(M_RC)
    vt_target_resources(${target} "${M_RC}" DEPENDS ${M_RC_DEPENDS})
  endif()
endfunction()
