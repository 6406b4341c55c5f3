#pragma once
// Text rules of the chrome: the framework's internal pages, the chrome keys
// of mini-app and surface entries, page paths, and browser tab titles.
//
// Key forms: "pin:ovapp:" + app id (a Pin), "ovapp:" + app id (a mini-app
// entry), "surface:" + surface id (a surface entry).
//
// Threads: pure functions (browser_tab_title reads the display language).
#include <optional>
#include <string>
#include <string_view>

namespace orvane::windows::chrome {

// The internal page an "orvane://" URL names: "settings", "bookmarks",
// "history" or "downloads". Surrounding white space is trimmed and the URL
// matched without regard to ASCII case; the page name ends at the first "/",
// "?" or "#". Anything else gives none.
std::optional<std::string> internal_page_of_url(std::string_view url);

// The app id of a "pin:ovapp:" key or, failing that prefix, an "ovapp:" key,
// trimmed; none when neither prefix matches or nothing is left.
std::optional<std::string> strip_ovapp_key_prefix(std::string_view key);

// The trimmed id of a "surface:" key; none for other keys or a blank id.
std::optional<std::string> surface_key_id(std::string_view key);
// surface_key_id, or else the key unchanged.
std::string surface_key_id_or_key(std::string_view key);

// Without one leading "/" and without the first of ".tsx", ".ts", ".jsx",
// ".js", ".html" that ends it (case-sensitive): "/pages/a/index.tsx" gives
// "pages/a/index".
std::string normalize_page_path(std::string_view path);

// The title a browser tab shows: its trimmed title when not blank; else the
// URL's host (and port) without user information; else the built-in "New
// Tab" text in the display language.
std::string browser_tab_title(std::string_view title, std::optional<std::string_view> url);

}  // namespace orvane::windows::chrome
