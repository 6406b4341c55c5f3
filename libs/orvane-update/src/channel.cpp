/*
 * Converts a release channel to its text and back; reading trims white space but matches case
 * exactly, so " draft " is accepted while "Draft" gives an invalid-parameter error quoting the
 * trimmed text.
 */
#include "orvane/update/channel.h"

#include <fmt/format.h>

#include "orvane/base/text.h"

namespace orvane::update {

std::string_view channel_text(ReleaseType channel) { return channel == ReleaseType::Draft ? "draft" : "release"; }

std::expected<ReleaseType, UpdateError> parse_update_channel(std::string_view text) {
    const std::string_view trimmed = base::trim_white_space(text);
    if (trimmed == "release") return ReleaseType::Release;
    if (trimmed == "draft") return ReleaseType::Draft;
    return std::unexpected(UpdateError::invalid_parameter(fmt::format("invalid channel: {}", trimmed)));
}

}  // namespace orvane::update
