#pragma once
// Clearing what the in-app browser stored: the cache (the web views' disk
// cache and cache storage, and the favicon files), site data (storage,
// cookies, service workers of the live browser profile) and history.
//
// Threads: any; the commands block on the web-view UI thread's answer and on
// file calls.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/browser_shell/bookmarks.h"

namespace orvane::windows {
struct WebViewError;
}

namespace orvane::browser_shell {

enum class TimeRange : std::uint8_t { LastHour, Last24Hours, Last7Days, Last4Weeks, AllTime };
// "lastHour", "last24Hours", "last7Days", "last4Weeks", "allTime"; none otherwise.
std::optional<TimeRange> parse_time_range(std::string_view text);
// `now_ms` minus the range (at least 0); none for AllTime.
std::optional<std::uint64_t> time_range_since_ms(TimeRange range, std::uint64_t now_ms);

// "{name}: {text}": UnsupportedOperation for the unsupported kind, else Runtime.
OvAppError webview_error_to_ovapp_error(std::string_view name, const windows::WebViewError& error);
// The error itself when nothing was cleared yet; else Runtime "{a, b} cleared; {error text}".
OvAppError with_cleared_categories(const std::vector<std::string>& cleared, const OvAppError& error);

// Clears the running host's favicon cache (files last written at or after
// `since_ms` when given, and the remembered failed fetches); nothing before
// start-up. Errors: Runtime "clear favicon cache: {system text}" (files
// deleted before stay).
std::expected<void, OvAppError> clear_favicon_cache(std::optional<std::uint64_t> since_ms);

// privacy.clearCache: favicon files, then the profile's cache -> null.
CommandResult clear_cache_command(const CommandContext& context, const CommandInput& input, CancelSignal cancel);
// privacy.clearAllSiteData: the profile's site data -> null.
CommandResult clear_all_site_data_command(const CommandContext& context, const CommandInput& input,
                                          CancelSignal cancel);
// privacy.clearBrowsingData: {"timeRange", "history", "cache", "siteData"} ->
// {"historyRemoved":n}; cache, then site data, then history; InvalidParameter
// "select at least one browsing data category" when none is chosen. A
// web-view answer that clearing from a time is not supported stays an
// UnsupportedOperation; it is never widened to clearing everything.
CommandResult clear_browsing_data_command(const CommandContext& context, const CommandInput& input,
                                          CancelSignal cancel);

}  // namespace orvane::browser_shell

namespace orvane::browser_shell {

// The number of distinct sites among cookie domains: leading dots removed,
// ASCII lower-cased, empty results left out.
std::uint64_t count_cookie_sites(const std::vector<std::string>& domains);

// Why a tab's address is not known: no such tab, or the tab has no web view
// yet. The text is the browser's display text.
struct TabUrlError {
    enum class Kind : std::uint8_t { TabNotFound, NoWebView };
    Kind kind = Kind::TabNotFound;
    std::string text;
    friend bool operator==(const TabUrlError&, const TabUrlError&) = default;
};
inline const std::string& to_string(const TabUrlError& error) { return error.text; }

// A tab's address: what its web view shows now (then recorded as the tab's
// address), else the address the browser recorded or asked for. Errors:
// TabNotFound, NoWebView; a failed web-view query is not one.
std::expected<std::optional<std::string>, TabUrlError> live_tab_url(std::string_view tab_id);

// privacy.getUsage -> {"historyEntries","cacheSites":0,"siteDataSites","cookies"}.
CommandResult privacy_usage_command(const CommandContext& context, const CommandInput& input, CancelSignal cancel);
// privacy.getSiteDataContext {"tabId"} -> {"url","host"} of the tab's website.
CommandResult site_data_context_command(const CommandContext& context, const CommandInput& input,
                                        CancelSignal cancel);
// privacy.clearSiteData {"tabId","cache","siteData"} -> {"cacheCleared","siteDataCleared"};
// then reloads the tab (a failed reload is only logged).
CommandResult clear_site_data_command(const CommandContext& context, const CommandInput& input, CancelSignal cancel);

}  // namespace orvane::browser_shell
