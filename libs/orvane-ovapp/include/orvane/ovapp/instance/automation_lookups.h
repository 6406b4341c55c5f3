#pragma once
// How the control channel's mini-app page methods find their target: an app
// id or "current", a page as "current", a configured page name or a page key,
// the page's web view, and the element-query script they run in a page.
// Every failure is an AutomationLookupError; the control method wraps its
// text into its own error.
//
// Threads: any thread; reads only.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::ovapp {

class OvApp;
class PageInstance;
class PageWebView;

// Why a lookup found nothing; the text is the display text.
struct AutomationLookupError {
    enum class Kind : std::uint8_t {
        NoCurrentApp,     // "no current ovapp"
        AppNotActive,     // "ovapp is not active: {id}"
        NoCurrentPage,    // the current page's error text
        UnknownPageName,  // unknown_page_name_message
        PageNotActive,    // "page is not active: {name}"
        PageNotFound,     // "PageInstance not found: {path}"
        WebViewNotReady,  // "page WebView is not ready"
    };
    Kind kind = Kind::PageNotFound;
    std::string text;
    friend bool operator==(const AutomationLookupError&, const AutomationLookupError&) = default;
};

// The display text, exactly.
inline const std::string& to_string(const AutomationLookupError& error) { return error.text; }

// The running app an argument names: blank or "current" (after trimming) is
// the active app, else the host configuration's home app, else "no current
// ovapp"; any other text is an app id ("ovapp is not active: {id}" when it is
// not running).
std::expected<std::shared_ptr<OvApp>, AutomationLookupError> resolve_automation_app(std::string_view argument);

struct AutomationPage {
    std::shared_ptr<PageInstance> page;
    std::optional<std::string> name;  // the name it was asked by, or its configured name
};

// The page an argument names (not trimmed): absent, empty or "current" is the
// first visible page of the listing, else the app's current page; a page key
// of the page table is that page; else a configured page name, resolved to
// the visible page of its path, else the upper one on the stack, else the
// best ready cached one. Errors: the unknown-name text, "page is not active:
// {name}", "PageInstance not found: {path}", the current page's error.
std::expected<AutomationPage, AutomationLookupError> resolve_automation_page(
    const OvApp& app, const std::optional<std::string>& argument);

// The resolved page's bound web view, or "page WebView is not ready".
std::expected<std::shared_ptr<PageWebView>, AutomationLookupError> automation_page_webview(
    const OvApp& app, const std::optional<std::string>& argument);

// The page of `path` on the stack, searched from the top, or "PageInstance not
// found: {path}".
std::expected<std::shared_ptr<PageInstance>, AutomationLookupError> page_instance_or_not_found(
    const OvApp& app, std::string_view path);

// "unknown page name: {name} (this session knows: {names joined by ", ", or none})".
std::string unknown_page_name_message(const OvApp& app, std::string_view name);

// The path's route key: cut at "?", leading "/" removed, and the last
// segment's extension cut (a "." in an earlier folder stays).
std::string normalize_automation_page_path(std::string_view path);

struct ElementQuery {
    std::string selector;
    std::optional<std::uint64_t> index;
    bool all = false;
    std::optional<std::uint64_t> text_limit;
};
// The script that describes the elements `selector` matches, run in a page.
std::string element_query_script(const ElementQuery& query);

// Whether the page's configuration enables pull-down refresh.
bool page_pull_down_refresh_enabled(const PageInstance& page);

}  // namespace orvane::ovapp
