#pragma once
// The scripts every web view registers to run at the start of each of its
// documents (the top document and each frame), before the document's own scripts.
#include <orvane/webview/options.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane::webview::chromium {

// The name of the binding through which pages post messages to the host.
inline constexpr std::string_view kHostBindingName = "__orvaneHostPost";

// The world, and the binding only it has, through which every top document
// reports its title (see title_watch_script).
inline constexpr std::string_view kTitleWorldName = "orvane-title";
inline constexpr std::string_view kTitleBindingName = "__orvaneTitle";
// Longest title a document reports, in UTF-16 units.
inline constexpr std::size_t kMaxTitleChars = 4096;

// The world, and the binding only it has, through which an app page's
// documents hand their context menus to the host (see context_menu_script).
inline constexpr std::string_view kMenuWorldName = "orvane-menu";
inline constexpr std::string_view kMenuBindingName = "__orvaneContextMenu";
// Longest selection a menu takes for copy and cut, in UTF-16 units.
inline constexpr std::size_t kMaxMenuSelectionChars = 1 << 20;

// The page's function through which the host gives its messages credit.
inline constexpr std::string_view kPageCreditName = "__orvaneHostCredit";

// Makes `window.chrome.webview` (addEventListener, removeEventListener,
// postMessage) on top of the binding: postMessage sends a string as it is and
// anything else as its JSON text; host messages arrive as "message" events whose
// `data` is the posted text, each heard first by the document's native receiver
// (`window.__OrvaneRecvMessage`, or kept for it in
// `window.__OrvaneEarlyNativeMessages` up to a bound until it comes). Runs
// first in every document. A text longer than the host takes is dropped in the
// page; the others go under credit (see kPageMessageWindowBytes), given with
// page_credit_expression and `credit_key`.
std::string webview_shim_script(std::string_view credit_key);

// The expression that gives a document `count` messages of credit.
std::string page_credit_expression(std::string_view credit_key, std::size_t count);

// What a message `text` (UTF-8, as the binding delivers it) costs its page's
// window: the shim's count of the same text's UTF-16 units, each 1, a quote or
// backslash 3, a control character 6, any other beyond ASCII 3, and 2 more.
std::size_t page_message_cost(std::string_view text);

// The expression that hands one host message (any text) to the page's
// `window.chrome.webview` listeners.
std::string host_message_expression(std::string_view message);
// Appends the JSON text of Runtime.evaluate's parameters for it,
// {"expression":…}, without writing the expression apart first; gives the
// expression's length.
std::size_t append_host_message_params(std::string& out, std::string_view message);

// Text selection and the desktop markers ("ov-desktop", data-ov-platform).
std::string_view desktop_base_script();
// The page bridge: OrvaneProxy and NativeComponentBridge.
std::string_view windows_page_script();
// A bounded record of the top window's console: window.__OrvanePageConsole.
std::string_view page_console_recorder();

// Run in the title world of every document: the top document's title once it
// has one (an untitled document's empty title once it has loaded), then each
// change of it, through kTitleBindingName.
std::string title_watch_script();

// Run in the menu world of every document of an app page: a context menu the
// page did not cancel is cancelled for the browser and described through
// kMenuBindingName as JSON: {editable, selected, selection, secret, pointer,
// x, y, top}.
std::string context_menu_script();

// The shim followed by the profile's scripts: the default profile gets
// desktop_base_script and windows_page_script, the browser profile
// windows_page_script and page_console_recorder.
std::string document_created_script(WebViewProfile profile, std::string_view credit_key);

}  // namespace orvane::webview::chromium
