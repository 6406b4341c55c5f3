#pragma once
// The record-reading glue of orvane-base, under the names this library's readers use.
#include "orvane/base/json_read_helpers.h"

namespace orvane::app_context {

using json::read_into;
using json::read_optional;
using json::read_string_list;
using json::read_text_map;
using json::read_word;

}  // namespace orvane::app_context
