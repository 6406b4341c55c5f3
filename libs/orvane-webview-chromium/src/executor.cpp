// The command executor: each command of the bridge carried out on one web view
// through the DevTools protocol, answered exactly once.
#include "engine_state.h"

#include "browser_limits.h"
#include "document_scripts.h"
#include "evaluation.h"
#include "network_capture.h"
#include "scheme_answer.h"
#include "virtual_origin.h"

#include <orvane/webview/console.h>
#include <orvane/webview/native_view_host.h>
#include <orvane/webview/ui_state.h>
#include <orvane/webview/ui_thread.h>

#include <orvane/base/text.h>
#include <orvane/base/base64url.h>
#include <orvane/log/logging.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace orvane::webview::chromium {
namespace {

using nlohmann::json;

// The smallest rasterization scale applied; smaller ones and NaN become it.
constexpr double kMinScale = 0.1;

double effective_scale(double scale) { return std::isnan(scale) ? kMinScale : std::max(scale, kMinScale); }

WebViewError failed(std::string_view call, std::string_view message) {
    return WebViewError::web_view(fmt::format("{} failed: {}", call, message));
}

template <class Reply>
void fail(Reply& reply, WebViewError error) {
    reply.send(std::unexpected(std::move(error)));
}


std::string trimmed(std::string_view s) { return std::string(orvane::base::trim_white_space(s)); }

// A unit answer from one call: success, or "{call} failed: {message}".
CdpHandler unit_answer(UnitReply reply, std::string call) {
    return [reply = std::move(reply), call = std::move(call)](CdpResult r) mutable {
        if (r) reply.send(UnitResult{});
        else fail(reply, failed(call, r.error().message));
    };
}

// The same for a sequence of steps.
void run_unit_steps(const std::shared_ptr<View>& view, std::vector<Step> steps, UnitReply reply, std::string call) {
    run_steps(view, std::move(steps), [reply = std::move(reply), call = std::move(call)](
                                          std::expected<void, std::string> r) mutable {
        if (r) reply.send(UnitResult{});
        else fail(reply, failed(call, r.error()));
    });
}

// ---------------------------------------------------------------- loading

// Where the browser is sent for a URL callers gave.
std::expected<std::string, std::string> browser_url(const View& view, std::string_view url) {
    if (auto translated = to_virtual_url(url, view.schemes)) {
        if (!*translated) return std::unexpected(translated->error());
        return **translated;
    }
    return std::string(url);
}

void give_screenshots_held_for_document(View& view);

void navigate(const std::shared_ptr<View>& view, std::string url, UnitReply reply) {
    // A newer load supersedes the answer of an older one still waiting: that one was carried out.
    if (view->load_reply) view->load_reply->send(UnitResult{});
    auto slot = std::make_shared<UnitReply>(std::move(reply));
    view->load_reply = slot;
    view->host_navigation = true;
    view->call("Page.navigate", {{"url", std::move(url)}}, [weak = std::weak_ptr<View>(view), slot](CdpResult r) {
        auto v = weak.lock();
        if (v && v->load_reply == slot) v->load_reply.reset();
        if (v && r) {
            const std::string error = r->value("errorText", std::string());
            if (!error.empty() && error != "net::ERR_ABORTED") v->navigation_error = error;
        }
        if (r) slot->send(UnitResult{});
        else slot->send(std::unexpected(failed("Navigate", r.error().message)));
    });
    // Sent after the load, they show its document, not the blank page.
    give_screenshots_held_for_document(*view);
}

void load_html(const std::shared_ptr<View>& view, const std::string& html, const std::string& base_url,
               const std::optional<std::string>& document_url, std::optional<std::string> policy, UnitReply reply) {
    const std::string doc = document_url.value_or(base_url);
    auto doc_url = browser_url(*view, doc);
    auto base = browser_url(*view, base_url);
    if (!doc_url || !base) {
        fail(reply, failed("Navigate", doc_url ? base.error() : doc_url.error()));
        return;
    }
    const std::string scheme = url_scheme(*doc_url);
    if (scheme != "https" && scheme != "http") {
        fail(reply, failed("Navigate", fmt::format("a document cannot be served at {}", doc)));
        return;
    }
    view->documents.clear();
    if (policy) view->document_policy = widened_policy(*policy, view->schemes);
    // Addresses of the view's own schemes written in the document reach its handlers.
    const auto served = [&](const std::string& text) {
        return view->options.registered_schemes.empty() ? text : virtual_addresses_in_html(text, view->schemes);
    };
    view->documents[document_key(*doc_url)] = served(inject_base_href(html, *base, *doc_url));
    // The base URL serves the document as given, without the base element.
    if (doc != base_url && (url_scheme(*base) == "https" || url_scheme(*base) == "http"))
        view->documents[document_key(*base)] = served(html);
    navigate(view, *doc_url, std::move(reply));
}

// ---------------------------------------------------------------- scripts

std::string exception_text(const json& details) {
    std::string text;
    if (auto e = details.find("exception"); e != details.end()) text = remote_object_text(*e);
    if (text.empty()) text = details.value("text", std::string());
    if (text.empty()) text = "Uncaught exception";
    return text;
}

// A failed call: the target or browser went away, the document changed under
// the evaluation, or the browser refused the call.
WebViewEvalError eval_error_of(const CdpError& error) {
    if (error.code == -1) return {WebViewEvalError::Kind::Destroyed, {}};
    if (error.message.find("Execution context was destroyed") != std::string::npos ||
        error.message.find("Cannot find context") != std::string::npos ||
        error.message.find("Inspected target navigated or closed") != std::string::npos)
        return {WebViewEvalError::Kind::NavigationChanged, {}};
    return {WebViewEvalError::Kind::Platform, to_string(failed("CDP Runtime.evaluate", error.message))};
}

// The calls below touch no view state: the UI thread and the direct lane both
// make them, and their answers may be handled on the pipe's reader thread.

json eval_params(std::string_view script) {
    return {{"expression", build_eval_expression(script)}, {"awaitPromise", true}, {"returnByValue", true}};
}

CdpHandler eval_answer(ReplySender<EvalResult> reply) {
    return [reply = std::move(reply)](CdpResult r) mutable {
        if (!r) {
            reply.send(std::unexpected(eval_error_of(r.error())));
            return;
        }
        reply.send(parse_eval_response(*r));
    };
}

CdpHandler script_answer(UnitReply reply) {
    return [reply = std::move(reply)](CdpResult r) mutable {
        if (!r) return fail(reply, failed("ExecuteScript", r.error().message));
        if (auto details = r->find("exceptionDetails"); details != r->end())
            return fail(reply, failed("ExecuteScript", exception_text(*details)));
        reply.send(UnitResult{});
    };
}

json post_message_params(std::string_view message) { return {{"expression", host_message_expression(message)}}; }

CdpHandler post_message_answer(UnitReply reply) { return unit_answer(std::move(reply), "PostWebMessageAsString"); }

// A full collection of the page's heap, asked for without waiting for it
// (kCollectAfterKeptBytes); it runs between the calls before and after it.
constexpr std::string_view kCollectMethod = "HeapProfiler.collectGarbage";

// Tells `keep` how long the collection sent now took, failed or not (any thread).
CdpHandler collection_answer(std::shared_ptr<EvaluationKeep> keep) {
    return [keep = std::move(keep), sent = std::chrono::steady_clock::now()](CdpResult) {
        keep->collected(std::chrono::steady_clock::now() - sent);
    };
}

std::size_t evaluated_bytes(const json& params) { return params["expression"].get_ref<const std::string&>().size(); }

// Sends the evaluation `params` on the UI thread's path, and a collection after it when one is due.
void evaluate_in(View& view, json params, CdpHandler handler) {
    const bool collect = view.keep->count(evaluated_bytes(params));
    view.call_any_thread("Runtime.evaluate", std::move(params), std::move(handler));
    if (collect) view.call_any_thread(kCollectMethod, json::object(), collection_answer(view.keep));
}

// The parameters of a DevTools call as callers gave them, or none when they are not an object.
std::optional<json> devtools_params(const std::string& text) {
    json params = orvane::base::is_blank(text) ? json::object() : json::parse(text, nullptr, false);
    if (params.is_discarded() || !params.is_object()) return std::nullopt;
    return params;
}

CdpHandler devtools_answer(ResultReply<std::string> reply, std::string method) {
    return [reply = std::move(reply), method = std::move(method)](CdpResult r) mutable {
        if (!r) return fail(reply, failed(fmt::format("CDP {}", method), r.error().message));
        reply.send(r->dump(-1, ' ', false, json::error_handler_t::replace));
    };
}

// ---------------------------------------------------------------- history

void go_in_history(const std::shared_ptr<View>& view, int direction, UnitReply reply) {
    const std::string can = direction < 0 ? "CanGoBack" : "CanGoForward";
    const std::string go = direction < 0 ? "GoBack" : "GoForward";
    view->call("Page.getNavigationHistory", json::object(),
               [weak = std::weak_ptr<View>(view), direction, can, go, reply = std::move(reply)](CdpResult r) mutable {
                   auto view = weak.lock();
                   if (!r || !view) return fail(reply, failed(can, r ? "the web view was closed" : r.error().message));
                   const int current = r->value("currentIndex", 0);
                   const json& entries = (*r)["entries"];
                   const int count = entries.is_array() ? static_cast<int>(entries.size()) : 0;
                   const int first = count > 0 && entries.front().value("id", -2) == view->initial_history_entry ? 1 : 0;
                   const int target = current + direction;
                   if (target < first || target >= count) { reply.send(UnitResult{}); return; }
                   view->call("Page.navigateToHistoryEntry", {{"entryId", entries[target].value("id", 0)}},
                              unit_answer(std::move(reply), go));
               });
}

// ---------------------------------------------------------------- cookies

// trunc(seconds × 1000), saturated to 64 bits; not a number gives 0.
std::int64_t unix_ms_of(double seconds) {
    const double ms = std::trunc(seconds * 1000.0);
    if (std::isnan(ms)) return 0;
    constexpr double kMax = static_cast<double>(std::numeric_limits<std::int64_t>::max());
    if (ms >= kMax) return std::numeric_limits<std::int64_t>::max();
    if (ms <= -kMax) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(ms);
}

WebViewCookie cookie_of(const json& c) {
    WebViewCookie cookie;
    cookie.name = c.value("name", std::string());
    cookie.value = c.value("value", std::string());
    cookie.domain = c.value("domain", std::string());
    cookie.path = c.value("path", std::string());
    cookie.host_only = !cookie.domain.starts_with('.');
    cookie.secure = c.value("secure", false);
    cookie.http_only = c.value("httpOnly", false);
    cookie.session = c.value("session", false);
    const json& expires = c.contains("expires") ? c["expires"] : json();
    const double seconds = expires.is_number() ? expires.get<double>() : -1.0;
    if (!cookie.session && seconds >= 0) cookie.expires_unix_ms = unix_ms_of(seconds);
    const std::string same_site = c.value("sameSite", std::string());
    if (same_site == "Lax") cookie.same_site = CookieSameSite::Lax;
    else if (same_site == "Strict") cookie.same_site = CookieSameSite::Strict;
    else if (same_site == "None") cookie.same_site = CookieSameSite::None;
    return cookie;
}

void list_cookies(const std::shared_ptr<View>& view, ResultReply<std::vector<WebViewCookie>> reply) {
    json params = json::object();
    view->add_context(params);
    view->call_browser("Storage.getCookies", std::move(params), [reply = std::move(reply)](CdpResult r) mutable {
        if (!r) return fail(reply, failed("GetCookies", r.error().message));
        const json& list = (*r)["cookies"];
        if (!list.is_array()) return fail(reply, WebViewError::web_view("GetCookies returned no cookie list"));
        std::vector<WebViewCookie> cookies;
        for (const auto& c : list)
            if (c.is_object()) cookies.push_back(cookie_of(c));
        reply.send(std::move(cookies));
    });
}

// The host of a URL's authority, lower-cased, without user information and port.
std::string url_host(std::string_view url) {
    const auto start = url.find("://");
    if (start == std::string_view::npos) return {};
    std::string_view authority = url.substr(start + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (authority.starts_with('[')) return base::ascii_lower(authority.substr(0, authority.find(']') + 1));
    return base::ascii_lower(authority.substr(0, authority.find(':')));
}

void set_cookie(const std::shared_ptr<View>& view, const WebViewCookieSetRequest& request, UnitReply reply) {
    const std::string name = trimmed(request.name);
    if (name.empty()) return fail(reply, WebViewError::web_view("cookie name is required"));
    std::string domain = request.domain ? trimmed(*request.domain) : std::string();
    if (!domain.empty()) {
        if (!domain.starts_with('.')) domain.insert(0, ".");
    } else if (request.url) {
        auto url = browser_url(*view, trimmed(*request.url));
        if (url) domain = url_host(*url);
    }
    if (domain.empty()) return fail(reply, WebViewError::web_view("cookie url or domain is required"));
    std::string path = request.path ? trimmed(*request.path) : std::string();
    if (path.empty()) path = "/";
    json cookie = {{"name", name},          {"value", request.value},         {"domain", domain},
                   {"path", path},          {"secure", request.secure},       {"httpOnly", request.http_only}};
    if (request.same_site)
        cookie["sameSite"] = *request.same_site == CookieSameSite::Strict ? "Strict"
                             : *request.same_site == CookieSameSite::None ? "None"
                                                                          : "Lax";
    if (request.expires_unix_ms) cookie["expires"] = static_cast<double>(*request.expires_unix_ms) / 1000.0;
    json params = {{"cookies", json::array({std::move(cookie)})}};
    view->add_context(params);
    view->call_browser("Storage.setCookies", std::move(params), unit_answer(std::move(reply), "AddOrUpdateCookie"));
}

void delete_cookies(const std::shared_ptr<View>& view, const command::DeleteCookies& c, UnitReply reply) {
    std::string_view domain = orvane::base::trim_white_space(c.domain);
    while (domain.starts_with('.')) domain.remove_prefix(1);
    std::string path = trimmed(c.path);
    if (path.empty()) path = "/";
    run_unit_steps(view,
                   {{"Network.deleteCookies", {{"name", c.name}, {"domain", fmt::format(".{}", domain)}, {"path", path}}},
                    {"Network.deleteCookies", {{"name", c.name}, {"domain", std::string(domain)}, {"path", path}}}},
                   std::move(reply), "DeleteCookiesWithDomainAndPath");
}

Step clear_cookies_step(const View& view) {
    json params = json::object();
    view.add_context(params);
    return {"Storage.clearCookies", std::move(params), true};
}

// Storage of every origin the web view's documents had.
void add_origin_steps(const View& view, std::vector<Step>& steps, std::string_view types) {
    for (const auto& origin : view.origins)
        steps.push_back({"Storage.clearDataForOrigin", {{"origin", origin}, {"storageTypes", types}}});
}

// ---------------------------------------------------------------- presentation

void set_parent_record(View& view, WindowHandle parent) {
    view.parent = parent;
    if (auto ui = find_webview_ui_state_by_identity(view.native_identity); ui && ui->parent) ui->parent->set(parent);
}

bool parent_usable(WindowHandle window) {
    auto host = webview_native_view_host();
    return !host || host->is_parent_usable(window);
}

}  // namespace

// One screenshot's caller; the first answer to any of its asks takes the reply.
struct PendingScreenshot {
    std::mutex mutex;
    std::optional<ResultReply<std::vector<std::uint8_t>>> reply;

