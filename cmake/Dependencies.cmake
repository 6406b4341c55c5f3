# Third-party libraries, all from Debian packages except QuickJS (see scripts/setup).
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(PkgConfig REQUIRED)

# Standalone Asio ships no CMake or pkg-config files.
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(asio INTERFACE)
target_include_directories(asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
target_compile_definitions(asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
# Everywhere too: the shared precompiled headers hold Asio, and a header is
# only reused under the definitions it was built with.
add_compile_definitions(ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(asio INTERFACE Threads::Threads)

if(OSTREL_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  enable_testing()
endif()

# QuickJS, built from the sources scripts/setup unpacks.
set(QUICKJS_DIR ${CMAKE_SOURCE_DIR}/third_party/quickjs)
if(EXISTS ${QUICKJS_DIR}/quickjs.c)
  file(READ ${QUICKJS_DIR}/VERSION _qjs_version)
  string(STRIP "${_qjs_version}" _qjs_version)
  add_library(quickjs STATIC
    ${QUICKJS_DIR}/quickjs.c ${QUICKJS_DIR}/libregexp.c ${QUICKJS_DIR}/libunicode.c
    ${QUICKJS_DIR}/cutils.c ${QUICKJS_DIR}/libbf.c)
  target_compile_definitions(quickjs PRIVATE _GNU_SOURCE CONFIG_VERSION="${_qjs_version}" CONFIG_BIGNUM)
  # Third-party C: no warnings and no debug information. Optimised in every
  # build: the unoptimised test build would otherwise run every script slowly.
  # Its assertions (the leak check at runtime teardown among them) are on in
  # the sanitizer builds, off elsewhere, as released.
  target_compile_options(quickjs PRIVATE -w -g0 -O2)
  if(OSTREL_SANITIZE)
    set(_qjs_assertions ON)
  else()
    set(_qjs_assertions OFF)
  endif()
  option(OSTREL_ENGINE_ASSERTIONS "Build QuickJS with its assertions" ${_qjs_assertions})
  if(NOT OSTREL_ENGINE_ASSERTIONS)
    target_compile_definitions(quickjs PRIVATE NDEBUG)
  endif()
  # Its known undefined behaviour (shifts, overflows in libbf) is not ours to mend.
  if(OSTREL_SANITIZE MATCHES "undefined")
    target_compile_options(quickjs PRIVATE -fno-sanitize=undefined)
  endif()
  target_include_directories(quickjs SYSTEM INTERFACE ${QUICKJS_DIR})
  target_link_libraries(quickjs PUBLIC m dl Threads::Threads)
  set_target_properties(quickjs PROPERTIES POSITION_INDEPENDENT_CODE ON)
else()
  message(WARNING "QuickJS sources missing: run scripts/setup")
endif()

# LMDB ships neither CMake nor pkg-config files on Debian 12.
find_path(LMDB_INCLUDE_DIR lmdb.h REQUIRED)
find_library(LMDB_LIBRARY lmdb REQUIRED)
add_library(lmdb INTERFACE)
target_include_directories(lmdb SYSTEM INTERFACE ${LMDB_INCLUDE_DIR})
target_link_libraries(lmdb INTERFACE ${LMDB_LIBRARY})

# Package archives (zstd-compressed tar) and HTTP downloads.
find_package(CURL REQUIRED)
find_package(LibArchive REQUIRED)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
# gzip and deflate for the script runtime's compression streams.
find_package(ZLIB REQUIRED)
# Ed25519 verification with the strict checks (small-order and non-canonical refused).
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
