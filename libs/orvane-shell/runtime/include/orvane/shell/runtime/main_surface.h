#pragma once
// Main surfaces by content kind, the in-app browser as a main surface, and the
// shell's home control mini-app (the slot lives with the chrome's support
// services: windows::chrome::set_home_control_app_id / home_control_app_id).
//
// Threads: the main thread.
#include <optional>
#include <string>
#include <string_view>

#include "orvane/shell/runtime/services.h"

namespace orvane::shell::runtime {

// Presents the owner's main surface `surface_id` by its content:
//  - Browser, and Native "browser" (with "about:blank"): present_browser_main;
//  - Native "terminal": ends any browser presentation; "native main is unavailable: terminal";
//  - other Native and every Page: "unsupported Windows main surface: {diagnostic text}";
//  - Ovapp whose app runs: presents its current page ("ovapp main is not ready: {id}"
//    when that fails); whose app does not run: opens it in the background.
// Unknown surface: "unknown main surface: {id}", the completion released uncalled.
// The result is the error text, or none. The completion gets success or the
// `Platform` error with the text; for an app that is not running it gets the
// outcome of the open once known (blocked, not installable, ...), not success
// before the open starts.
std::optional<std::string> present_main_surface(std::string_view owner_app_id, std::string_view surface_id,
                                                PlatformCompletion completion);
// The same without completion (main activation, successor presentation): an
// app that is not running is opened in the background and the result is none.
std::optional<std::string> present_main_surface(std::string_view owner_app_id, std::string_view surface_id);

// Clears the browser-only mode, makes the owner the home control mini-app and
// presents the browser tab remembered for the surface, else a new owned tab
// with `initial_url` (allow-blank only for exactly "about:blank"). Errors:
// "home control ovapp is not active: {id}", the browser's text; the
// completion is then released uncalled.
std::optional<std::string> present_browser_main(std::string_view owner_app_id, std::string_view surface_id,
                                                std::string_view initial_url, PlatformCompletion completion);

}  // namespace orvane::shell::runtime