    // Answered, or its caller stopped waiting: nothing to ask again.
    bool settled() {
        std::lock_guard lock(mutex);
        return !reply || !reply->receiver_alive();
    }
};

void sync_screencast(const std::shared_ptr<View>& view, CdpHandler answer);

namespace {

void screenshot_answered(View& view, std::uint64_t round);
void send_window_placement(View& view, const WindowPlacement& placement);

void ask_screenshot(View& view, const std::shared_ptr<PendingScreenshot>& shot) {
    // Under way at the measure's end, it would hold back the size the page still waits for.
    if (!view.waiting_metrics.empty() || view.measuring) {
        view.waiting_screenshots.push_back(shot);
        return;
    }
    ++view.screenshots_in_flight;
    view.call_any_thread("Page.captureScreenshot", {{"format", "png"}},
                         [shot, weak = view.self, round = view.screenshot_round](CdpResult r) {
        // The view is reached on its own thread only.
        (void)run_on_ui_thread([weak, round] {
            if (auto v = weak.lock()) screenshot_answered(*v, round);
        });
        std::optional<ResultReply<std::vector<std::uint8_t>>> taken;
        {
            std::lock_guard lock(shot->mutex);
            taken.swap(shot->reply);
        }
        if (!taken) return;  // another ask answered first
        auto& reply = *taken;
        if (!r) return fail(reply, failed("WebView2 CapturePreview", r.error().message));
        // Lenient about the bits after the last byte, as the engine may be.
        auto bytes = orvane::base::base64_decode((*r).value("data", std::string()), orvane::base::Base64TrailingBits::Ignore);
        if (!bytes) return fail(reply, failed("WebView2 CapturePreview", "the image data is not Base64"));
        if (bytes->empty()) return fail(reply, WebViewError::web_view("WebView2 screenshot stream was empty"));
        reply.send(std::move(*bytes));
    });
}

// The direct lane stays held until the commands that waited have gone: one
// it sent meanwhile would overtake them.
void hold_lane(View& view) {
    if (view.lane)
        view.lane->hold(!view.waiting_metrics.empty() || !view.held_commands.empty() || view.setup_pending);
}

// Whether a command waits behind sizes held back: the window's own commands
// (placing, showing, focusing the view) neither wait nor reach the page's layout.
bool waits_for_sizes(const WebViewCommand& command) {
    return std::visit(
        [](const auto& c) {
            using C = std::decay_t<decltype(c)>;
            return !(std::is_same_v<C, command::SetBounds> || std::is_same_v<C, command::SetRasterizationScale> ||
                     std::is_same_v<C, command::Screencast> || std::is_same_v<C, command::SetVisible> ||
                     std::is_same_v<C, command::Show> || std::is_same_v<C, command::Focus> ||
                     std::is_same_v<C, command::SetParent> || std::is_same_v<C, command::Park> ||
                     std::is_same_v<C, command::NotifyParentMoved> || std::is_same_v<C, command::Close>);
        },
        command);
}

// The sizes that waited for the screenshots under way go once none is left,
// then the screenshots and the commands asked after them.
void release_waiting_metrics(View& view) {
    if (view.screenshots_in_flight > 0 || view.measuring) return;
    for (auto& metrics : std::exchange(view.waiting_metrics, {}))
        view.call("Emulation.setDeviceMetricsOverride", std::move(metrics), [](CdpResult) {});
    // The window after its sizes, as when none waits; then the frames' area after the window.
    const bool placed = !view.waiting_placements.empty();
    for (const auto& placement : std::exchange(view.waiting_placements, {})) send_window_placement(view, placement);
    if (auto self = view.self.lock(); placed && self && view.env && view.env->display && !view.screencasts.empty())
        sync_screencast(self, [](CdpResult) {});
    for (const auto& shot : std::exchange(view.waiting_screenshots, {}))
        if (!shot->settled()) ask_screenshot(view, shot);
    // The browser runs a session's calls in the order sent: these see the sizes.
    if (auto self = view.self.lock())
        for (auto& command : std::exchange(view.held_commands, {})) execute_command(self, std::move(command));
    hold_lane(view);
}

void screenshot_answered(View& view, std::uint64_t round) {
    if (round != view.screenshot_round || view.screenshots_in_flight == 0) return;
    --view.screenshots_in_flight;
    release_waiting_metrics(view);
}

// Screenshots of an earlier round are no longer waited for.
void forget_screenshots_in_flight(View& view) {
    ++view.screenshot_round;
    view.screenshots_in_flight = 0;
    release_waiting_metrics(view);
}

// The browser puts back, as a screenshot ends, the size it found as the
// screenshot began: a size sent meanwhile would be undone, and the page laid
// out at the older size. A size waits for the screenshots under way, and for
// the window's frame to be measured.
void set_metrics(View& view, json metrics, CdpHandler answer) {
    if (view.screenshots_in_flight == 0 && !view.measuring) {
        view.call("Emulation.setDeviceMetricsOverride", std::move(metrics), std::move(answer));
        return;
    }
    if (view.waiting_metrics.empty() && view.screenshots_in_flight > 0)
        schedule_ui_timer_task(ui_clock_now() + kSizeWaitForScreenshots,
                               [weak = view.self, round = view.screenshot_round] {
                                   auto v = weak.lock();
                                   if (v && v->screenshot_round == round && !v->waiting_metrics.empty())
                                       forget_screenshots_in_flight(*v);
                               });
    if (view.waiting_metrics.empty() || view.waiting_metrics.back() != metrics)
        view.waiting_metrics.push_back(std::move(metrics));
    hold_lane(view);
    answer(json::object());
}

std::shared_ptr<DisplayInput> display_input_of(PagePlace& place) {
    std::lock_guard lock(place.mutex);
    return place.display ? place.input : nullptr;
}

// What a right button that could not go to the display sends through the
// protocol, from the display input's thread; else its answer.
DisplayInputDone right_button_done(std::weak_ptr<CdpConnection> cdp, std::string session_id, std::string method,
                                   json params, ResultReply<std::string> reply) {
    return [cdp = std::move(cdp), session_id = std::move(session_id), method = std::move(method),
            params = std::move(params), reply = std::move(reply)](bool sent) mutable {
        if (sent) {
            reply.send(std::string("{}"));
            return;
        }
        auto connection = cdp.lock();
        if (!connection || !connection->call_from_any_thread(method, params, session_id, [&reply, &method] {
                return devtools_answer(std::move(reply), method);
            }))
            fail(reply, failed(fmt::format("CDP {}", method), "browser process exited"));
    };
}

void keep_and_ask_screenshot(View& view, const std::shared_ptr<PendingScreenshot>& shot) {
    std::erase_if(view.pending_screenshots, [](const auto& s) { return s->settled(); });
    view.pending_screenshots.push_back(shot);
    ask_screenshot(view, shot);
}

void give_screenshots_held_for_document(View& view) {
    view.document_given = true;
    for (const auto& shot : std::exchange(view.screenshots_before_document, {}))
        if (!shot->settled()) keep_and_ask_screenshot(view, shot);
}

void capture_screenshot(const std::shared_ptr<View>& view, ResultReply<std::vector<std::uint8_t>> reply) {
    auto shot = std::make_shared<PendingScreenshot>();
    shot->reply.emplace(std::move(reply));
    if (!view->document_given) {
        // A host shows a new page's window and lays it out as the page's first
        // load goes: a picture of the blank page would hold the size given
        // after it, and the load behind that, until the browser answered.
        if (view->screenshots_before_document.empty())
            schedule_ui_timer_task(ui_clock_now() + kScreenshotWaitForDocument, [weak = view->self] {
                if (auto v = weak.lock(); v && v->alive()) give_screenshots_held_for_document(*v);
            });
        view->screenshots_before_document.push_back(std::move(shot));
        return;
    }
    keep_and_ask_screenshot(*view, shot);
}

// Input over a dialog goes to the display, behind a switch of the dialog's
// touch emulation when the display's pointer turns from mouse to touch or back.
bool dialog_input(const std::shared_ptr<View>& view, const std::string& method, const json& params) {
    auto& place = *view->place;
    const auto to = touch_switch(place, method, params);
    if (to == TouchSwitch::None) return input_to_dialog(place, method, params);
    if (to == TouchSwitch::Wait) return true;
    std::string dialog, session;
    {
        std::lock_guard lock(place.mutex);
        dialog = place.dialog, session = place.dialog_session;
    }
    const auto answered = [weak = view->self, dialog](CdpResult r) {
        auto v = weak.lock();
        if (!v) return;
        for (const auto& [waited, waited_params] : touch_switched(*v->place, dialog, r.has_value()))
            (void)dialog_input(v, waited, waited_params);
    };
    if (!view->env || !view->env->cdp) {
        answered(std::unexpected(CdpError{-1, "browser process exited"}));
        return true;
    }
    json switch_params = {{"enabled", to == TouchSwitch::On}};
    if (to == TouchSwitch::On) switch_params["configuration"] = "mobile";
    view->env->cdp->call("Emulation.setEmitTouchEventsForMouse", std::move(switch_params), session, answered);
    return true;
}

void call_devtools(const std::shared_ptr<View>& view, const std::string& method, const std::string& params_text,
                   ResultReply<std::string> reply, bool person_move) {
    auto params = devtools_params(params_text);
    if (!params) return fail(reply, failed("CallDevToolsProtocolMethod", "the parameters are not a JSON object"));
    note_user_input(*view->gesture, method, *params);
    const bool carried = note_pointer_move(*view->place, method, *params);
    note_any_input(*view->touched, method);
    // The display's pointer brings the person's move; sent too, the page had it twice.
    if (carried && person_move && !dialog_over(*view->place)) {
        reply.send(std::string("{}"));
        return;
    }
    // Behind the right button's events still on their way to the display.
    if (!dialog_over(*view->place) &&
        queue_right_button(view->place, method, *params, [&] {
            return right_button_done(view->env ? view->env->cdp : nullptr, view->session_id, method, *params,
                                     std::move(reply));
        }))
        return;
    if (right_button_in_window(*view->place, method, *params) || dialog_input(view, method, *params)) {
        reply.send(std::string("{}"));
        return;
    }
    // The input method's text goes to the dialog's own session; until that is
    // attached, it is kept for it.
    if (auto session = text_to_dialog(*view->place, method, *params)) {
        if (session->empty() || !view->env || !view->env->cdp) reply.send(std::string("{}"));
        else
            view->env->cdp->call_any_thread(method, std::move(*params), *session,
                                            devtools_answer(std::move(reply), method));
        return;
    }
    view->call_any_thread(method, std::move(*params), devtools_answer(std::move(reply), method));
}

// ---------------------------------------------------------------- network capture

// The capture follows the Network events from now on; a refused "Network.enable"
// stops following them again.
void start_network_capture(const std::shared_ptr<View>& view, UnitReply reply) {
    if (view->capturing) {
        reply.send(UnitResult{});
        return;
    }
    view->capturing = true;
    view->call("Network.enable", network_enable_params(),
               [weak = std::weak_ptr<View>(view), reply = std::move(reply)](CdpResult r) mutable {
                   if (r) {
                       reply.send(UnitResult{});
                       return;
                   }
                   if (auto v = weak.lock()) v->capturing = false;
                   fail(reply, failed("Network.enable", r.error().message));
               });
}

// Whether a command waits for the session's set-up: every one that waits
// for sizes, but a load whose document request the browser holds for us
// (the set-up's scripts are in before that document commits).
bool waits_for_setup(const View& view, const WebViewCommand& command) {
    if (const auto* load = std::get_if<command::LoadUrl>(&command)) {
        const std::string scheme = url_scheme(load->url);
        return scheme != "http" && scheme != "https" &&
               std::find(view.schemes.begin(), view.schemes.end(), scheme) == view.schemes.end();
    }
    if (std::holds_alternative<command::LoadHtml>(command) || std::holds_alternative<command::LoadTrustedData>(command))
        return false;
    return waits_for_sizes(command);
}

}  // namespace

void end_setup_hold(View& view) {
    if (!std::exchange(view.setup_pending, false)) return;
    release_waiting_metrics(view);  // the held commands, unless they wait for sizes still
    hold_lane(view);
}

std::vector<Step> color_scheme_steps(std::uint8_t scheme, bool open_web) {
    const char* value = scheme == kColorSchemeLight ? "light" : scheme == kColorSchemeDark ? "dark" : "";
    std::vector<Step> steps = {
        {"Emulation.setEmulatedMedia", {{"features", json::array({{{"name", "prefers-color-scheme"}, {"value", value}}})}}}};
    // Light and dark bring their background (#FFFFFF, #1C1C1E); automatic leaves it.
    if (scheme == kColorSchemeLight || (scheme == kColorSchemeDark && open_web))
        steps.push_back({"Emulation.setDefaultBackgroundColorOverride",
                         {{"color", {{"r", 255}, {"g", 255}, {"b", 255}, {"a", 1}}}}});
    else if (scheme == kColorSchemeDark)
        steps.push_back({"Emulation.setDefaultBackgroundColorOverride",
                         {{"color", {{"r", 28}, {"g", 28}, {"b", 30}, {"a", 1}}}}});
    return steps;
}

json device_metrics(const View& view) {
    const int width = std::max(1, view.bounds.right - view.bounds.left);
    const int height = std::max(1, view.bounds.bottom - view.bounds.top);
    json metrics = {{"width", width}, {"height", height}, {"deviceScaleFactor", effective_scale(view.scale)}, {"mobile", false}};
    // A window on a browser display shows the page at the display's own
    // scale unless told to draw it larger: at the view's, as a screencast is.
    // The window keeps its own size for it: a size sent once the window had
    // grown to the scaled page made the browser shrink the page's view to the
    // unscaled size, which stayed drawn in a corner of the window.
    if (view.env && view.env->display && effective_scale(view.scale) != 1.0) {
        metrics["scale"] = effective_scale(view.scale);
        metrics["dontSetVisibleSize"] = true;
    }
    return metrics;
}

void send_device_metrics(View& view, CdpHandler answer) {
    view.metrics_since_load = true;
    set_metrics(view, device_metrics(view), std::move(answer));
}

namespace {

// The size sent again to a document that may have missed it.
void send_renewed_metrics(View& view) {
    // The browser skips a size equal to the one it holds, even when the new
    // document never got it: a pixel taller first, then the size itself.
    auto taller = device_metrics(view);
    taller["height"] = taller["height"].get<int>() + 1;
    set_metrics(view, std::move(taller), [](CdpResult) {});
    // On a display a new document at a scale above one takes the size and
    // scale only from the window's next change of size: without one it stayed
    // at the display's scale in a corner. Once the browser has them, the
    // window is a pixel shorter, then right again.
    const bool refit = view.env && view.env->display && effective_scale(view.scale) != 1.0;
    set_metrics(view, device_metrics(view), [weak = view.self, refit](CdpResult) {
        auto v = weak.lock();
        if (!refit || !v || !v->alive() || !v->window_placed) return;
        --v->inset_y;
        place_window(*v);
        ++v->inset_y;
        place_window(*v);
    });
}

}  // namespace

void renew_device_metrics(View& view) {
    if (!std::exchange(view.metrics_since_load, false)) return;
    // Scaled on a display, the document's size does not tell whether it has
    // the scale too: always sent again.
    if (view.env && view.env->display && effective_scale(view.scale) != 1.0) {
        send_renewed_metrics(view);
        return;
    }
    // A document that has its size is not sent it again: that resize, just
    // after the load, put the page's first frame with content back by a
    // frame or two (some 20 ms of the host's start).
    const auto metrics = device_metrics(view);
    std::string expected = fmt::format("{}x{}", metrics["width"].get<int>(), metrics["height"].get<int>());
    view.call("Runtime.evaluate", {{"expression", "innerWidth + 'x' + innerHeight"}, {"returnByValue", true}},
              [weak = view.self, expected = std::move(expected)](CdpResult r) {
                  auto v = weak.lock();
                  if (!v || !v->alive()) return;
                  if (r) {
                      const json& answer = *r;
                      const bool has = answer.contains("result") && answer["result"].is_object() &&
                                       answer["result"].contains("value");
                      if (has && answer["result"]["value"] == expected) return;
                  }
                  send_renewed_metrics(*v);
              });
}

json screencast_params(const View& view) {
    const double scale = effective_scale(view.scale);
    const int width = std::max(1, int(std::lround((view.bounds.right - view.bounds.left) * scale)));
    const int height = std::max(1, int(std::lround((view.bounds.bottom - view.bounds.top) * scale)));
    return {{"format", "png"}, {"maxWidth", width}, {"maxHeight", height}, {"everyNthFrame", 1}};
}

void fail_held_commands(View& view, const WebViewError& error) {
    for (auto& command : std::exchange(view.held_commands, {})) reply_with_error(command, error);
    for (const auto& shot : std::exchange(view.screenshots_before_document, {})) {
        std::optional<ResultReply<std::vector<std::uint8_t>>> taken;
        {
            std::lock_guard lock(shot->mutex);
            taken.swap(shot->reply);
        }
        if (taken) fail(*taken, error);
    }
    hold_lane(view);
}

void ask_pending_screenshots_again(View& view) {
    // The screenshots asked while the document committed go unanswered: they hold no size back.
    forget_screenshots_in_flight(view);
    // Each is asked again once: one the browser still does not answer is left to its caller's time limit.
    auto pending = std::exchange(view.pending_screenshots, {});
    for (const auto& shot : pending)
        if (!shot->settled()) ask_screenshot(view, shot);
}

void deliver_screencast_frame(View& view, const json& params) {
    // Acknowledged at once, whoever draws it: the browser holds frames back
    // while too many are unacknowledged, and a change it held back would not
    // reach the screen until the page changed again.
    view.call("Page.screencastFrameAck", {{"sessionId", params.value("sessionId", std::int64_t(0))}}, [](CdpResult) {});
    // A frame still on its way when the frames stopped goes nowhere.
    if (view.screencasts.empty()) return;
    const auto data = params.find("data");
    if (data == params.end() || !data->is_string() || data->get_ref<const std::string&>().empty()) {
        orvane::log::warn(kLogTarget, "screencast frame of {} has no usable picture", view.webtag);
        return;
    }
    // The picture's text is handed on as it is: decoding is the receivers' work, off this thread.
    const auto metadata = params.find("metadata");
    const double captured = metadata != params.end() && metadata->is_object() ? metadata->value("timestamp", 0.0) : 0.0;
    for (const auto& sink : view.screencasts) sink->frame(ScreencastFrame{data->get<std::string>(), captured, {}});
}

void FrameFanout::deliver(DisplayFrame frame) {
    std::vector<std::shared_ptr<ScreencastSink>> to;
    {
        std::lock_guard lock(mutex);
        to = sinks;
    }
    if (to.empty()) return;
    const double captured =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    auto pixels = std::make_shared<DisplayFrame>(std::move(frame));
    // The last receiver gets the picture alone, and may take its pixels.
    for (std::size_t i = 0; i + 1 < to.size(); ++i) to[i]->frame(ScreencastFrame{{}, captured, pixels});
    to.back()->frame(ScreencastFrame{{}, captured, std::move(pixels)});
}

std::pair<int, int> window_origin(int slot) {
    // Places no window of the browser's own choosing takes: the display finds
    // a view's window by where it lies.
    return {7 + (slot % 32) * 29, 5 + (slot / 32) * 23};
}

namespace {

// The page's pixels in its window: inside the browser's frame, at the view's size and scale.
DisplayArea cast_area(const View& view) {
    const double scale = effective_scale(view.scale);
    return {view.inset_x, view.inset_y,
            std::max(1, int(std::lround((view.bounds.right - view.bounds.left) * scale))),
            std::max(1, int(std::lround((view.bounds.bottom - view.bounds.top) * scale)))};
}

}  // namespace

void release_window(View& view) {
    view.watch.reset();
    if (view.env && view.env->window_slots && view.window_slot >= 0 &&
        std::size_t(view.window_slot) < view.env->window_slots->size())
        (*view.env->window_slots)[std::size_t(view.window_slot)] = false;
    view.window_slot = -1;
    view.window_placed = false;
    view.waiting_placements.clear();
    std::lock_guard lock(view.place->mutex);
    view.place->display = nullptr;
    view.place->input = nullptr;
}

namespace {

// Moves and sizes the view's window as `placement` says, and tells the pointer
// where the page now lies in it.
void send_window_placement(View& view, const WindowPlacement& placement) {
    {
        std::lock_guard lock(view.place->mutex);
        auto& place = *view.place;
        place.display = view.env ? view.env->display : nullptr;
        place.input = place.display ? view.env->display_input : nullptr;
        std::tie(place.left, place.top, place.inset_x, place.inset_y) =
            std::tuple{placement.left, placement.top, placement.inset_x, placement.inset_y};
        place.scale = placement.scale;
    }
    view.call_browser("Browser.setWindowBounds",
                      {{"windowId", view.window_id},
                       {"bounds",
                        {{"left", placement.left}, {"top", placement.top}, {"width", placement.width},
                         {"height", placement.height}, {"windowState", "normal"}}}},
                      [](CdpResult) {});
}

}  // namespace

void place_window(View& view) {
    if (!view.window_placed) return;
    const auto [left, top] = window_origin(view.window_slot);
    const auto area = cast_area(view);
    const WindowPlacement placement{left, top, view.inset_x, view.inset_y, effective_scale(view.scale),
                                    area.width + view.inset_x, area.height + view.inset_y};
    // A window that grows before the browser has the page's new scale shows
    // the page at the old one in a corner, for good: while the sizes wait for
    // a screenshot, the window waits with them.
    if (!view.waiting_metrics.empty()) {
        view.waiting_placements.push_back(placement);
        return;
    }
    send_window_placement(view, placement);
}

// Starts, resizes or stops the browser's casting to match the view's sinks
// and size: a view without a size is not cast (its frames would be a pixel),
// and starts when it gets one.
void sync_screencast(const std::shared_ptr<View>& view, CdpHandler answer) {
    const bool sized = view->bounds.right > view->bounds.left && view->bounds.bottom > view->bounds.top;
    const bool wanted = !view->screencasts.empty() && sized;
    if (view->env && view->env->display) {
        // On a display the frames are the window's pixels as it is drawn.
        if (wanted && view->window_placed) {
            const auto area = cast_area(*view);
            if (!view->watch) {
                const auto [left, top] = window_origin(view->window_slot);
                view->watch = view->env->display->watch(
                    left, top, area, [fanout = view->fanout](DisplayFrame frame) { fanout->deliver(std::move(frame)); });
            } else {
                view->watch->set_area(area);
            }
            view->casting = view->cast_answered = true;
        } else if (!wanted) {
            view->watch.reset();
            view->casting = view->cast_answered = false;
        }
        answer(json::object());
        return;
    }
    if (wanted) {
        view->casting = true;
        const std::uint64_t start = ++view->cast_start;
        view->cast_params = screencast_params(*view);
        view->call("Page.startScreencast", view->cast_params,
                   [weak = std::weak_ptr<View>(view), start, answer = std::move(answer)](CdpResult r) mutable {
                       // Refused before the page was active: asked again when the main
                       // frame commits (resume_screencast). A start while casting is
                       // refused too, and the cast goes on.
                       if (auto v = weak.lock()) {
                           if (r) v->cast_answered = true;
                           else if (v->cast_start == start && !v->cast_answered) v->casting = false;
                       }
                       answer(std::move(r));
                   });
    } else if (view->casting) {
        view->casting = false;
        view->cast_answered = false;
        view->call("Page.stopScreencast", json::object(), std::move(answer));
    } else {
        answer(json::object());
    }
}

// Adds or removes one sink of the view's live frames.
void set_screencast(const std::shared_ptr<View>& view, std::shared_ptr<ScreencastSink> sink, bool live, UnitReply reply) {
    auto& sinks = view->screencasts;
    const auto at = std::find(sinks.begin(), sinks.end(), sink);
    const bool had = at != sinks.end();
    // A sink added to a view cast already casts it again, so the newcomer gets the current picture.
    if (live && !had && sink) sinks.push_back(std::move(sink));
    if (!live && had) sinks.erase(at);
    {
        std::lock_guard lock(view->fanout->mutex);
        view->fanout->sinks = sinks;
    }
    const bool changes = live ? !had && !sinks.empty() : had && sinks.empty();
    if (!changes) {
        reply.send(UnitResult{});
        return;
    }
    sync_screencast(view, unit_answer(std::move(reply), "Screencast"));
}

// Live frames follow the view's size and scale. The browser refuses a start
// while it casts ("Screencast is already active") and goes on at the old size,
// scaling each frame down into it: a cast of another size is stopped first.
void resize_screencast(const std::shared_ptr<View>& view) {
    if (view->env && view->env->display) {
        place_window(*view);
        // The frames' area follows the window: while it waits for the sizes, so does the area.
        if (!view->screencasts.empty() && view->waiting_placements.empty()) sync_screencast(view, [](CdpResult) {});
        return;
    }
    if (view->screencasts.empty()) return;
    if (view->casting) {
        if (screencast_params(*view) == view->cast_params) return;
        view->casting = false;
        view->cast_answered = false;
        view->call("Page.stopScreencast", json::object(), [](CdpResult) {});
    }
    sync_screencast(view, [](CdpResult) {});
}

void window_known(const std::shared_ptr<View>& view) {
    if (std::exchange(view->measuring, false)) {
        // The size the set-up left out, unless one asked meanwhile waits already.
        if (view->waiting_metrics.empty()) view->waiting_metrics.push_back(device_metrics(*view));
        release_waiting_metrics(*view);
    }
    // The window goes to its place, and a cast asked before it had one starts.
    resize_screencast(view);
}

void resume_screencast(const std::shared_ptr<View>& view) {
    if (!view->casting && !view->screencasts.empty()) sync_screencast(view, [](CdpResult) {});
}

ViewLane::ViewLane(std::weak_ptr<CdpConnection> cdp, std::string session_id, std::shared_ptr<GestureStamp> gesture,
                   std::shared_ptr<GestureStamp> touched, std::shared_ptr<EvaluationKeep> keep)
    : cdp_(std::move(cdp)),
      session_id_(std::move(session_id)),
      gesture_(std::move(gesture)),
      touched_(std::move(touched)),
      keep_(std::move(keep)) {}

void note_user_input(GestureStamp& stamp, std::string_view method, const json& params) {
    const auto type = params.is_object() ? params.value("type", std::string()) : std::string();
    const bool press = (method == "Input.dispatchMouseEvent" && type == "mousePressed") ||
                       (method == "Input.dispatchKeyEvent" && (type == "keyDown" || type == "rawKeyDown")) ||
                       (method == "Input.dispatchTouchEvent" && type == "touchStart");
    if (press) stamp.store(std::chrono::steady_clock::now().time_since_epoch().count());
}

void note_any_input(GestureStamp& touched, std::string_view method) {
    if (method.starts_with("Input.dispatch"))
        touched.store(std::chrono::steady_clock::now().time_since_epoch().count());
}

bool note_pointer_move(PagePlace& place, std::string_view method, const json& params) {
    if (method != "Input.dispatchMouseEvent" || !params.is_object() || params.value("type", std::string()) != "mouseMoved")
        return false;
    // Not while a button is held: the display's own pointer has none, and its
    // move reached the page between the press and the moves of a drag, which
    // then never began.
    if (const auto buttons = params.find("buttons"); buttons != params.end() && buttons->is_number_integer() &&
                                                     buttons->get<std::int64_t>() != 0)
        return false;
    const auto x = params.find("x"), y = params.find("y");
    if (x == params.end() || y == params.end() || !x->is_number() || !y->is_number()) return false;
    std::lock_guard lock(place.mutex);
    if (!place.display) return false;
    return place.display->point_at(place.left, place.top,
                                   place.inset_x + int(std::lround(x->get<double>() * place.scale)),
                                   place.inset_y + int(std::lround(y->get<double>() * place.scale)));
}

std::optional<bool> right_button_event(std::string_view method, const json& params) {
    if (method != "Input.dispatchMouseEvent" || !params.is_object() || params.value("button", std::string()) != "right" ||
        params.contains("pointerType"))
        return std::nullopt;
    const auto type = params.value("type", std::string());
    if (type == "mousePressed") return true;
    if (type == "mouseReleased") return false;
    return std::nullopt;
}

PagePlace::~PagePlace() {
    if (right_held && display) (void)display->button_in_window(left, top, inset_x, inset_y, 3, false);
}

bool right_button_in_window(PagePlace& place, std::string_view method, const json& params) {
    const auto event = right_button_event(method, params);
    if (!event) return false;
    const bool press = *event;
    const auto x = params.find("x"), y = params.find("y");
    if (x == params.end() || y == params.end() || !x->is_number() || !y->is_number()) return false;
    std::shared_ptr<BrowserDisplay> display;
    int left = 0, top = 0, px = 0, py = 0;
    {
        std::lock_guard lock(place.mutex);
        if (!place.display || (!press && !place.right_held)) return false;
        display = place.display;
        left = place.left, top = place.top;
        px = place.inset_x + int(std::lround(x->get<double>() * place.scale));
        py = place.inset_y + int(std::lround(y->get<double>() * place.scale));
    }
    // The display's answers are waited for with the place free: the page's
    // moves and other input read it meanwhile.
    if (!display->button_in_window(left, top, px, py, 3, press)) return false;
    std::lock_guard lock(place.mutex);
    if (place.display == display) place.right_held = press;
    else if (press) (void)display->button_in_window(left, top, px, py, 3, false);  // its window went meanwhile
    return true;
}

bool queue_right_button(const std::shared_ptr<PagePlace>& place, std::string_view method, const json& params,
                        const std::function<DisplayInputDone()>& make_done) {
    if (!place || !right_button_event(method, params)) return false;
    auto input = display_input_of(*place);
    if (!input) return false;
    input->post([place, method = std::string(method), params, done = make_done()]() mutable {
        done(right_button_in_window(*place, method, params));
    });
    return true;
}


bool is_page_dialog(const json& target_info) {
    // The print preview is a page of the browser's own, shown in the window
    // of the page it prints; it names no opener.
    if (!target_info.is_object()) return false;
    const auto type = target_info.find("type"), url = target_info.find("url");
    return type != target_info.end() && *type == "page" && url != target_info.end() && url->is_string() &&
           url->get_ref<const std::string&>().starts_with("chrome://print/");
}

bool dialog_over(PagePlace& place) {
    std::lock_guard lock(place.mutex);
    return !place.dialog.empty() && place.display;
}

namespace {

constexpr int kLeftButton = 1;

// A touch event over the dialog, as the display's left button at its first contact.
void touch_to_dialog(PagePlace& place, const std::string& type, const json& points) {
    const auto point_of = [&](const json& point) {
        const auto id = point.find("id");
        return id != point.end() && id->is_number_integer() ? id->get<std::int64_t>() : 0;
    };
    const json* held = nullptr;
    const json* first = nullptr;
    if (points.is_array())
        for (const auto& point : points) {
            if (!point.is_object() || !point.contains("x") || !point.contains("y") || !point["x"].is_number() ||
                !point["y"].is_number())
                continue;
            if (!first) first = &point;
            if (place.dialog_touch && point_of(point) == *place.dialog_touch) held = &point;
        }
    const auto at = [&place](const json& point) {
        place.touch_x = place.inset_x + int(std::lround(point["x"].get<double>() * place.scale));
        place.touch_y = place.inset_y + int(std::lround(point["y"].get<double>() * place.scale));
    };
    if (type == "touchStart" && !place.dialog_touch && first) {
        at(*first);
        if (place.display->button_in_window(place.left, place.top, place.touch_x, place.touch_y, kLeftButton, true))
            place.dialog_touch = point_of(*first);
    } else if (type == "touchMove" && held) {
        at(*held);
        place.display->send_pointer(place.left + place.touch_x, place.top + place.touch_y, 0, false);
    } else if ((type == "touchEnd" || type == "touchCancel") && place.dialog_touch && !held) {
        // The ended contacts are no longer listed: the button goes up where the contact was last.
        place.dialog_touch.reset();
        (void)place.display->button_in_window(place.left, place.top, place.touch_x, place.touch_y, kLeftButton, false);
    }
}

}  // namespace

bool input_to_dialog(PagePlace& place, std::string_view method, const json& params) {
    if ((method != "Input.dispatchKeyEvent" && method != "Input.dispatchMouseEvent" &&
         method != "Input.dispatchTouchEvent") ||
        !params.is_object())
        return false;
    std::lock_guard lock(place.mutex);
    if (place.dialog.empty() || !place.display) return false;
    // While a finger holds the display's pointer, the mouse would tear it away.
    if (method == "Input.dispatchMouseEvent" && place.dialog_touch) return true;
    const auto field = [&params](const char* name) {
        const auto it = params.find(name);
        return it == params.end() ? json() : *it;
    };
    const auto number = [&field](const char* name) {
        const json value = field(name);
        return value.is_number() ? value.get<double>() : 0.0;
    };
    const json type_value = field("type");
    const std::string type = type_value.is_string() ? type_value.get<std::string>() : std::string();
    if (method == "Input.dispatchTouchEvent") {
        touch_to_dialog(place, type, field("touchPoints"));
        return true;
    }
    if (method == "Input.dispatchKeyEvent") {
        if (type != "keyDown" && type != "rawKeyDown") return true;
        const json vk_value = field("windowsVirtualKeyCode");
        const auto vk = vk_value.is_number_unsigned() ? vk_value.get<std::uint32_t>() : 0u;
        // Shift, Control and Alt go down with the key they modify.
        constexpr std::uint32_t kShift = 0x10, kAlt = 0x12;
        if (vk == 0 || (vk >= kShift && vk <= kAlt)) return true;
        const int modifiers = int(number("modifiers"));
        (void)place.display->press_in_window(place.left, place.top, vk, modifiers & 2, modifiers & 8, modifiers & 1);
        return true;
    }
    if (!field("x").is_number() || !field("y").is_number()) return true;
    const int px = place.inset_x + int(std::lround(number("x") * place.scale));
    const int py = place.inset_y + int(std::lround(number("y") * place.scale));
    if (type == "mouseMoved") {
        place.display->send_pointer(place.left + px, place.top + py, 0, false);
    } else if (type == "mousePressed" || type == "mouseReleased") {
        const json name = field("button");
        const int button = name == "left" ? 1 : name == "middle" ? 2 : name == "right" ? 3 : 0;
        if (button != 0) (void)place.display->button_in_window(place.left, place.top, px, py, button, type == "mousePressed");
    } else if (type == "mouseWheel") {
        // One step of the display's wheel buttons (4 up, 5 down, 6 left, 7 right) each way it turned.
        const double dx = number("deltaX"), dy = number("deltaY");
        for (const int button : {dy < 0 ? 4 : dy > 0 ? 5 : 0, dx < 0 ? 6 : dx > 0 ? 7 : 0}) {
            if (button == 0) continue;
            place.display->send_pointer(place.left + px, place.top + py, button, true);
            place.display->send_pointer(place.left + px, place.top + py, button, false);
        }
    }
    return true;
}

std::optional<std::string> text_to_dialog(PagePlace& place, std::string_view method, const json& params) {
    if (method != "Input.insertText" && method != "Input.imeSetComposition") return std::nullopt;
    std::lock_guard lock(place.mutex);
    if (place.dialog.empty() || !place.display) return std::nullopt;
    if (place.dialog_session.empty()) place.dialog_text.emplace_back(std::string(method), params);
    return place.dialog_session;
}

std::optional<std::vector<std::pair<std::string, json>>> dialog_attached(PagePlace& place, const std::string& dialog,
                                                                        std::string session) {
    std::lock_guard lock(place.mutex);
    if (dialog.empty() || place.dialog != dialog) return std::nullopt;
    place.dialog_session = std::move(session);
    return std::exchange(place.dialog_text, {});
}

TouchSwitch touch_switch(PagePlace& place, std::string_view method, const json& params) {
    const bool touch = method == "Input.dispatchTouchEvent", mouse = method == "Input.dispatchMouseEvent";
    if ((!touch && !mouse && method != "Input.dispatchKeyEvent") || !params.is_object()) return TouchSwitch::None;
    std::lock_guard lock(place.mutex);
    if (place.dialog.empty() || !place.display) return TouchSwitch::None;
    const auto wait = [&](TouchSwitch to) {
        place.waiting_input.emplace_back(std::string(method), params);
        place.touch_switching = true;
        return to;
    };
    if (place.touch_switching) return wait(TouchSwitch::Wait);
    // Without the dialog's session, or refused there, touch is the display's
    // plain pointer; and nothing switches while a finger is down.
    if (place.dialog_session.empty() || place.touch_unemulated || place.dialog_touch) return TouchSwitch::None;
    const auto type = params.find("type");
    if (touch && !place.touch_emulated && type != params.end() && *type == "touchStart") return wait(TouchSwitch::On);
    // Off again only once the mouse comes: off as the finger lifts, the
    // browser could still be turning its last touch into a tap, and drop it.
    if (mouse && place.touch_emulated) return wait(TouchSwitch::Off);
    return TouchSwitch::None;
}

std::vector<std::pair<std::string, json>> touch_switched(PagePlace& place, const std::string& dialog, bool done) {
    std::lock_guard lock(place.mutex);
    if (dialog.empty() || place.dialog != dialog || !place.touch_switching) return {};
    place.touch_switching = false;
    if (done) place.touch_emulated = !place.touch_emulated;
    else place.touch_unemulated = true;
    return std::exchange(place.waiting_input, {});
}

void dialog_gone(PagePlace& place, const std::string& dialog) {
    std::lock_guard lock(place.mutex);
    if (dialog.empty() || place.dialog != dialog) return;
    place.dialog.clear();
    place.dialog_session.clear();
    place.dialog_text.clear();
    place.touch_emulated = place.touch_switching = place.touch_unemulated = false;
    place.waiting_input.clear();
    // Left down, the display's next press (on any page) would be lost.
    if (std::exchange(place.dialog_touch, std::nullopt) && place.display)
        (void)place.display->button_in_window(place.left, place.top, place.touch_x, place.touch_y, kLeftButton, false);
}

void ViewLane::follow_pointer(std::shared_ptr<PagePlace> place) {
    std::lock_guard lock(mutex_);
    place_ = std::move(place);
}

void ViewLane::close() {
    std::lock_guard lock(mutex_);
    open_ = false;
    cdp_.reset();
}

void ViewLane::hold(bool held) {
    std::lock_guard lock(mutex_);
    held_ = held;
}

bool ViewLane::try_execute(WebViewCommand& command) {
    // Held while sending, so that close() returns only once no caller holds the connection.
    std::lock_guard lock(mutex_);
    auto cdp = open_ && !held_ ? cdp_.lock() : nullptr;
    if (!cdp) return false;
    const auto send = [&](std::string_view method, const json& params, auto make_handler) {
        return cdp->call_from_any_thread(method, params, session_id_, std::move(make_handler));
    };
    const auto collect_if_due = [&](std::size_t evaluated) {
        if (keep_->count(evaluated) && !send(kCollectMethod, json::object(), [this] { return collection_answer(keep_); }))
            keep_->collected({});
    };
    const auto evaluate = [&](const json& params, auto make_handler) {
        if (!send("Runtime.evaluate", params, std::move(make_handler))) return false;
        collect_if_due(evaluated_bytes(params));
        return true;
    };
    // The same with the parameters written straight into the call's text by
    // `append_params`, which gives the expression's length: no JSON object is
    // built and written again, and a long text is escaped and copied once.
    const auto evaluate_text = [&](std::size_t params_bytes, auto append_params, auto make_handler) {
        std::size_t evaluated = 0;
        if (!cdp->call_from_any_thread(
                "Runtime.evaluate", params_bytes, [&](std::string& out) { evaluated = append_params(out); },
                session_id_, std::move(make_handler)))
            return false;
        collect_if_due(evaluated);
        return true;
    };
    return std::visit(
        [&](auto& c) -> bool {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, command::EvaluateScript>) {
                return evaluate_text(
                    c.expression.size() + kEvalParamsBytes,
                    [&c](std::string& out) { return append_eval_params(out, c.expression); },
                    [&c] { return eval_answer(std::move(c.reply)); });
            } else if constexpr (std::is_same_v<C, command::ExecuteScript>) {
                return evaluate(json{{"expression", c.script}}, [&c] { return script_answer(std::move(c.reply)); });
            } else if constexpr (std::is_same_v<C, command::PostMessage>) {
                return evaluate_text(
                    c.message.size() + 128, [&c](std::string& out) { return append_host_message_params(out, c.message); },
                    [&c] { return post_message_answer(std::move(c.reply)); });
            } else if constexpr (std::is_same_v<C, command::CallDevToolsMethod>) {
                // Refused parameters are answered on the UI thread's path.
                auto params = devtools_params(c.params);
                if (!params) return false;
                // All input while a dialog of the browser lies over the page
                // waits for the display: the UI thread's way.
                if (place_ && c.method.starts_with("Input.") && dialog_over(*place_)) return false;
                note_user_input(*gesture_, c.method, *params);
                const bool carried = place_ && note_pointer_move(*place_, c.method, *params);
                note_any_input(*touched_, c.method);
                if (carried && c.person_move) {
                    c.reply.send(std::string("{}"));
                    return true;
                }
                // The right button goes to the display from a thread of its
                // own, which waits there for its window with nothing held.
                if (place_ && queue_right_button(place_, c.method, *params, [&] {
                        return right_button_done(cdp_, session_id_, c.method, *params, std::move(c.reply));
                    }))
                    return true;
                if (place_ && right_button_in_window(*place_, c.method, *params)) {
                    c.reply.send(std::string("{}"));
                    return true;
                }
                return send(c.method, *params, [&c] { return devtools_answer(std::move(c.reply), c.method); });
            } else {
                return false;
            }
        },
        command);
}

