#pragma once
// ov.host.banner.show and ov.host.banner.dismiss: their argument checks on
// the script worker, a ticket in the banner order, the platform work on the
// blocking pool, and the come-forward grant of a guest whose banner got an
// action.
//
// Threads: the members on the calling context's worker; the jobs on the pool.
#include <optional>
#include <string_view>

#include "orvane/platform/desktop_banner.h"

namespace orvane::logic {

// "system", "light", "dark" or "#RGB" / "#RRGGBB" / "#RRGGBBAA" after trimming
// white space (empty is "system"); none for anything else.
std::optional<platform::BannerBackground> parse_banner_background(std::string_view text);

void register_banner_operations();

}  // namespace orvane::logic
