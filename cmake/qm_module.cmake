# One module = one folder: its *.cpp files (less tests and benchmarks) make the static library
# qm_<name>, its *_test.cpp files one test executable, *_display_test.cpp files a second test
# executable labelled "display" (run under an X server), *_service_test.cpp files a third labelled
# "service" (they start real services: a session bus, a tray host), and *_bench.cpp files a benchmark
# executable that is built but never run by the tests.
#
#   qm_module(core_image DEPS qm_core_base PNG::PNG TEST_DEPS qm_core_testing)
#
# OWN_UNITS keeps every library source in a unit of its own (see qm_unity_groups): a program that
# links a few functions of the library then takes only their objects and what those need.
# OWN_TEST_UNITS keeps every test file in a unit of its own: for test files whose headers are so
# heavy that two of them together would take past 15 s to compile.

set(QM_TEST_ENV
  "QM_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
  "QM_BIN_DIR=${PROJECT_BINARY_DIR}/bin"
  "MESA_SHADER_CACHE_DISABLE=true"
  # Tests run side by side; OpenMP's spinning worker threads in every text-recognition test
  # process would otherwise starve each other on a small machine.
  "OMP_THREAD_LIMIT=1")

# Test executables are compiled for a quick build: -O1 (less work than -O2, and less code to
# emit than -O0 for their many small inline helpers) and line tables only (-g1), which still give
# a failing test's backtrace its files and lines. The libraries they test keep the build type's
# optimisation.
set(QM_TEST_COMPILE_OPTIONS -O1 -g1)

# The headers every file reads (fmt and the standard library; GoogleTest too for tests),
# precompiled once for the libraries (qm_lib_pch) and once for the test executables (qm_test_pch)
# and read from there: a second or two less a unit. A target whose compile settings differ from
# its header's reads the headers themselves (GCC's -Winvalid-pch says so). GCC only: clang (the
# fuzzing build) refuses a header made with other macro definitions than its unit's.
option(QM_PCH "Precompile the headers every file reads" ON)
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(QM_PCH OFF)
endif()
set(QM_PCH_HEADERS
  <fmt/core.h> <fmt/format.h>
  <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint> <cstring> <filesystem>
  <functional> <map> <memory> <mutex> <optional> <set> <span> <string> <string_view> <thread>
  <unordered_map> <utility> <variant> <vector>)

# A test file spends most of its compile time on the headers it shares with its neighbours
# (GoogleTest, the standard library, the module's own headers): the test files of one
# executable are compiled together, a few at a time, in groups of up to this many lines (a
# larger file alone). 0 compiles every test file on its own.
set(QM_UNITY_TEST_LINES 500 CACHE STRING "Lines of test code compiled as one unit (0: no grouping)")

# The program's own sources too, grouped the same way (a group compiled as one unit costs about
# half of its files compiled one by one: most of a small file's time is the headers its group
# shares). The budget is larger: a library file has fewer lines per second of compiling than a
# test file. Optimisation is that of the build type, as for any source. 0: no grouping.
set(QM_UNITY_LIB_LINES 1000 CACHE STRING "Lines of library code compiled as one unit (0: no grouping)")

# A source file that includes the system's C interfaces of the window system or graphics (whose
# macros would rename names in the files after it, and which undo some of them again), defines
# macros of its own or changes the compiler's settings by pragma keeps its own unit.
set(QM_UNITY_ALONE "#include <(X11|GL|GLFW|EGL|KHR)/|#include \"platform/x11/xlib\\.hpp\"|\n# *(define|pragma) ")

