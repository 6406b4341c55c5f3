# Two shared precompiled headers: one for the libraries, one for the test
# binaries (built at -O0). Each target takes one over (REUSE_FROM), so the
# standard library, JSON, the async runtime and the test framework parse once
# per build instead of once per batch. A header is only reused with the flags
# it was built with, hence two.
option(OSTREL_PCH "Shared precompiled headers" ON)

set(OSTREL_PCH_HEADERS
  <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <cstdlib> <deque> <expected>
  <filesystem> <fstream> <functional> <future> <map> <memory> <mutex> <optional> <set>
  <sstream> <string> <string_view> <thread> <unordered_map> <utility> <variant> <vector>
  <nlohmann/json.hpp>
  <asio/any_io_executor.hpp> <asio/awaitable.hpp> <asio/co_spawn.hpp> <asio/detached.hpp>
  <asio/io_context.hpp> <asio/post.hpp> <asio/steady_timer.hpp> <asio/use_awaitable.hpp>
  <asio/use_future.hpp>)

if(OSTREL_PCH)
  add_library(ostrel-lib-pch OBJECT ${CMAKE_CURRENT_LIST_DIR}/pch.cpp)
  target_link_libraries(ostrel-lib-pch PRIVATE asio nlohmann_json::nlohmann_json)
  target_precompile_headers(ostrel-lib-pch PRIVATE ${OSTREL_PCH_HEADERS})
  if(OSTREL_BUILD_TESTS)
    add_library(ostrel-test-pch OBJECT ${CMAKE_CURRENT_LIST_DIR}/pch.cpp)
    target_link_libraries(ostrel-test-pch PRIVATE asio nlohmann_json::nlohmann_json GTest::gtest)
    target_compile_options(ostrel-test-pch PRIVATE ${OSTREL_TEST_OPTIMIZATION})
    target_precompile_headers(ostrel-test-pch PRIVATE ${OSTREL_PCH_HEADERS} <gtest/gtest.h>)
  endif()
endif()

# ostrel_precompiled(<target> LIBRARY|TEST)
function(ostrel_precompiled target kind)
  if(kind STREQUAL "TEST")
    set(_pch ostrel-test-pch)
  else()
    set(_pch ostrel-lib-pch)
  endif()
  if(TARGET ${_pch})
    target_precompile_headers(${target} REUSE_FROM ${_pch})
  endif()
endfunction()
