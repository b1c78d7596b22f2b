# Build helpers shared by every folder.
#
#   tarrowind_library(NAME <target> [DIR <dir>] LINK <libs...>)
#     a static library of every *.cpp in DIR (default: the current folder), not recursing, or
#     an interface library when DIR holds headers only; headers are included as
#     "folder/File.h" from the repository root.
#   tarrowind_tests(NAME <binary> LABELS <labels...> LINK <libs...> [DIR <dir>]
#                   [SLOW <suites or tests...>])
#     one GoogleTest binary of every *.cpp in DIR (default: tests/), registered with CTest
#     under the labels (LABEL <label> for one); the tests named in SLOW (suites or single
#     tests, see tarrowind_test_labels), which run whole programs, have the label "slow" as
#     well, so that "ctest -LE slow" leaves them out.
#   tarrowind_benchmark(NAME <binary> SOURCES <files...> LINK <libs...>)
#     a Google Benchmark program, built only with TARROWIND_BENCHMARKS.

include(GoogleTest)

function(tarrowind_library)
  cmake_parse_arguments(ARG "" "NAME;DIR" "LINK" ${ARGN})
  if(NOT ARG_DIR)
    set(ARG_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
  if(NOT sources)
    # A folder of headers only (platform/fd, platform/text): an interface library.
    add_library(${ARG_NAME} INTERFACE)
    target_include_directories(${ARG_NAME} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${ARG_NAME} INTERFACE ${ARG_LINK} Threads::Threads)
    return()
  endif()
  add_library(${ARG_NAME} STATIC ${sources})
  target_include_directories(${ARG_NAME} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_LINK} Threads::Threads)
endfunction()

function(tarrowind_tests)
  cmake_parse_arguments(ARG "" "NAME;LABEL;DIR" "LABELS;LINK;SLOW" ${ARGN})
  if(NOT ARG_DIR)
    set(ARG_DIR ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${ARG_NAME} ${sources})
  target_include_directories(${ARG_NAME} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LINK} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${ARG_NAME} DISCOVERY_TIMEOUT 60)
  tarrowind_test_labels(${ARG_NAME} LABELS ${ARG_LABEL} ${ARG_LABELS} SLOW ${ARG_SLOW})
endfunction()

#   tarrowind_test_labels(<binary> LABELS <labels...> [SLOW <suites or tests...>])
#     the labels of the tests that gtest_discover_tests found in the binary (a binary that was
#     not built registers none), "slow" added to those of SLOW: a suite (named without the
#     prefix of its instantiation or the number of its type) or one test ("Suite.Test").
#     gtest_discover_tests sets a single label only, so a script that CTest runs after the
#     binary's tests sets them.
function(tarrowind_test_labels binary)
  cmake_parse_arguments(ARG "" "" "LABELS;SLOW" ${ARGN})
  set(slow_patterns "^$")
  foreach(slow IN LISTS ARG_SLOW)
    if(slow MATCHES "[.]")
      string(REPLACE "." "[.]" slow "${slow}")
      list(APPEND slow_patterns "^([^.]*/)?${slow}(/.*)?$")
    else()
      list(APPEND slow_patterns "^([^.]*/)?${slow}(/[^.]*)?[.]")
    endif()
  endforeach()
  list(JOIN slow_patterns "|" slow_pattern)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${binary}_labels.cmake)
  file(WRITE ${script} "foreach(test IN LISTS ${binary}_TESTS)
  if(test MATCHES [==[${slow_pattern}]==])
    set_tests_properties(\"\${test}\" PROPERTIES LABELS [==[${ARG_LABELS};slow]==])
  else()
    set_tests_properties(\"\${test}\" PROPERTIES LABELS [==[${ARG_LABELS}]==])
  endif()
endforeach()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

function(tarrowind_benchmark)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LINK" ${ARGN})
  if(NOT TARROWIND_BENCHMARKS)
    return()
  endif()
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_include_directories(${ARG_NAME} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LINK} benchmark::benchmark benchmark::benchmark_main)
endfunction()

#   tarrowind_platform_layer(NAME <layer> LINK <libs...>)
#     the library tw_platform_<layer> from the current folder, its tests from tests/
#     (binary platform_<layer>_tests, label "platform"); each library links the layers it
#     includes.
function(tarrowind_platform_layer)
  cmake_parse_arguments(ARG "" "NAME" "LINK" ${ARGN})
  tarrowind_library(NAME tw_platform_${ARG_NAME} LINK ${ARG_LINK})
  set_property(GLOBAL APPEND PROPERTY TARROWIND_PLATFORM_LAYERS tw_platform_${ARG_NAME})
  tarrowind_tests(NAME platform_${ARG_NAME}_tests LABEL platform LINK tw_platform_${ARG_NAME})
endfunction()
