#pragma once
// A caller's text quoted back in an error text: control characters made
// visible, cut to a bound (a 100 kB tag must not come back whole) and valid
// UTF-8 (a script's lone surrogate arrives as bytes that are not).
#include <cstddef>
#include <string>
#include <string_view>

#include "orvane/base/text.h"
#include "orvane/log/log_text.h"

namespace orvane::app_context {

inline constexpr std::size_t kEchoedInputBytes = 256;

inline std::string echoed_input(std::string_view text) {
    return base::lossy_utf8(log::bounded_log_text(text, kEchoedInputBytes));
}

}  // namespace orvane::app_context
