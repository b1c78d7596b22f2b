# Build helpers shared by every folder.
#
#   tarrowind_library(NAME <target> [DIR <dir>] LINK <libs...>)
#     a static library of every *.cpp in DIR (default: the current folder), not recursing;
#     headers are included as "folder/File.h" from the repository root.
#   tarrowind_tests(NAME <binary> LABEL <label> LINK <libs...> [DIR <dir>])
#     one GoogleTest binary of every *.cpp in DIR (default: tests/), registered with CTest
#     under the label.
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
    # A folder whose code is still to come: headers only.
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
  cmake_parse_arguments(ARG "" "NAME;LABEL;DIR" "LINK" ${ARGN})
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
  gtest_discover_tests(${ARG_NAME}
    PROPERTIES LABELS ${ARG_LABEL}
    DISCOVERY_TIMEOUT 60)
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
