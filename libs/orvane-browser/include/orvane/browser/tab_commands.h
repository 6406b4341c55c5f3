#pragma once
// Commands on a tab's existing web view (reload, back, forward) and the
// browser-wide user agent, applied to every tab web view at once or to none.
//
// Threads: any thread but the web-view UI thread: the commands wait for the
// UI thread's reply. The browser state lock is held only to copy a tab's
// fields; the user agent has a lock of its own, held across its commands, so
// UI-thread code that reads tabs never waits behind them.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/browser/browser_error.h"

namespace orvane::browser {

// Shows the tab's address again: its pending address, else its current one;
// an "orvane" address is rendered anew as a trusted document, anything else
// is reloaded by the web view. Errors: TabNotFound (text as given); the
// rest as NativeInput with the failure's display text ("browser tab
// generation is stale: {id} not found" when the tab changed meanwhile).
std::expected<void, BrowserError> reload_tab(std::string_view text);

// The web view's history; TabNotFound, TabWebViewNotFound, or WebView.
std::expected<void, BrowserError> tab_go_back(std::string_view text);
std::expected<void, BrowserError> tab_go_forward(std::string_view text);

// Sets (none: clears) the user-agent override of every tab web view. A value
// blank or holding CR, LF or NUL is refused with WebView and changes nothing.
// When a web view refuses, every web view already changed and the refusing
// one are set back and the stored value stays: WebView with the refusal, or
// NativeInput "failed to set browser user agent for {tab}: {error}; rollback
// failed for {tab}: {error}, ..." when setting back failed too.
std::expected<void, BrowserError> set_tab_user_agent(std::optional<std::string> user_agent);

// The stored browser-wide user agent.
std::optional<std::string> browser_user_agent();

}  // namespace orvane::browser
