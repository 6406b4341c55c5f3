# Test code builds without optimisation: the libraries it drives keep theirs,
# and -O0 compiles a test batch about 10% faster than -O1.
set(OSTREL_TEST_OPTIMIZATION $<$<CONFIG:RelWithDebInfo,Release>:-O0>)

# ctest's order on a first run, before it has times of its own: tests with a
# higher cost start first.
set(OSTREL_LONG_TEST_COST 100)

# ostrel_unity(<target> <batch size> [BY_SIZE] [SCALE <factor>])
# Compiles the target's C++ sources in batches: a generated file per batch
# includes its sources, so the heavy headers parse once per batch. The
# includes are relative to the build folder, so a fresh clone builds the same
# preprocessed text (and the same __FILE__ texts) and hits the compiler cache.
# Sources with their own compile definitions or options stay apart.
# BY_SIZE keeps the number of batches but splits them by the sources' bytes
# instead of their count: a library's few large sources no longer make one
# batch that takes twice as long as the others, which is what a touched
# source among them waits for.
# SCALE multiplies the batch size: OSTREL_BATCH_SCALE unless given (test
# binaries give OSTREL_TEST_BATCH_SCALE).
function(ostrel_unity target batch)
  cmake_parse_arguments(ARG "BY_SIZE" "SCALE" "" ${ARGN})
  if(NOT OSTREL_UNITY_BUILD)
    return()
  endif()
  if(NOT ARG_SCALE)
    set(ARG_SCALE ${OSTREL_BATCH_SCALE})
  endif()
  math(EXPR batch "${batch} * ${ARG_SCALE}")
  get_target_property(_sources ${target} SOURCES)
  set(_batched "")
  set(_kept "")
  foreach(_src IN LISTS _sources)
    get_filename_component(_abs "${_src}" ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    get_source_file_property(_defs "${_abs}" COMPILE_DEFINITIONS)
    get_source_file_property(_opts "${_abs}" COMPILE_OPTIONS)
    if(_abs MATCHES "\\.(cpp|cc|cxx)$" AND NOT _defs AND NOT _opts)
      list(APPEND _batched "${_abs}")
    else()
      list(APPEND _kept "${_src}")
    endif()
  endforeach()
  list(LENGTH _batched _count)
  if(_count LESS 2)
    return()
  endif()
  # ceil(count / batch) batches, in the sources' order. Even batches: sizes
  # differing by one at most. BY_SIZE: batch b ends before the first source
  # whose middle byte lies past b / batches of the whole, taking at least one
  # source and leaving one for each batch after it.
  math(EXPR _batches "(${_count} + ${batch} - 1) / ${batch}")
  set(_sizes "")
  set(_total 0)
  foreach(_abs IN LISTS _batched)
    set(_size 1)
    if(ARG_BY_SIZE)
      file(SIZE "${_abs}" _size)
    endif()
    list(APPEND _sizes ${_size})
    math(EXPR _total "${_total} + ${_size}")
  endforeach()
  set(_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}-unity)
  set(_unity "")
  set(_index 0)
  set(_bytes 0)
  foreach(_b RANGE 1 ${_batches})
    if(ARG_BY_SIZE)
      math(EXPR _goal "(${_total} * ${_b}) / ${_batches}")
      math(EXPR _last "${_count} - ${_batches} + ${_b}")
    else()
      math(EXPR _end "(${_count} * ${_b}) / ${_batches}")
    endif()
    set(_text "// Generated: one batch of ${target}'s sources.\n")
    set(_taken 0)
    while(TRUE)
      if(ARG_BY_SIZE)
        if(_index GREATER_EQUAL _last)
          break()
        endif()
        list(GET _sizes ${_index} _size)
        math(EXPR _middle "${_bytes} + ${_size} / 2")
        if(_taken GREATER 0 AND _middle GREATER_EQUAL _goal)
          break()
        endif()
      elseif(NOT _index LESS _end)
        break()
      endif()
      list(GET _batched ${_index} _abs)
      list(GET _sizes ${_index} _size)
      file(RELATIVE_PATH _rel ${_dir} "${_abs}")
      string(APPEND _text "#include \"${_rel}\"\n")
      math(EXPR _index "${_index} + 1")
      math(EXPR _bytes "${_bytes} + ${_size}")
      math(EXPR _taken "${_taken} + 1")
    endwhile()
    file(CONFIGURE OUTPUT ${_dir}/unity_${_b}.cpp CONTENT "${_text}")
    list(APPEND _unity ${_dir}/unity_${_b}.cpp)
  endforeach()
  # The sources themselves stay known for the layer check (cmake/LibraryGraph.cmake).
  set_property(TARGET ${target} PROPERTY OSTREL_SOURCES ${_sources})
  set_property(TARGET ${target} PROPERTY SOURCES ${_kept} ${_unity})
