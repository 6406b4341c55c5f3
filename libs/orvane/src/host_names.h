#pragma once
// Names that several parts of the host start share.
#include <string_view>

namespace orvane::host {

inline constexpr std::string_view kBootstrapLogTarget = "orvane::bootstrap";
inline constexpr std::string_view kAppJsonFileName = "app.json";

}  // namespace orvane::host
