#pragma once
// How the control channel's mini-app page and navigation methods find their
// target, and the page record they answer with: the app an `appid` names, the
// page a `page` text names, the page's live web view, and one page's record.
// Every failure is a text the method answers unchanged.
//
// Threads: any thread; each lookup takes the app's and the page's own locks
// for its own read only.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/control_runtime/result_records.h"

namespace orvane::ovapp {
class OvApp;
class PageInstance;
}  // namespace orvane::ovapp
namespace orvane::webview {
class WebViewSession;
}

namespace orvane::host::control_pages {

namespace cr = control_runtime;

// Trimmed; "current" in any ASCII case is the active app's id ("no current
// ovapp" without one); blank is "appid is required".
std::expected<std::string, std::string> resolve_app_id(std::string_view appid);
// resolve_app_id, then the running app ("ovapp is not active: {id}"); no home
// app fallback.
std::expected<std::shared_ptr<ovapp::OvApp>, std::string> require_running_ovapp(std::string_view appid);
// Trimmed; blank or "current" in any ASCII case is the active app, else the
// configured home app, else "no current ovapp"; the app must run.
std::expected<std::shared_ptr<ovapp::OvApp>, std::string> resolve_control_app(std::string_view appid);

struct ControlPage {
    std::shared_ptr<ovapp::PageInstance> page;
    std::optional<std::string> name;
};
// Trimmed; absent, blank or "current" in any ASCII case is the current page
// (the page host's text, "No current page", without one); else a page key,
// else a configured page name with an opened instance.
std::expected<ControlPage, std::string> resolve_control_page(const ovapp::OvApp& app,
                                                             const std::optional<std::string>& page);
// The resolved page's live web view, or "page WebView is not ready".
std::expected<std::shared_ptr<webview::WebViewSession>, std::string> page_webview_for_control(
    const ovapp::OvApp& app, const std::optional<std::string>& page);
// The live web view bound to the page, or null.
std::shared_ptr<webview::WebViewSession> live_page_webview(const ovapp::PageInstance& page);

// Whether the page's onReady went out for its current document.
bool page_ready(const ovapp::PageInstance& page);

// The first declared page's name whose route equals `path`.
std::optional<std::string> page_name_for_route(const ovapp::OvApp& app, std::string_view path);

// The record of one page: from the app's page listing when it lists the page
// (`name` unused), else from the page itself.
cr::OvAppDevPageInfo page_dev_info(const ovapp::OvApp& app, const ovapp::PageInstance& page,
                                   std::optional<std::string> name);

// The "ovapp.page.list" answer of a running app.
control::JsonValue page_list_answer(const ovapp::OvApp& app);

// The element-query script, its value a JSON text of the description (so its
// keys keep their order). Errors: "invalid selector: {writer's message}".
std::expected<std::string, std::string> build_element_query_script(std::string_view selector,
                                                                   std::optional<std::uint64_t> index, bool all,
                                                                   std::optional<std::uint64_t> text_limit);

}  // namespace orvane::host::control_pages