# The names a source file declares at its top level (types, constants, functions, at the start
# of a line): two files that both declare one cannot share a unit.
function(qm_top_level_names content out)
  set(names)
  string(REGEX MATCHALL "\n[A-Za-z_][^\n;{}()=]* [*&]?[A-Za-z_][A-Za-z0-9_]* ?[=(]" decls "${content}")
  foreach(d ${decls})
    string(REGEX REPLACE "^.*[ *&]([A-Za-z_][A-Za-z0-9_]*) ?[=(]$" "\\1" name "${d}")
    list(APPEND names ${name})
  endforeach()
  string(REGEX MATCHALL "\n(struct|class|union|enum|enum class) [A-Za-z_][A-Za-z0-9_]*[ :{\n]" types "${content}")
  foreach(t ${types})
    string(REGEX REPLACE "^\n[a-z ]* ([A-Za-z_][A-Za-z0-9_]*)[ :{\n]$" "\\1" name "${t}")
    list(APPEND names ${name})
  endforeach()
  # A namespace alias may be declared again (to the same namespace).
  string(REGEX MATCHALL "\nnamespace [A-Za-z_][A-Za-z0-9_]* =" aliases "${content}")
  foreach(a ${aliases})
    string(REGEX REPLACE "^\nnamespace ([A-Za-z_][A-Za-z0-9_]*) =$" "\\1" alias "${a}")
    list(REMOVE_ITEM names ${alias})
  endforeach()
  list(REMOVE_ITEM names operator)
  list(REMOVE_DUPLICATES names)
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# Puts `sources` of `target` into groups of at most `budget` lines, in order, each compiled as
# one unit: a generated file in the build folder includes them by their path from the source
# root (the same text in every clone, so ccache's hits carry over), and the files themselves
# are no longer compiled on their own. A file that would stay alone in its group, a file larger
# than the budget, one with compile settings of its own, one that QM_UNITY_ALONE matches and one
# that declares a name its group already declares keep their own unit.
function(qm_unity_groups target budget sources)
  if(budget LESS_EQUAL 0)
    return()
  endif()
  set(lines 0)
  set(members)
  set(taken)
  foreach(src ${sources} "")
    set(n ${budget})
    set(names)
    if(src)
      foreach(prop COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS INCLUDE_DIRECTORIES)
        get_source_file_property(own ${src} ${prop})
        if(own)
          set(src "")
          break()
        endif()
      endforeach()
    endif()
    if(src)
      file(READ ${src} content)
      if(content MATCHES "${QM_UNITY_ALONE}")
        set(src "")
        set(content "")
      endif()
    endif()
    if(src)
      string(REGEX MATCHALL "\n" newlines "${content}")
      list(LENGTH newlines n)
      qm_top_level_names("${content}" names)
    endif()
    math(EXPR sum "${lines} + ${n}")
    set(clash OFF)
    foreach(name ${names})
      if(name IN_LIST taken)
        set(clash ON)
        break()
      endif()
    endforeach()
    if(sum GREATER budget OR clash)
      # The group is full: it is one unit when it holds two files or more.
      list(LENGTH members count)
      if(count GREATER 1)
        set(text "// Generated by qm_unity_groups: these files compile as one unit.\n")
        foreach(m ${members})
          file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${m})
          string(APPEND text "#include \"${rel}\"\n")
        endforeach()
        # Named after its first file, so that a group keeps its name while its files stay.
        list(GET members 0 first)
        get_filename_component(first ${first} NAME_WE)
        set(unit ${CMAKE_CURRENT_BINARY_DIR}/unity/${target}_${first}.cpp)
        file(CONFIGURE OUTPUT ${unit} CONTENT "${text}" @ONLY)
        target_sources(${target} PRIVATE ${unit})
        set_source_files_properties(${members} PROPERTIES HEADER_FILE_ONLY ON)
      endif()
      set(lines 0)
      set(members)
      set(taken)
    endif()
    if(src AND n LESS budget)
      math(EXPR lines "${lines} + ${n}")
      list(APPEND members ${src})
      list(APPEND taken ${names})
    endif()
  endforeach()
endfunction()

