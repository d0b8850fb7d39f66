# Shared settings and helpers for every target of the project.

find_program(KYV_CCACHE ccache)
# A launcher given on the command line (scripts/unit-costs measures each unit) takes ccache's place.
if(KYV_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(CMAKE_C_COMPILER_LAUNCHER "${KYV_CCACHE}")
  set(CMAKE_CXX_COMPILER_LAUNCHER "${KYV_CCACHE}")
endif()

add_compile_options(-Wall -Wextra)

# mold links the native programs several times faster than GNU ld (the test programs carry large
# debug sections); the mingw-w64 build keeps its own linker.
find_program(KYV_MOLD mold)
if(KYV_MOLD AND NOT WIN32)
  add_link_options(-fuse-ld=mold)
endif()

option(KYV_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(KYV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# ThreadSanitizer for the engine's threaded tests (the tsan preset; it cannot share a build with the
# address sanitizer). Debug, so that the server core's lock-order check runs too.
option(KYV_TSAN "Build with ThreadSanitizer" OFF)
if(KYV_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# clang links a sanitizer's runtime into each program and not into shared libraries: such a
# library takes the runtime's symbols from the program that loads it.
set(KYV_SANITIZER_RUNTIME_IN_PROGRAMS OFF)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND (KYV_SANITIZE OR KYV_TSAN OR KYV_FUZZ))
  set(KYV_SANITIZER_RUNTIME_IN_PROGRAMS ON)
endif()

# libFuzzer targets (the fuzz preset, clang): every unit instrumented for coverage and checked by
# the sanitizers; kyv_fuzz builds all fuzz targets.
option(KYV_FUZZ "Build the libFuzzer targets (clang only)" OFF)
if(KYV_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  add_custom_target(kyv_fuzz)
endif()

# kyv_fuzz_target(<name> SOURCES ... [LIBS ...]): a libFuzzer program, built only with KYV_FUZZ.
function(kyv_fuzz_target name)
  if(NOT KYV_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(kyv_fuzz ${name})
endfunction()

# Where the Windows build (mingw preset) puts its output; system tests run those programs under Wine.
set(KYV_WINDOWS_BUILD_DIR "${CMAKE_SOURCE_DIR}/build/mingw" CACHE PATH "Build folder of the mingw-w64 build")
# Where each build puts the stand-ins of the launcher's pinned downloads (tools/setup_stand_ins, and
# in the mingw build tools/win32/setup_stand_ins).
set(KYV_SETUP_STAND_INS_DIR "${CMAKE_BINARY_DIR}/setup-stand-ins")

# Everything the unit tests run (their programs and what those start or load): the presets that run
# only unit tests build this target, not the whole tree.
add_custom_target(kyv_unit_tests)

# kyv_unit_test_targets(<target>...): targets a unit test registered by hand (add_test) runs.
function(kyv_unit_test_targets)
  add_dependencies(kyv_unit_tests ${ARGN})
endfunction()

# The test programs' own units carry line tables only (-g1): a failure's backtrace still names files
# and lines, and the full debug information, a third of a test unit's compile time, is left to the
# code under test, which keeps the preset's flags. They are all position-independent code as Qt's
# programs must be (-fPIC), so that they can share one precompiled header. Through a precompiled
# header GCC 12 no longer takes the standard library's inlined string code for a system header and
# reports its known false bounds warnings there (array-bounds, stringop-overread/overflow); clang
# (the sanitizer and fuzz presets) has no such warnings.
set(KYV_TEST_COMPILE_OPTIONS -g1 -fPIC)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND KYV_TEST_COMPILE_OPTIONS -Wno-array-bounds -Wno-stringop-overread -Wno-stringop-overflow)
endif()

# In the optimised builds the test programs' own units are compiled -Og: about a third less compile
# time than -O2, and what they call is the code under test, which keeps the build's optimisation
# (as do the benchmarks). A NO_PCH program compiles code under test among its sources and keeps it
# too. The precompiled header is built with the same level, or GCC would not use it.
set(KYV_TEST_OPTIMIZE $<$<CONFIG:RelWithDebInfo,Release>:-Og>)

# GoogleTest, gmock and the standard headers the tests use, precompiled once per build and shared by
# every test program: each test unit would otherwise parse them again. A unit compiled with other
# flags than the donor's (kyv_test NO_PCH) cannot use it: GCC would skip it silently, so
# -Winvalid-pch reports one that tried; clang refuses to compile such a unit.
function(kyv_test_pch_target)
  if(TARGET kyv_test_pch)
    return()
  endif()
  add_executable(kyv_test_pch EXCLUDE_FROM_ALL "${PROJECT_SOURCE_DIR}/cmake/test_pch.cpp")
  target_link_libraries(kyv_test_pch PRIVATE GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_options(kyv_test_pch PRIVATE ${KYV_TEST_COMPILE_OPTIONS} ${KYV_TEST_OPTIMIZE})
  target_precompile_headers(kyv_test_pch PRIVATE
    <gtest/gtest.h> <gmock/gmock.h>
    <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint> <cstring> <expected>
    <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional> <set> <span> <sstream>
    <string> <string_view> <thread> <utility> <variant> <vector>)
endfunction()

# kyv_test(<name> SOURCES ... [LIBS ...] [LABEL unit|system] [ENV VAR=VALUE ...] [FIXTURE name]
#          [RESOURCE_LOCK name] [RUN_SERIAL] [NO_PCH])
# A GoogleTest executable whose cases are registered with CTest under the given label; FIXTURE names
# a CTest fixture (the FIXTURES_SETUP of another test) that every case requires; RESOURCE_LOCK a
# resource no two cases (of any program naming it) use at once, such as a fixed port. RUN_SERIAL: each
# case runs with no other test beside it. NO_PCH: for a program whose units get flags of their own
# (another sanitizer).
function(kyv_test name)
  cmake_parse_arguments(ARG "NO_PCH;RUN_SERIAL" "LABEL;TIMEOUT;FIXTURE;RESOURCE_LOCK" "SOURCES;LIBS;ENV" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  # kyv_test_support (tests/support): temporary folders, child processes, bounded waits, golden
  # files and tables of changes, one copy for every test program.
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} kyv_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_options(${name} PRIVATE ${KYV_TEST_COMPILE_OPTIONS})
  if(NOT ARG_NO_PCH)
    kyv_test_pch_target()
    target_precompile_headers(${name} REUSE_FROM kyv_test_pch)
    target_compile_options(${name} PRIVATE ${KYV_TEST_OPTIMIZE} -Winvalid-pch)
  endif()
  if(ARG_ENV)
    # gtest_discover_tests keeps only the first entry of a list-valued ENVIRONMENT property, so the
    # variables are set by running the test program through `cmake -E env` instead.
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${CMAKE_COMMAND};-E;env;${ARG_ENV}")
  endif()
  set(fixture "")
  if(ARG_FIXTURE)
    set(fixture FIXTURES_REQUIRED ${ARG_FIXTURE})
  endif()
  if(ARG_RESOURCE_LOCK)
    list(APPEND fixture RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  if(ARG_RUN_SERIAL)
    list(APPEND fixture RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name}
    PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT} ${fixture}
    DISCOVERY_TIMEOUT 60)
  if(ARG_LABEL STREQUAL "unit")
    kyv_unit_test_targets(${name})
  endif()
endfunction()
