# vt_add_test(<name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>]
#             [INTERNALS])
#
# Builds one GoogleTest program into the test folder and registers each of its
# tests with ctest. Every test program sees where the build put the programs,
# the test-only binaries and the sources, so fixtures can find them without
# searching. INTERNALS: the program tests the platform's inside (see
# vt_use_platform_internals).
function(vt_add_test name)
  cmake_parse_arguments(T "INTERNALS" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${VT_TEST_BIN_DIR})
  if(T_INTERNALS)
    vt_use_platform_internals(${name})
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  # After the static libraries that call it.
  if(NOT T_INTERNALS)
    target_link_libraries(${name} PRIVATE vtplatform)
  endif()
  target_compile_definitions(${name} PRIVATE
    VT_BIN_DIR="${VT_BIN_DIR}"
    VT_TEST_BIN_DIR="${VT_TEST_BIN_DIR}"
    VT_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    VT_BUILD_DIR="${CMAKE_BINARY_DIR}")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
endfunction()

# vt_use_platform_internals(<target>)
#
# For a test program, benchmark or fuzz target that reaches the platform's
# inside (headers of platform/*, vt:: functions): compiled against every
# platform folder and linked with testbin/internal/libvtplatform.so, the
# build of the platform that exports everything. Its folder comes first in
# the program's search path, and it has the soname of the ordinary library,
# so the modules the program loads bind to that same copy: one platform
# state per process, as always. The linker takes the first library of a
# soname and skips later ones, so this one goes first on the link line.
function(vt_use_platform_internals target)
  get_target_property(libs ${target} LINK_LIBRARIES)
  if(NOT libs)
    set(libs "")
  endif()
  list(REMOVE_ITEM libs vtplatform)
  list(PREPEND libs vtplatform_internal)
  set_target_properties(${target} PROPERTIES LINK_LIBRARIES "${libs}")
  target_link_options(${target} BEFORE PRIVATE "-Wl,-rpath,${VT_INTERNAL_PLATFORM_DIR}")
endfunction()
