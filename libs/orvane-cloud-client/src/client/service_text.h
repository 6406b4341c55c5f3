#pragma once
// What a cloud service says in words (an OAuth error, a call's error message,
// a refusal's body, a parse diagnostic quoting its keys) before the host logs,
// journals or shows it.
#include <cstddef>
#include <string>
#include <string_view>

#include "orvane/log/log_text.h"

namespace ostrel::cloud {

// An error's words fit in this; more is a flood of the log (and of the journal
// the log export sends back), not information.
inline constexpr std::size_t kMaxServiceTextBytes = 512;

// `text` with its control characters escaped, so that it stays one line and
// steers no terminal, cut to kMaxServiceTextBytes.
inline std::string service_text(std::string_view text) {
    return orvane::log::bounded_log_text(text, kMaxServiceTextBytes);
}

}  // namespace ostrel::cloud
