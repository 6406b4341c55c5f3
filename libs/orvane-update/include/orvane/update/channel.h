#pragma once
// The channel of a mini-app package and its text form, as written in the index
// records and in signed manifests. Pure functions; any thread.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "orvane/update/update_error.h"

namespace orvane::update {

enum class ReleaseType : std::uint8_t {
    Release = 0,  // "release"
    Draft = 1,    // "draft"
};

// "release" or "draft".
std::string_view channel_text(ReleaseType channel);

// The input trimmed of surrounding white space, then exactly "release" or
// "draft" (case matters); anything else fails with InvalidParameter
// "invalid channel: {trimmed}".
std::expected<ReleaseType, UpdateError> parse_update_channel(std::string_view text);

}  // namespace orvane::update
