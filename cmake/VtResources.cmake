# vt_target_resources(<target> <script.rc> [DEPENDS <files...>])
#
# Compiles a module's resource script with the project's resource compiler
# (tools/vtrc) into a binary resource directory and links it into the
# target's .rsrc section. Files the script names (icons, bitmaps, type
# libraries, #include headers) are searched in the script's folder, then in
# the current binary folder, so they may be generated at build time, then in
# platform/resource/art, which holds the controls' shared icon
# (control_icon.art) and toolbox bitmap (control_toolbox.art); vtrc
# writes a depfile, so editing any of them recompiles the resources. DEPENDS
# adds build-order dependencies on generated files or their targets.
function(vt_target_resources target rc)
  cmake_parse_arguments(R "" "" "DEPENDS" ${ARGN})
  get_filename_component(rc_path "${rc}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  get_filename_component(rc_dir "${rc_path}" DIRECTORY)
  get_filename_component(rc_name "${rc_path}" NAME_WE)
  set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/${target}.rsrc.d")
  set(blob "${out_dir}/${rc_name}.res")
  set(asm "${out_dir}/${rc_name}.rsrc.S")
  file(MAKE_DIRECTORY "${out_dir}")

  add_custom_command(
    OUTPUT "${blob}"
    COMMAND vtrc -o "${blob}" -d "${blob}.d" -I "${rc_dir}" -I "${CMAKE_CURRENT_BINARY_DIR}"
            -I "${PROJECT_SOURCE_DIR}/platform/resource/art" "${rc_path}"
    DEPENDS vtrc "${rc_path}" ${R_DEPENDS}
    DEPFILE "${blob}.d"
    COMMENT "Compiling resources ${rc_name}.rc for ${target}"
    VERBATIM)
  add_custom_target(${target}_rsrc DEPENDS "${blob}")
  add_dependencies(${target} ${target}_rsrc)

  file(CONFIGURE OUTPUT "${asm}" CONTENT
"/* Generated: the compiled resources of ${target}. */
    .section .rsrc,\"a\"
    .balign 16
    .incbin \"${blob}\"
    .section .note.GNU-stack,\"\",@progbits
")
  target_sources(${target} PRIVATE "${asm}")
  set_source_files_properties("${asm}" TARGET_DIRECTORY ${target} PROPERTIES OBJECT_DEPENDS "${blob}" LANGUAGE ASM)
endfunction()

# The Windows build of the placebo module (placebo/) needs the mingw-w64
# cross compiler. Found here, before any folder is configured, so tests in
# every folder know whether that PE file is built: VT_PLACEBO_PE is its path,
# or empty when the cross compiler is absent.
find_program(VT_MINGW_CXX i686-w64-mingw32-g++)
find_program(VT_MINGW_WINDRES i686-w64-mingw32-windres)
if(VT_MINGW_CXX AND VT_MINGW_WINDRES)
  set(VT_PLACEBO_PE ${VT_TEST_BIN_DIR}/pe/tv09inet.dll)
else()
  set(VT_PLACEBO_PE "")
endif()
