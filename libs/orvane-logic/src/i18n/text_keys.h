#pragma once
// The table entry named by a dotted text key, shared by the keyed lookups.
#include <optional>
#include <string_view>

#include "orvane/logic/builtin_text.h"

namespace orvane::logic::detail {

std::optional<BuiltinTextKey> builtin_text_key_named(std::string_view text_key);

}  // namespace orvane::logic::detail
