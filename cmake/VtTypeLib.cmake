# vt_compile_typelib(<name> SOURCE <file.odl>)
#
# Compiles a type-library description into <name>.tlb in the current binary
# folder, where the module's resource script finds it
# (`1 TYPELIB "<name>.tlb"`). Sets <name>_TLB in the caller's scope to the
# output path, for vt_add_module(... RC_DEPENDS ${<name>_TLB}).
function(vt_compile_typelib name)
  cmake_parse_arguments(T "" "SOURCE" "" ${ARGN})
  if(NOT T_SOURCE)
    message(FATAL_ERROR "vt_compile_typelib(${name}) needs SOURCE")
  endif()
  get_filename_component(src "${T_SOURCE}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${name}.tlb")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND vttlb -o "${out}" "${src}"
    DEPENDS vttlb "${src}"
    COMMENT "Compiling type library ${name}.tlb"
    VERBATIM)
  set(${name}_TLB "${out}" PARENT_SCOPE)
endfunction()