function(qm_module name)
  cmake_parse_arguments(M "OWN_UNITS;OWN_TEST_UNITS" "" "DEPS;PRIVATE_DEPS;TEST_DEPS;DIRS" ${ARGN})
  if(M_OWN_TEST_UNITS)
    set(QM_UNITY_TEST_LINES 0)
  endif()
  if(NOT M_DIRS)
    set(M_DIRS .)
  endif()
  set(all)
  foreach(d ${M_DIRS})
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp)
    list(APPEND all ${found})
  endforeach()
  set(srcs ${all})
  list(FILTER srcs EXCLUDE REGEX "_(test|bench)\\.cpp$")
  set(tests ${all})
  list(FILTER tests INCLUDE REGEX "_test\\.cpp$")
  set(display_tests ${tests})
  list(FILTER display_tests INCLUDE REGEX "_display_test\\.cpp$")
  list(FILTER tests EXCLUDE REGEX "_display_test\\.cpp$")
  set(service_tests ${tests})
  list(FILTER service_tests INCLUDE REGEX "_service_test\\.cpp$")
  list(FILTER tests EXCLUDE REGEX "_service_test\\.cpp$")
  set(benches ${all})
  list(FILTER benches INCLUDE REGEX "_bench\\.cpp$")

  set(lib qm_${name})
  if(NOT name MATCHES "_testing$")
    set_property(GLOBAL APPEND PROPERTY QM_LIBS ${lib})
  endif()
  if(srcs)
    add_library(${lib} STATIC ${srcs})
    target_include_directories(${lib} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${lib} PUBLIC ${M_DEPS} PRIVATE ${M_PRIVATE_DEPS})
    if(NOT M_OWN_UNITS)
      qm_unity_groups(${lib} ${QM_UNITY_LIB_LINES} "${srcs}")
    endif()
    qm_use_pch(${lib} qm_lib_pch)
  else()
    add_library(${lib} INTERFACE)
    target_include_directories(${lib} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${lib} INTERFACE ${M_DEPS})
  endif()

  if(tests)
    qm_test_executable(${lib}_tests unit "${tests}" ${lib} ${M_TEST_DEPS})
  endif()
  if(display_tests)
    qm_test_executable(${lib}_display_tests display "${display_tests}" ${lib} ${M_TEST_DEPS})
  endif()
  if(service_tests)
    qm_test_executable(${lib}_service_tests service "${service_tests}" ${lib} ${M_TEST_DEPS})
  endif()
  if(benches)
    add_executable(${lib}_bench ${benches})
    target_link_libraries(${lib}_bench PRIVATE ${lib} ${M_TEST_DEPS} benchmark::benchmark_main)
    set_target_properties(${lib}_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
  endif()
endfunction()

# Makes `target` read its precompiled headers from `pch` (qm_lib_pch or qm_test_pch), made on
# first use.
function(qm_use_pch target pch)
  if(NOT QM_PCH)
    return()
  endif()
  if(NOT TARGET ${pch})
    set(src ${PROJECT_BINARY_DIR}/${pch}.cpp)
    file(CONFIGURE OUTPUT ${src} CONTENT "// Precompiled headers are made with this unit.\n")
    add_library(${pch} OBJECT ${src})
    if(pch STREQUAL "qm_test_pch")
      target_link_libraries(${pch} PRIVATE GTest::gmock fmt::fmt)
      target_compile_options(${pch} PRIVATE ${QM_TEST_COMPILE_OPTIONS})
      target_precompile_headers(${pch} PRIVATE <gtest/gtest.h> <gmock/gmock.h> ${QM_PCH_HEADERS})
    else()
      target_link_libraries(${pch} PRIVATE fmt::fmt)
      target_precompile_headers(${pch} PRIVATE ${QM_PCH_HEADERS})
    endif()
  endif()
  target_precompile_headers(${target} REUSE_FROM ${pch})
  # The precompiled headers are fmt's too: a unit reads them with fmt's definitions (FMT_SHARED)
  # whether or not its target links fmt, else GCC refuses the header and reads them again.
  target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:fmt::fmt,INTERFACE_COMPILE_DEFINITIONS>)
endfunction()

function(qm_test_executable exe label sources)
  add_executable(${exe} ${sources})
  target_link_libraries(${exe} PRIVATE ${ARGN} qm_core_testing GTest::gmock GTest::gtest_main)
  target_compile_options(${exe} PRIVATE ${QM_TEST_COMPILE_OPTIONS})
  qm_use_pch(${exe} qm_test_pch)
  qm_unity_groups(${exe} ${QM_UNITY_TEST_LINES} "${sources}")
  set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  # Unit tests that start real processes (the tools, children of their own) also carry the
  # label "process": with the display and service tests they are the ones that timing can hurt,
  # which scripts/stress-test runs under load.
  set(labels ${label})
  if(label STREQUAL "unit")
    foreach(src ${sources})
      file(STRINGS ${src} starts REGEX "bin_dir\\(\\)|process::spawn|run_command|std::system|fork\\(|popen\\(" LIMIT_COUNT 1)
      if(starts)
        list(APPEND labels process)
        break()
      endif()
    endforeach()
  endif()
  gtest_discover_tests(${exe}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300)
  # The discovery script splits every property value at its semicolons, so a list such as the
  # environment or the labels cannot pass through it: a second file, read after the discovery
  # script, sets them on the tests that script listed.
  set(env_file "${CMAKE_CURRENT_BINARY_DIR}/${exe}_env.cmake")
  file(WRITE "${env_file}"
    "if(${exe}_TESTS)\n"
    "  set_tests_properties(\${${exe}_TESTS} PROPERTIES ENVIRONMENT [==[${QM_TEST_ENV}]==] LABELS [==[${labels}]==])\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${env_file}")
endfunction()

# Adds every folder right below `dir` (a full path) that has a CMakeLists.txt, in name order.
function(qm_add_subfolders dir)
  file(GLOB subs CONFIGURE_DEPENDS ${dir}/*/CMakeLists.txt)
  list(SORT subs)
  foreach(s ${subs})
    get_filename_component(d ${s} DIRECTORY)
    add_subdirectory(${d})
  endforeach()
endfunction()

# Adds the folder `top` when it has a CMakeLists.txt, then every folder right below it that has one.
function(qm_add_modules top)
  if(EXISTS ${PROJECT_SOURCE_DIR}/${top}/CMakeLists.txt)
    add_subdirectory(${top})
  endif()
  qm_add_subfolders(${PROJECT_SOURCE_DIR}/${top})
endfunction()
