// The privacy page's usage counts and the current tab's site data.
#include <orvane/messaging/run_to_end.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <unordered_set>

#include "orvane/base/text.h"
#include "orvane/browser/tab_commands.h"
#include "orvane/browser/tab_webview.h"
#include "orvane/browser/tabs.h"
#include "orvane/browser_shell/history.h"
#include "orvane/browser_shell/privacy.h"
#include "orvane/log/logging.h"
#include "orvane/ovapp/common/async_runtime.h"
#include "orvane/webview/session.h"
#include "orvane/webview/site_uri.h"
#include "orvane/windows/web_view_error.h"
#include "bookmark_input.h"

namespace orvane::browser_shell {
namespace {

// Reports how much history and how many cookies the browser holds, and finds or clears the site
// data of one tab. Both tab commands decode the tab id, get the address from live_tab_url and
// accept only http or https addresses with a host. Web-view operations are asynchronous and
// wait_for blocks the calling thread until they finish, so these commands must run where blocking
// is allowed. The history count takes the same lock as the code that records visits.
constexpr std::string_view kPrivacyLogTarget = "orvane_browser_shell::privacy";

// Runs one web-view operation to its end from a thread that may block.
template <class Awaitable>
auto wait_for(Awaitable operation) {
    return messaging::run_to_end(ovapp::shared_runtime(), std::move(operation));
}

std::expected<std::uint64_t, OvAppError> count_history_rows(const std::filesystem::path& app_data_dir) {
    // Taken before the database is opened, as in record_visit, so the count cannot fall in the
    // middle of a visit being written in this process.
    std::lock_guard lock(history_db_lock());
    auto db = open_history_db(app_data_dir);
    if (!db) return std::unexpected(db.error());
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db->get(), "SELECT COUNT(*) FROM history", -1, &raw, nullptr) != SQLITE_OK)
        return std::unexpected(history_db_error(db->get()));
    // Declared after db and so destroyed first: the statement is finalized before the database
    // handle goes. A failed prepare leaves no statement behind, so the return above has nothing to
    // free.
    std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> statement(raw, sqlite3_finalize);
    // COUNT(*) yields exactly one row even for an empty table, so any other result is an error.
    if (sqlite3_step(raw) != SQLITE_ROW) return std::unexpected(history_db_error(db->get()));
    const auto count = sqlite3_column_int64(raw, 0);
    return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

std::expected<std::vector<webview::WebViewCookie>, windows::WebViewError> profile_cookies() {
    auto profile = webview::webview_profile_for_site_data();
    if (!profile) return std::unexpected(profile.error());
    // The local profile stays alive until wait_for has returned, so it outlasts the operation
    // started on it.
    return wait_for((*profile)->cookies());
}

// Serves both tab commands. Null pointers select the specification with only the tab id; otherwise
// both pointers must be given, because the callback writes through either one.
std::expected<std::string, OvAppError> decode_tab_id(const CommandInput& input, bool* cache, bool* site_data) {
    static constexpr json::Field kContextFields[] = {{"tabId", true}};
    static constexpr json::Field kClearFields[] = {{"tabId", true}, {"cache"}, {"siteData"}};
    static constexpr json::RecordSpec kContextSpec{"SiteDataContextInput", kContextFields};
    static constexpr json::RecordSpec kClearSpec{"ClearSiteDataInput", kClearFields};
    std::string tab_id;
    auto read = detail::decode_input(input, cache ? kClearSpec : kContextSpec,
                                     [&](std::size_t i, json::Reader& r) -> json::Status {
                                         if (i == 0) return json::read_into(tab_id, r.read_string());
                                         // Index 1 goes to cache and index 2 to site_data,
                                         // following the order of kClearFields. A flag without a
                                         // value is stored as false.
                                         std::optional<bool> value;
                                         auto status = json::read_optional(r, value, [&] { return r.read_bool(); });
                                         *(i == 1 ? cache : site_data) = value.value_or(false);
                                         return status;
                                     });
    if (!read) return std::unexpected(read.error());
    return tab_id;
}

}  // namespace

// Counts distinct cookie domains, ignoring leading dots and ASCII case. ".A.test", "a.test" and
// "b.a.test" give 2, since a subdomain counts as a site of its own. Domains that are empty or
// consist only of dots are left out.
std::uint64_t count_cookie_sites(const std::vector<std::string>& domains) {
    std::unordered_set<std::string> sites;
    for (std::string_view domain : domains) {
        while (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);
        if (!domain.empty()) sites.insert(base::ascii_lower(domain));
    }
    return sites.size();
}

