#pragma once
// A text field that may be null, for the cloud records' readers.
#include <optional>
#include <string>

#include "orvane/base/json_read_helpers.h"
#include "orvane/base/json_reader.h"

namespace ostrel::cloud {

inline orvane::json::Status read_optional_text(orvane::json::Reader& r, std::optional<std::string>& out) {
    return orvane::json::read_optional(r, out, [&] { return r.read_string(); });
}

}  // namespace ostrel::cloud
