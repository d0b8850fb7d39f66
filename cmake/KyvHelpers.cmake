# Shared settings and helpers for every target of the project.

find_program(KYV_CCACHE ccache)
if(KYV_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER "${KYV_CCACHE}")
  set(CMAKE_CXX_COMPILER_LAUNCHER "${KYV_CCACHE}")
endif()

add_compile_options(-Wall -Wextra)

option(KYV_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(KYV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Where the Windows build (mingw preset) puts its output; system tests run those programs under Wine.
set(KYV_WINDOWS_BUILD_DIR "${CMAKE_SOURCE_DIR}/build/mingw" CACHE PATH "Build folder of the mingw-w64 build")

# kyv_test(<name> SOURCES ... [LIBS ...] [LABEL unit|system] [ENV VAR=VALUE ...])
# A GoogleTest executable whose cases are registered with CTest under the given label.
function(kyv_test name)
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(ARG_ENV)
    # gtest_discover_tests keeps only the first entry of a list-valued ENVIRONMENT property, so the
    # variables are set by running the test program through `cmake -E env` instead.
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${CMAKE_COMMAND};-E;env;${ARG_ENV}")
  endif()
  gtest_discover_tests(${name}
    PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT}
    DISCOVERY_TIMEOUT 60)
endfunction()