// Prefers the address the web view shows now over the one recorded for the tab. An error means
// that the tab or its web view was not found; an empty optional means that the tab exists but
// neither source has an address.
std::expected<std::optional<std::string>, TabUrlError> live_tab_url(std::string_view tab_id) {
    const auto tab_url_error = [](browser::BrowserError error) {
        // Only TabNotFound keeps its meaning; each other browser error is reported as NoWebView,
        // with its message preserved.
        const auto kind = error.kind == browser::BrowserErrorKind::TabNotFound ? TabUrlError::Kind::TabNotFound
                                                                               : TabUrlError::Kind::NoWebView;
        return TabUrlError{kind, std::move(error.message)};
    };
    auto recorded = browser::tab_current_url(tab_id);
    if (!recorded) return std::unexpected(tab_url_error(std::move(recorded.error())));
    auto view = browser::find_tab_webview(tab_id);
    if (!view) return std::unexpected(tab_url_error(std::move(view.error())));
    auto shown = wait_for((*view)->current_url());
    // A web view that fails to answer or has no address is not an error here: the recorded address
    // is returned, which may itself be empty.
    if (!shown || !*shown) return std::move(*recorded);
    // Brings the tab's record up to date with the live address. This must come before the return,
    // which moves the text out of shown.
    browser::update_tab_page_info(tab_id, std::nullopt, **shown, std::nullopt);
    return std::move(*shown);
}

CommandResult privacy_usage_command(const CommandContext& context, const CommandInput&, CancelSignal) {
    auto history = count_history_rows(context.app_data_dir);
    if (!history) return std::unexpected(history.error());
    // The live profile is asked for first on its own, as the cookie listing may
    // fail for reasons of its own.
    if (auto profile = webview::webview_profile_for_site_data(); !profile)
        return std::unexpected(webview_error_to_ovapp_error("privacy.getUsage", profile.error()));
    auto cookies = profile_cookies();
    if (!cookies) return std::unexpected(webview_error_to_ovapp_error("privacy.getUsage", cookies.error()));
    std::vector<std::string> domains;
    domains.reserve(cookies->size());
    // Moves only the domain out of each cookie. The vector keeps its length, so its size still
    // gives the cookie count below: domains ".a.test", "a.test" and "b.test" report 2 sites and 3
    // cookies.
    for (auto& cookie : *cookies) domains.push_back(std::move(cookie.domain));
    return fmt::format(R"({{"historyEntries":{},"cacheSites":0,"siteDataSites":{},"cookies":{}}})", *history,
                       count_cookie_sites(domains), cookies->size());
}

CommandResult site_data_context_command(const CommandContext&, const CommandInput& input, CancelSignal) {
    auto tab_id = decode_tab_id(input, nullptr, nullptr);
    if (!tab_id) return std::unexpected(tab_id.error());
    auto url = live_tab_url(*tab_id);
    // Failures to reach the tab are runtime errors, while a tab without a website address is an
    // invalid parameter, so the caller can tell the two apart.
    if (!url) return std::unexpected(OvAppError::runtime("privacy.getSiteDataContext: " + to_string(url.error())));
    if (!*url) return std::unexpected(OvAppError::invalid_parameter("current tab has no website URL"));
    const auto parsed = webview::parse_uri(**url);
    if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https"))
        return std::unexpected(OvAppError::invalid_parameter("current tab URL is not a website"));
    if (parsed->host.empty()) return std::unexpected(OvAppError::invalid_parameter("current tab URL has no host"));
    // The ordered type keeps url before host in the output, and dump escapes characters in the
    // address that JSON does not allow as they are.
    nlohmann::ordered_json out{{"url", **url}, {"host", parsed->host}};
    return out.dump();
}

CommandResult clear_site_data_command(const CommandContext&, const CommandInput& input, CancelSignal) {
    bool cache = false;
    bool site_data = false;
    auto tab_id = decode_tab_id(input, &cache, &site_data);
    if (!tab_id) return std::unexpected(tab_id.error());
    // Checked before the tab is looked up, so a request that selects nothing does not touch the
    // web view.
    if (!cache && !site_data)
        return std::unexpected(OvAppError::invalid_parameter("select site data or cache to clear"));
    // Gives each runtime failure below the command's name as a prefix; the invalid-parameter
    // errors go out without it.
    const auto failed = [](std::string_view text) {
        return std::unexpected(OvAppError::runtime(fmt::format("privacy.clearSiteData: {}", text)));
    };
    auto url = live_tab_url(*tab_id);
    if (!url) return failed(to_string(url.error()));
    if (!*url) return std::unexpected(OvAppError::invalid_parameter("current tab has no website URL"));
    const auto parsed = webview::parse_uri(**url);
    if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https") || parsed->host.empty())
        return std::unexpected(OvAppError::invalid_parameter("current tab URL is not a website"));
    // live_tab_url returns only the address, so the view is looked up again. The tab may have
    // closed in the meantime, which ends the command before anything is cleared.
    auto view = browser::find_tab_webview(*tab_id);
    if (!view) return failed(view.error().message);
    auto cleared = wait_for((*view)->clear_site_data(**url, cache, site_data));
    if (!cleared) return failed(windows::to_string(cleared.error()));
    // The clearing has already succeeded at this point, so a failed reload is only logged and the
    // command still reports success.
    if (auto reloaded = browser::reload_tab(*tab_id); !reloaded)
        log::warn(kPrivacyLogTarget, "privacy.clearSiteData.reload: {}", reloaded.error().message);
    return fmt::format(R"({{"cacheCleared":false,"siteDataCleared":{}}})", site_data);
}

}  // namespace orvane::browser_shell
