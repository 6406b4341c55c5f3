#pragma once
// The browser program the engine runs.
#include <filesystem>

namespace orvane::webview {

// Where Debian installs the browser.
std::filesystem::path default_chromium_executable();

// Whether `executable` exists and may be run.
bool chromium_available(const std::filesystem::path& executable = default_chromium_executable());

}  // namespace orvane::webview