endfunction()

# Every test binary with its label, "<binary> <label>" a line, in
# <build>/test-binaries.txt: scripts/test builds the binaries of the labels it
# runs and no others.
set_property(GLOBAL PROPERTY OSTREL_TEST_BINARIES "")
function(ostrel_write_test_binaries)
  get_property(_lines GLOBAL PROPERTY OSTREL_TEST_BINARIES)
  list(JOIN _lines "\n" _text)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/test-binaries.txt CONTENT "${_text}\n")
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL ostrel_write_test_binaries)

# ostrel_test_binary(<target> SOURCES ... LIBS ... [LABEL <label>] [INCLUDES ...]
#                    [ONE_PROCESS] [TIMEOUT <s>])
# One GoogleTest binary. Tests build at -O0 (OSTREL_TEST_OPTIMIZATION). Every test finds
# the source tree (sample assets, test data) through OSTREL_SOURCE_DIR, set at
# run time so that the objects do not depend on where the checkout lives.
# ONE_PROCESS runs the binary as one test instead of one process per case (for
# binaries that share one expensive process-wide resource, such as a browser).
function(ostrel_test_binary target)
  cmake_parse_arguments(ARG "ONE_PROCESS" "LABEL;TIMEOUT" "SOURCES;LIBS;INCLUDES" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  # The layer check reads its includes and links too (cmake/LibraryGraph.cmake).
  set_property(TARGET ${target} PROPERTY OSTREL_TEST_BINARY ON)
  target_include_directories(${target} PRIVATE ${ARG_INCLUDES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} ostrel-testing GTest::gtest GTest::gtest_main)
  target_compile_options(${target} PRIVATE ${OSTREL_TEST_OPTIMIZATION})
  ostrel_runs_on_owners(${target} TEST)
  # Test files share most of what they include, so they batch in larger groups;
  # by their bytes where the folder sets OSTREL_TEST_BATCH_BY_SIZE.
  if(OSTREL_TEST_BATCH_BY_SIZE)
    ostrel_unity(${target} ${OSTREL_TEST_BATCH_SIZE} BY_SIZE SCALE ${OSTREL_TEST_BATCH_SCALE})
  else()
    ostrel_unity(${target} ${OSTREL_TEST_BATCH_SIZE} SCALE ${OSTREL_TEST_BATCH_SCALE})
  endif()
  ostrel_precompiled(${target} TEST)
  if(NOT ARG_LABEL)
    set(ARG_LABEL ${target})
  endif()
  set_property(GLOBAL APPEND PROPERTY OSTREL_TEST_BINARIES "${target} ${ARG_LABEL}")
  if(NOT OSTREL_TESTS_ELSEWHERE STREQUAL "" AND ARG_LABEL MATCHES "${OSTREL_TESTS_ELSEWHERE}")
    set_property(TARGET ${target} PROPERTY EXCLUDE_FROM_ALL ON)
    return()
  endif()
  set(_env "OSTREL_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  # A fuzz driver whose run ends before its time budget fails, whatever its
  # binary (ostrel/testing/fuzz.h prints the line).
  set(_ended_early "fuzz: the run ended before its budget")
  if(ARG_ONE_PROCESS)
    if(NOT ARG_TIMEOUT)
      set(ARG_TIMEOUT 600)
    endif()
    add_test(NAME ${target} COMMAND ${target})
    # A whole binary in one process is among the longest tests: started first,
    # it does not run alone at the end of a fresh checkout's first run (later
    # runs order by the times ctest keeps). Its browser or display takes one of
    # the "hosts" slots, as a host test does (app/CMakeLists.txt): two of them
    # beside two host tests on two cores took three to four times as long as on
    # fifteen.
    set_tests_properties(${target} PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "${_env}"
                         COST ${OSTREL_LONG_TEST_COST} RESOURCE_GROUPS hosts:1
                         FAIL_REGULAR_EXPRESSION "${_ended_early}")
  else()
    # Listed when ctest runs, not after each link: a relinked binary costs
    # the build nothing more.
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 DISCOVERY_MODE PRE_TEST
                         PROPERTIES LABELS ${ARG_LABEL} ENVIRONMENT "${_env}"
                         FAIL_REGULAR_EXPRESSION "${_ended_early}")
  endif()
endfunction()

# ostrel_library(<name> SOURCES ... DEPS ... PRIVATE_DEPS ... [NO_TESTS])
# One static library per directory under libs/, public headers under include/,
# its tests (tests/*.cpp) in one binary <name>-tests (fuzz drivers apart, below).
# NO_TESTS for a library's layer split into a target of its own: the library's
# test binaries cover it.
function(ostrel_library name)
  cmake_parse_arguments(ARG "NO_TESTS" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    message(STATUS "${name}: no sources yet, skipped")
    return()
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  ostrel_unity(${name} ${OSTREL_BATCH_SIZE} BY_SIZE)
  ostrel_precompiled(${name} LIBRARY)
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                     PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  if(OSTREL_BUILD_TESTS AND NOT ARG_NO_TESTS AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
    # Fuzz drivers (*_fuzz_test.cpp) form a binary of their own, <name>-fuzz-tests
    # labelled <name>-fuzz, so that a sanitizer run builds them without the rest.
    set(_fuzz ${_tests})
    list(FILTER _fuzz INCLUDE REGEX "_fuzz_test\\.cpp$")
    list(FILTER _tests EXCLUDE REGEX "_fuzz_test\\.cpp$")
    if(_tests)
      ostrel_test_binary(${name}-tests SOURCES ${_tests} LIBS ${name} LABEL ${name}
                         INCLUDES ${CMAKE_CURRENT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    endif()
    if(_fuzz)
      ostrel_test_binary(${name}-fuzz-tests SOURCES ${_fuzz} LIBS ${name} LABEL ${name}-fuzz
                         INCLUDES ${CMAKE_CURRENT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    endif()
  endif()
endfunction()

# ostrel_testing_library(<name> [SOURCES ...] [DEPS ...])
# Test support of library <name> as <name>-testing: headers under testing/include
# (<ns>/<area>/testing/...), sources under testing/src when it has any. The
# sources see the library's src/, where it declares the process-wide state that
# its reset hooks put back; product sources define no testing bodies
# (scripts/check-test-hooks). The library's own tests link it.
function(ostrel_testing_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${name}-testing STATIC ${ARG_SOURCES})
    target_include_directories(${name}-testing PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    set(_scope PUBLIC)
  else()
    add_library(${name}-testing INTERFACE)
    set(_scope INTERFACE)
  endif()
  target_include_directories(${name}-testing ${_scope} ${CMAKE_CURRENT_SOURCE_DIR}/testing/include)
  target_link_libraries(${name}-testing ${_scope} ${name} ${ARG_DEPS})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/testing/include)
  foreach(_binary ${name}-tests ${name}-fuzz-tests)
    if(TARGET ${_binary})
      target_link_libraries(${_binary} PRIVATE ${name}-testing)
    endif()
  endforeach()
endfunction()
