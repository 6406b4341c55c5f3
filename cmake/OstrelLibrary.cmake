# ostrel_test_binary(<target> SOURCES ... LIBS ... [LABEL <label>] [INCLUDES ...]
#                    [ONE_PROCESS] [TIMEOUT <s>])
# One GoogleTest binary. Tests build at -O1: it halves their compile time and
# still inlines what the tests that drive real engines need. Every test finds
# the source tree (sample assets, test data) through OSTREL_SOURCE_DIR, set at
# run time so that the objects do not depend on where the checkout lives.
# ONE_PROCESS runs the binary as one test instead of one process per case (for
# binaries that share one expensive process-wide resource, such as a browser).
function(ostrel_test_binary target)
  cmake_parse_arguments(ARG "ONE_PROCESS" "LABEL;TIMEOUT" "SOURCES;LIBS;INCLUDES" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_include_directories(${target} PRIVATE ${ARG_INCLUDES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} ostrel-testing GTest::gtest GTest::gtest_main)
  target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-O1>)
  if(NOT ARG_LABEL)
    set(ARG_LABEL ${target})
  endif()
  set(_env "OSTREL_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  if(ARG_ONE_PROCESS)
    if(NOT ARG_TIMEOUT)
      set(ARG_TIMEOUT 600)
    endif()
    add_test(NAME ${target} COMMAND ${target})
    set_tests_properties(${target} PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "${_env}")
  else()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60
                         PROPERTIES LABELS ${ARG_LABEL} ENVIRONMENT "${_env}")
  endif()
endfunction()

# ostrel_library(<name> SOURCES ... DEPS ... PRIVATE_DEPS ...)
# One static library per directory under libs/, public headers under include/,
# its tests (tests/*.cpp) in one binary <name>-tests.
function(ostrel_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    message(STATUS "${name}: no sources yet, skipped")
    return()
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                     PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  if(OSTREL_BUILD_TESTS AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
    if(_tests)
      ostrel_test_binary(${name}-tests SOURCES ${_tests} LIBS ${name} LABEL ${name}
                         INCLUDES ${CMAKE_CURRENT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    endif()
  endif()
endfunction()
