#pragma once
// An errno value worded as the system words it.
#include <string>
#include <system_error>

namespace orvane::platform {

inline std::string system_text(int error) { return std::error_code(error, std::generic_category()).message(); }

}  // namespace orvane::platform