UnitResult execute_command(const std::shared_ptr<View>& view, WebViewCommand to_run) {
    if (!view->alive()) {
        reply_with_error(to_run, WebViewError::web_view(view->closed ? "the web view was closed"
                                                                      : "browser process exited"));
        return {};
    }
    if ((!view->waiting_metrics.empty() && waits_for_sizes(to_run)) ||
        (view->setup_pending && waits_for_setup(*view, to_run))) {
        view->held_commands.push_back(std::move(to_run));
        return {};
    }
    std::visit(
        [&](auto& c) {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, command::LoadUrl>) {
                auto url = browser_url(*view, c.url);
                if (!url) return fail(c.reply, failed("Navigate", url.error()));
                view->documents.clear();
                navigate(view, std::move(*url), std::move(c.reply));
            } else if constexpr (std::is_same_v<C, command::LoadHtml> || std::is_same_v<C, command::LoadTrustedData>) {
                std::optional<std::string> policy;
                if constexpr (std::is_same_v<C, command::LoadHtml>) policy = std::move(c.content_security_policy);
                load_html(view, c.html, c.base_url, c.document_url, std::move(policy), std::move(c.reply));
            } else if constexpr (std::is_same_v<C, command::ExecuteScript>) {
                evaluate_in(*view, {{"expression", std::move(c.script)}}, script_answer(std::move(c.reply)));
            } else if constexpr (std::is_same_v<C, command::EvaluateScript>) {
                evaluate_in(*view, eval_params(c.expression), eval_answer(std::move(c.reply)));
            } else if constexpr (std::is_same_v<C, command::PostMessage>) {
                evaluate_in(*view, post_message_params(c.message), post_message_answer(std::move(c.reply)));
            } else if constexpr (std::is_same_v<C, command::SetUserAgent>) {
                view->call("Emulation.setUserAgentOverride",
                           {{"userAgent", c.user_agent.value_or(view->default_user_agent)}},
                           unit_answer(std::move(c.reply), "SetUserAgent"));
            } else if constexpr (std::is_same_v<C, command::SetColorScheme>) {
                run_steps(view, color_scheme_steps(c.scheme, shows_open_web(*view)),
                          [reply = std::move(c.reply)](std::expected<void, std::string> r) mutable {
                              if (r) {
                                  reply.send(UnitResult{});
                                  return;
                              }
                              auto error = failed("SetPreferredColorScheme", r.error());
                              orvane::log::warn("orvane_webview::windows::controller",
                                                "failed to apply preferred color scheme: {}", to_string(error));
                              fail(reply, std::move(error));
                          });
            } else if constexpr (std::is_same_v<C, command::ClearAllBrowsingData>) {
                std::vector<Step> steps = {clear_cookies_step(*view), {"Network.clearBrowserCache", json::object()}};
                add_origin_steps(*view, steps, "all");
                run_unit_steps(view, std::move(steps), std::move(c.reply), "ClearBrowsingDataAll");
            } else if constexpr (std::is_same_v<C, command::ClearBrowsingData>) {
                if (c.since_ms)
                    return fail(c.reply, WebViewError::unsupported("clearing browsing data from a point in time"));
                std::vector<Step> steps;
                if (c.site_data) {
                    steps.push_back(clear_cookies_step(*view));
                    add_origin_steps(*view, steps,
                                     "local_storage,indexeddb,websql,file_systems,service_workers,shared_storage,"
                                     "storage_buckets");
                } else {
                    steps.push_back({"Network.clearBrowserCache", json::object()});
                    add_origin_steps(*view, steps, "cache_storage");
                }
                run_unit_steps(view, std::move(steps), std::move(c.reply), "ClearBrowsingData");
            } else if constexpr (std::is_same_v<C, command::ReadUrl>) {
                view->call_browser("Target.getTargetInfo", {{"targetId", view->target_id}},
                                   [weak = std::weak_ptr<View>(view), reply = std::move(c.reply)](CdpResult r) mutable {
                                       auto v = weak.lock();
                                       if (!r || !v) return fail(reply, failed("Source", r ? "the web view was closed"
                                                                                            : r.error().message));
                                       const std::string url =
                                           trimmed(v->caller_url((*r)["targetInfo"].value("url", std::string())));
                                       reply.send(url.empty() ? std::nullopt : std::optional<std::string>(url));
                                   });
            } else if constexpr (std::is_same_v<C, command::Reload>) {
                view->call("Page.reload", json::object(), unit_answer(std::move(c.reply), "Reload"));
            } else if constexpr (std::is_same_v<C, command::GoBack>) {
                go_in_history(view, -1, std::move(c.reply));
            } else if constexpr (std::is_same_v<C, command::GoForward>) {
                go_in_history(view, 1, std::move(c.reply));
            } else if constexpr (std::is_same_v<C, command::CaptureScreenshot>) {
                capture_screenshot(view, std::move(c.reply));
            } else if constexpr (std::is_same_v<C, command::ListCookies>) {
                list_cookies(view, std::move(c.reply));
            } else if constexpr (std::is_same_v<C, command::SetCookie>) {
                set_cookie(view, c.request, std::move(c.reply));
            } else if constexpr (std::is_same_v<C, command::DeleteCookies>) {
                delete_cookies(view, c, std::move(c.reply));
            } else if constexpr (std::is_same_v<C, command::DeleteAllCookies>) {
                run_unit_steps(view, {clear_cookies_step(*view)}, std::move(c.reply), "DeleteAllCookies");
            } else if constexpr (std::is_same_v<C, command::StartNetworkCapture>) {
                start_network_capture(view, std::move(c.reply));
            } else if constexpr (std::is_same_v<C, command::StopNetworkCapture>) {
                if (view->capturing) {
                    view->capturing = false;
                    view->call("Network.disable", json::object(), [](CdpResult) {});
                }
                c.reply.send(UnitResult{});
            } else if constexpr (std::is_same_v<C, command::ReadNetworkCapture>) {
                c.reply.send(view->capture->snapshot());
            } else if constexpr (std::is_same_v<C, command::ClearNetworkCapture>) {
                view->capture->clear();
                c.reply.send(UnitResult{});
            } else if constexpr (std::is_same_v<C, command::CallDevToolsMethod>) {
                call_devtools(view, c.method, c.params, std::move(c.reply), c.person_move);
            } else if constexpr (std::is_same_v<C, command::SetBounds>) {
                // The host places a view again with each layout: only a new
                // place is sent, or each would count as a size given while the
                // page loads and have the page laid out again after it.
                if (c.bounds == view->bounds) {
                    c.reply.send(UnitResult{});
                    return;
                }
                view->bounds = c.bounds;
                send_device_metrics(*view, unit_answer(std::move(c.reply), "SetBounds"));
                resize_screencast(view);
            } else if constexpr (std::is_same_v<C, command::SetRasterizationScale>) {
                // The host gives the scale with every placement: only a new one is sent.
                if (c.scale == view->scale) {
                    c.reply.send(UnitResult{});
                    return;
                }
                view->scale = c.scale;
                send_device_metrics(*view, unit_answer(std::move(c.reply), "SetRasterizationScale"));
                resize_screencast(view);
            } else if constexpr (std::is_same_v<C, command::Screencast>) {
                set_screencast(view, std::move(c.sink), c.live, std::move(c.reply));
            } else if constexpr (std::is_same_v<C, command::SetVisible>) {
                view->visible = c.visible;
                c.reply.send(UnitResult{});
            } else if constexpr (std::is_same_v<C, command::Show>) {
                view->visible = true;
                c.reply.send(UnitResult{});
            } else if constexpr (std::is_same_v<C, command::Focus>) {
                if (!view->visible) { c.reply.send(UnitResult{}); return; }
                view->call("Page.bringToFront", json::object(), unit_answer(std::move(c.reply), "MoveFocus"));
            } else if constexpr (std::is_same_v<C, command::SetParent>) {
                if (!parent_usable(c.parent))
                    return fail(c.reply, WebViewError::web_view("Windows parent is retiring"));
                set_parent_record(*view, c.parent);
                c.reply.send(UnitResult{});
            } else if constexpr (std::is_same_v<C, command::Park>) {
                if (view->parent != c.expected_parent) { c.reply.send(ParkOutcome::SkippedParentChanged); return; }
                if (!parent_usable(c.parking_parent)) { c.reply.send(ParkOutcome::SkippedParkingRetiring); return; }
                view->visible = false;
                set_parent_record(*view, c.parking_parent);
                c.reply.send(ParkOutcome::Parked);
            } else if constexpr (std::is_same_v<C, command::NotifyParentMoved>) {
                c.reply.send(UnitResult{});
            } else if constexpr (std::is_same_v<C, command::PostDocumentMessage>) {
                // The host delivers these itself.
                fail(c.reply, WebViewError::web_view("document-bound message target is no longer current"));
            } else if constexpr (std::is_same_v<C, command::PressWindowKey>) {
                const auto [left, top] = window_origin(view->window_slot);
                const bool pressed = view->env && view->env->display &&
                                     view->env->display->press_in_window(left, top, c.vk, c.ctrl, c.shift, c.alt);
                if (pressed) c.reply.send(UnitResult{});
                else fail(c.reply, failed("PressWindowKey", "the web view has no window on a browser display"));
            } else {
                static_assert(std::is_same_v<C, command::Close>);
            }
        },
        to_run);
    return {};
}

}  // namespace orvane::webview::chromium
