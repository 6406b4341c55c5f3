# Embeds a text file (a script of ours) into a generated C++ header as one raw
# string literal, regenerated whenever the file changes.
#
#   include(EmbedText)
#   ostrel_embed_text(<target> SOURCE <file> HEADER <name.h> NAME <kConstant>)
#
# The header lands in <binary dir>/generated, which the target's include path
# gets; it defines `inline constexpr std::string_view <kConstant>` holding the
# file's bytes exactly. A .js file is first compiled (syntax only) by the
# script engine, so that a syntax error fails the build with its file and line.
# Run with -P, this file writes one such header.
if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${EMBED_SOURCE}" _text)
  set(_delimiter "OVEMBED")
  string(FIND "${_text}" ")${_delimiter}\"" _clash)
  if(NOT _clash EQUAL -1)
    message(FATAL_ERROR "${EMBED_SOURCE} holds the raw-string delimiter ${_delimiter}")
  endif()
  file(WRITE "${EMBED_HEADER}.tmp"
       "// Generated from ${EMBED_SOURCE_NAME}; edit that file instead.\n#pragma once\n#include <string_view>\n\n"
       "inline constexpr std::string_view ${EMBED_NAME} = R\"${_delimiter}(${_text})${_delimiter}\";\n")
  file(COPY_FILE "${EMBED_HEADER}.tmp" "${EMBED_HEADER}" ONLY_IF_DIFFERENT)
  file(REMOVE "${EMBED_HEADER}.tmp")
  return()
endif()

set(_OSTREL_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_FILE})
set(_OSTREL_EMBED_DIR ${CMAKE_CURRENT_LIST_DIR})

function(ostrel_embed_text target)
  cmake_parse_arguments(ARG "" "SOURCE;HEADER;NAME" "" ${ARGN})
  get_filename_component(_source "${ARG_SOURCE}" ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  get_filename_component(_source_name "${_source}" NAME)
  set(_dir ${CMAKE_CURRENT_BINARY_DIR}/generated)
  set(_header ${_dir}/${ARG_HEADER})
  set(_check)
  if(_source MATCHES "\\.js$" AND TARGET quickjs)
    if(NOT TARGET ostrel-js-syntax-check)
      add_executable(ostrel-js-syntax-check ${_OSTREL_EMBED_DIR}/js_syntax_check.cpp)
      target_link_libraries(ostrel-js-syntax-check PRIVATE quickjs)
    endif()
    set(_check COMMAND ostrel-js-syntax-check ${_source})
  endif()
  add_custom_command(
    OUTPUT ${_header}
    ${_check}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_dir}
    COMMAND ${CMAKE_COMMAND} -DEMBED_SOURCE=${_source} -DEMBED_SOURCE_NAME=${_source_name} -DEMBED_HEADER=${_header}
            -DEMBED_NAME=${ARG_NAME} -P ${_OSTREL_EMBED_SCRIPT}
    DEPENDS ${_source} ${_OSTREL_EMBED_SCRIPT}
    COMMENT "Embedding ${_source_name}"
    VERBATIM)
  target_sources(${target} PRIVATE ${_header})
  target_include_directories(${target} PRIVATE ${_dir})
endfunction()
