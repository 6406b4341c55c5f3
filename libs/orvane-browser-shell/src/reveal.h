#pragma once
// Inside the browser shell: showing a download in the desktop's file manager.
#include <expected>
#include <string>

#include "orvane/browser_shell/downloads_page.h"

namespace orvane::browser_shell::detail {

// Through the launcher set for tests, else the real one; the system's text on failure.
std::expected<void, platform::PlatformError> reveal_in_file_manager(const RevealTarget& target);

}  // namespace orvane::browser_shell::detail
