# Shared compile settings and helpers for the project's targets.

# Warnings are errors in our own builds (the presets, scripts/test and CI turn this on); a
# user's plain build of any build type only shows them.
option(BRIMHOLD_WARNINGS_AS_ERRORS "Treat compiler warnings in the project's code as errors" OFF)

add_library(brimhold_warnings INTERFACE)
target_compile_options(brimhold_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow
                                                   -Wnon-virtual-dtor -Wimplicit-fallthrough)
if(BRIMHOLD_WARNINGS_AS_ERRORS)
  target_compile_options(brimhold_warnings INTERFACE -Werror)
endif()
# g++ 12 at -O3 reports out-of-bounds copies and overlapping copies inside libstdc++'s own
# containers that cannot happen (known false positives); they stay warnings.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(brimhold_warnings INTERFACE
                         $<$<CONFIG:Release>:-Wno-error=stringop-overflow -Wno-error=restrict>)
endif()

# clang 16 does not announce the concepts level that libstdc++ 12 asks of <expected>, though it
# compiles it; every clang build says so for it.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 17)
  add_compile_options(-D__cpp_concepts=202002L -Wno-macro-redefined)
endif()

if(BRIMHOLD_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()

if(BRIMHOLD_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# brimhold_string_literal(OUT VALUE): VALUE escaped for the inside of a C++ string literal
# (backslashes and quotes), as a Windows path such as C:\certs\ca.pem needs.
function(brimhold_string_literal out value)
  string(REPLACE "\\" "\\\\" text "${value}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# brimhold_library(NAME SOURCES ... DEPS ...): one area's library; headers live beside sources
# and are included as "<area>/<header>.hpp" from src/.
function(brimhold_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE brimhold_warnings)
endfunction()

# brimhold_program(NAME SOURCES ... DEPS ... [OUTPUT_SUBDIR dir])
function(brimhold_program name)
  cmake_parse_arguments(ARG "" "OUTPUT_SUBDIR" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} brimhold_warnings)
  if(ARG_OUTPUT_SUBDIR)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY
                                             ${CMAKE_BINARY_DIR}/bin/${ARG_OUTPUT_SUBDIR})
  endif()
endfunction()

# The build folder as the test programs see it. Under Wine the Linux root is drive Z:, whose root
# Wine reports as a reparse point (it is a mount point), so paths through it are refused as
# managed paths; scripts/wine-run shows a build's own folder as drive B: of the build's prefix.
if(WIN32 AND CMAKE_CROSSCOMPILING)
  set(BRIMHOLD_TEST_BUILD_DIR "B:/")
else()
  set(BRIMHOLD_TEST_BUILD_DIR "${CMAKE_BINARY_DIR}")
endif()

# brimhold_test(NAME [RUN_SERIAL] SOURCES ... DEPS ...): one GoogleTest executable registered with
# CTest. RUN_SERIAL: its tests change what other tests' processes read (the Wine prefix's settings,
# the build's own programs), so none runs beside them.
function(brimhold_test name)
  cmake_parse_arguments(ARG "RUN_SERIAL" "" "SOURCES;DEPS" ${ARGN})
  set(serial)
  if(ARG_RUN_SERIAL)
    set(serial RUN_SERIAL TRUE)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} brimhold_test_harness GTest::gtest_main
                                        GTest::gmock brimhold_warnings)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "BRIMHOLD_BUILD_DIR=${BRIMHOLD_TEST_BUILD_DIR}"
                                  ${serial})
endfunction()
