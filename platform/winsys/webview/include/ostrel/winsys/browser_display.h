#pragma once
// The engine's browser display on this system: an X server of the host's own
// that nothing shows, where the browser draws a window for each web view and
// from which each window's pixels are read as it is drawn (see
// orvane/webview/browser_display.h). The browser's own path from a page's
// change to its pixels is then the one it takes on a screen, with nothing
// encoded on the way.
#include <filesystem>
#include <memory>
#include <string>

namespace orvane::webview {
class BrowserDisplay;
}

namespace ostrel::winsys {

// Starts one, its authority file in `authority_folder`; null when none can be
// started here (no X server program, or it failed), and the browser then runs
// headless. With a `person_display` (":N"), the browser's CLIPBOARD and
// PRIMARY are bridged to that display's both ways while the display lives
// (ostrel/winsys/x11/clipboard_bridge.h); a bridge that cannot start leaves
// the display without it.
std::shared_ptr<orvane::webview::BrowserDisplay> start_browser_display(const std::filesystem::path& authority_folder,
                                                                       const std::string& person_display = {});

}  // namespace ostrel::winsys
