// The browser methods that page automation serves (see control_browser_methods.h).
#include "control_browser_methods.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/app_context/app_context.h"
#include "orvane/base/base64url.h"
#include "orvane/base/platform_error.h"
#include "orvane/base/text.h"
#include "orvane/browser/automation.h"
#include "orvane/browser/page_registries.h"
#include "orvane/browser/tab_commands.h"
#include "orvane/browser/tabs.h"
#include "orvane/control_runtime/argument_records.h"
#include "orvane/control_runtime/async_step.h"
#include "orvane/control_runtime/browser_routines.h"
#include "orvane/control_runtime/result_records.h"
#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/ovapp/page/host_surfaces.h"
#include "orvane/ovapp/session/app_surfaces.h"
#include "orvane/ovapp/session/surface_graph.h"
#include "orvane/webview/types.h"

namespace orvane::host::control_browser {
namespace {

namespace b = browser;
using control::ControlError;
using control::Json;
using control::JsonValue;
using PageOutput = std::expected<JsonValue, ControlError>;

// The page's record with the tab's id set (in place when the record has one).
JsonValue with_tab_id(JsonValue record, const std::string& tab) {
    if (record.get().is_object()) record.get()["tab_id"] = tab;
    return record;
}

ControlError page_usage(std::string_view method, const std::string& message) {
    return b::usage_failure(cr::invalid_args(method, message));
}

PageOutput snapshot_method(std::string_view method, const std::optional<JsonValue>& params) {
    auto args = cr::browser_args::decode_snapshot_args(params);
    if (!args) return std::unexpected(page_usage(method, args.error().message));
    auto tab = b::resolve_page_tab(args->tab_id);
    if (!tab) return std::unexpected(std::move(tab.error()));
    const auto& t = args->target;
    auto root = b::optional_element_target(t.ref, t.selector, t.index);
    if (!root) return std::unexpected(std::move(root.error()));
    b::SnapshotOptions options;
    options.root = std::move(*root);
    options.format = std::move(args->format);
    options.max_nodes = args->max_nodes;
    options.max_chars = args->max_chars;
    options.since = std::move(args->since);
    options.full = args->full;
    auto answer = b::snapshot_tab(*tab, options);
    if (!answer) return std::unexpected(std::move(answer.error()));
    return with_tab_id(std::move(*answer), *tab);
}

PageOutput text_method(std::string_view method, const std::optional<JsonValue>& params) {
    auto args = cr::browser_args::decode_text_args(params);
    if (!args) return std::unexpected(page_usage(method, args.error().message));
    auto tab = b::resolve_page_tab(args->tab_id);
    if (!tab) return std::unexpected(std::move(tab.error()));
    const auto& t = args->target;
    auto target = b::optional_element_target(t.ref, t.selector, t.index);
    if (!target) return std::unexpected(std::move(target.error()));
    b::TextOptions options;
    options.target = std::move(*target);
    options.max_chars = args->max_chars;
    options.all = args->all;
    auto answer = b::read_page_text(*tab, options);
    if (!answer) return std::unexpected(std::move(answer.error()));
    return with_tab_id(std::move(*answer), *tab);
}

PageOutput console_list_method(std::string_view method, const std::optional<JsonValue>& params) {
    auto args = cr::browser_args::decode_console_list_args(params);
    if (!args) return std::unexpected(page_usage(method, args.error().message));
    auto tab = b::resolve_page_tab(args->tab_id);
    if (!tab) return std::unexpected(std::move(tab.error()));
    auto list = b::read_tab_console(*tab, args->since, args->levels);
    Json entries = Json::array();
    for (const auto& e : list.entries) {
        Json entry{{"seq", e.seq}, {"level", e.level}, {"text", e.text}};
        if (e.url) entry["url"] = *e.url;
        entry["timestamp_ms"] = e.timestamp_ms;
        entries.push_back(std::move(entry));
    }
    return JsonValue(Json{{"entries", std::move(entries)}, {"dropped", list.dropped}, {"next_seq", list.last_seq},
                          {"tab_id", *tab}});
}

// No page work: the host-side log is emptied, its numbering kept.
PageOutput console_clear_method(std::string_view method, const std::optional<JsonValue>& params) {
    auto args = cr::browser_args::decode_console_clear_args(params);
    if (!args) return std::unexpected(page_usage(method, args.error().message));
    auto tab = b::resolve_page_tab(args->tab_id);
    if (!tab) return std::unexpected(std::move(tab.error()));
    b::clear_console_capture(*tab);
    return b::page_method_response("console_clear", *tab);
}

b::ElementTarget automation_target(const cr::ElementTarget& t) { return b::ElementTarget{t.ref, t.selector, t.index}; }

b::OptionChoice automation_choice(const cr::OptionChoice& c) {
    using Shape = cr::OptionChoice::Shape;
    using Form = b::OptionChoice::Form;
    Form form = Form::Value;
    switch (c.shape) {
        case Shape::Value: break;
        case Shape::Label: form = Form::Label; break;
        case Shape::Index: form = Form::Index; break;
        case Shape::Text: form = Form::Text; break;
    }
    return b::OptionChoice{form, c.text, c.index};
}

// The page action of an action method, or its usage failure.
std::expected<b::PageAction, ControlError> page_action(std::string_view method, const cr::browser_args::ActionArgs& args) {
    using Kind = b::PageAction::Kind;
    struct Entry {
        std::string_view method;
        Kind kind;
    };
    static constexpr Entry kActions[] = {
        {"browser.click", Kind::Click},          {"browser.hover", Kind::Hover},
        {"browser.drag", Kind::Drag},            {"browser.fill", Kind::Fill},
        {"browser.type", Kind::Type},            {"browser.press", Kind::Press},
        {"browser.scroll_to", Kind::ScrollTo},   {"browser.select_option", Kind::SelectOption},
        {"browser.check", Kind::Check},          {"browser.uncheck", Kind::Check},
        {"browser.set_input_files", Kind::SetFiles},
    };
    const Entry* entry = nullptr;
    for (const auto& e : kActions)
        if (e.method == method) entry = &e;
    if (entry == nullptr) return std::unexpected(b::usage_failure(fmt::format("unknown browser handler: {}", method)));
    b::PageAction action;
    action.kind = entry->kind;
    const auto& t = args.target;
    if (entry->kind == Kind::Press) {
        auto target = b::optional_element_target(t.ref, t.selector, t.index);
        if (!target) return std::unexpected(std::move(target.error()));
        action.target = std::move(*target);
    } else {
        auto target = b::required_element_target(t.ref, t.selector, t.index);
        if (!target) return std::unexpected(std::move(target.error()));
        action.target = std::move(*target);
    }
    switch (entry->kind) {
        case Kind::Click:
            action.click_count = args.click_count.value_or(1);
            action.button = static_cast<b::MouseButton>(args.button);  // the same buttons in the same order
            break;
        case Kind::Drag:
            if (!args.to) return std::unexpected(b::usage_failure("drag needs to: { ref } or { selector }"));
            action.to = automation_target(*args.to);
            break;
        case Kind::Fill:
        case Kind::Type:
            if (!args.text)
                return std::unexpected(b::usage_failure(entry->kind == Kind::Fill ? "fill needs text" : "type needs text"));
            action.text = *args.text;
            action.clear = entry->kind == Kind::Type && args.clear;
            break;
        case Kind::Press:
            if (!args.key) return std::unexpected(b::usage_failure("press needs key"));
            action.text = *args.key;
            break;
        case Kind::SelectOption:
            for (const auto& c : args.options) action.options.push_back(automation_choice(c));
            break;
        case Kind::Check: action.checked = method == "browser.check"; break;
        case Kind::SetFiles: action.paths = args.files; break;
        case Kind::Hover:
        case Kind::ScrollTo: break;
    }
    return action;
}

PageOutput action_method(std::string_view method, const std::optional<JsonValue>& params) {
    auto args = cr::browser_args::decode_action_args(params);
    if (!args) return std::unexpected(page_usage(method, args.error().message));
    auto tab = b::resolve_page_tab(args->tab_id);
    if (!tab) return std::unexpected(std::move(tab.error()));
    auto action = page_action(method, *args);
    if (!action) return std::unexpected(std::move(action.error()));
    b::PageActionRequest request;
    request.tab_id = *tab;
    request.action = std::move(*action);
    request.timeout = cr::wait_timeout(args->timeout_ms);
    request.snapshot = args->snapshot != cr::SnapshotMode::None;
    if (args->wait_navigation) request.wait_navigation = args->complete;
    auto outcome = b::perform_page_action(request);
    if (!outcome) return std::unexpected(b::action_failure_kind(std::move(outcome.error())));
    return b::page_method_response(method.substr(std::string_view("browser.").size()), *tab, std::move(outcome->result),
                                   outcome->navigation ? &*outcome->navigation : nullptr);
}

PageOutput screenshot_method(std::string_view method, const std::optional<JsonValue>& params) {
    auto args = cr::browser_args::decode_screenshot_args(params);
    if (!args) return std::unexpected(page_usage(method, args.error().message));
    auto tab = b::resolve_page_tab(args->tab_id);
    if (!tab) return std::unexpected(std::move(tab.error()));
    const auto& t = args->target;
    auto element = b::optional_element_target(t.ref, t.selector, t.index);
    if (!element) return std::unexpected(std::move(element.error()));
    const bool full_page = args->full_page;
    const bool annotate = args->annotate;
    const auto timeout_ms = args->timeout_ms;
    if (*element && full_page) return std::unexpected(b::usage_failure("pass either an element or full_page"));
    b::ScreenshotScope scope;
    if (*element) scope = {b::ScreenshotScope::Kind::Element, std::move(**element)};
    else if (full_page) scope.kind = b::ScreenshotScope::Kind::FullPage;
    auto shot = b::take_marked_screenshot(*tab, scope, annotate, cr::wait_timeout(timeout_ms));
    if (!shot) return std::unexpected(std::move(shot.error()));
    Json out{{"tab_id", *tab}};
    const Json& facts = shot->facts.get();
    for (const char* key : {"scope", "marks", "marks_truncated", "viewport", "page", "ref", "rect", "clipped"})
        if (auto it = facts.find(key); it != facts.end()) out[key] = *it;
    out["target"] = "browser";
    out["kind"] = "screenshot";
    out["coordinate_space"] = "css_pixels";
    out["format"] = "png";
    if (auto size = cr::png_header_size(shot->png)) {
        out["width"] = size->first;
        out["height"] = size->second;
    }
    out["size_bytes"] = shot->png.size();
    out["image"] = Json{{"mime", "image/png"}, {"encoding", "base64"}, {"data", base::base64_encode(shot->png)}};
    return JsonValue(std::move(out));
}

// ---- the other browser methods: failures by their display text ----------------

using MethodOutput = cr::HandlerOutput;

std::expected<std::string, cr::MethodError> method_tab(const std::string& tab_id) { return cr::resolve_browser_tab_id(tab_id); }

b::BrowserWaitCondition automation_condition(const cr::BrowserWaitCondition& c) {
    b::BrowserWaitCondition out;
    out.kind = static_cast<b::BrowserWaitCondition::Kind>(c.kind);  // the same variants in the same order
    out.text = c.text;
    out.initial_url = c.initial_url;
    out.wait_until_complete = c.wait_until_complete;
    return out;
}

MethodOutput wait_answer(std::expected<b::BrowserWaitResult, b::BrowserError> waited) {
    if (!waited) return std::unexpected(cr::method_error(waited.error().to_string()));
    return b::browser_wait_result_json(*waited);
}

MethodOutput query_method(std::string_view method, const std::optional<JsonValue>& params) {
    auto args = cr::browser_args::decode_selector_args(params);
    if (!args) return std::unexpected(cr::invalid_args_error(method, args.error().message));
    auto tab = method_tab(args->tab_id);
    if (!tab) return std::unexpected(std::move(tab.error()));
    // 4096 characters unless told otherwise; none at all with `full`.
    const auto limit = args->full ? std::nullopt : std::optional<std::uint64_t>(args->max_text.value_or(4096));
    auto info = b::query_element(*tab, args->selector, limit);
    if (!info) return std::unexpected(cr::method_error(info.error().to_string()));
    return JsonValue(Json::parse(b::browser_element_info_json(*info)));
}

MethodOutput wait_method(std::string_view method, const std::optional<JsonValue>& params) {
    auto args = cr::browser_args::decode_wait_args(params);
    if (!args) return std::unexpected(cr::invalid_args_error(method, args.error().message));
    auto tab = method_tab(args->tab_id);
    if (!tab) return std::unexpected(std::move(tab.error()));
    return wait_answer(b::wait_on_condition(automation_condition(args->condition), cr::wait_timeout(args->timeout_ms), *tab));
}

MethodOutput wait_url_method(std::string_view method, const std::optional<JsonValue>& params) {
    auto args = cr::browser_args::decode_wait_url_args(params);
    if (!args) return std::unexpected(cr::invalid_args_error(method, args.error().message));
    if (args->url.has_value() == args->contains.has_value())
        return std::unexpected(cr::method_error(std::string("pass exactly one of url or contains")));
    auto tab = method_tab(args->tab_id);
    if (!tab) return std::unexpected(std::move(tab.error()));
    const bool exact = args->url.has_value();
    return wait_answer(b::wait_for_url(*tab, exact ? *args->url : *args->contains, cr::wait_timeout(args->timeout_ms), exact));
}

MethodOutput wait_navigation_method(std::string_view method, const std::optional<JsonValue>& params) {
    auto args = cr::browser_args::decode_wait_navigation_args(params);
    if (!args) return std::unexpected(cr::invalid_args_error(method, args.error().message));
    auto tab = method_tab(args->tab_id);
    if (!tab) return std::unexpected(std::move(tab.error()));
    const auto budget = cr::wait_timeout(args->timeout_ms);
    if (!args->from_url) return wait_answer(b::wait_for_navigation(*tab, args->complete, budget));
    b::BrowserWaitCondition condition;
    condition.kind = b::BrowserWaitCondition::Kind::Navigation;
    condition.initial_url = args->from_url;
    condition.wait_until_complete = args->complete;
    return wait_answer(b::wait_on_condition(condition, budget, *tab));
}

MethodOutput done(std::expected<void, b::BrowserError> outcome, std::string_view action, const std::string& tab) {
    if (!outcome) return std::unexpected(cr::method_error(outcome.error().to_string()));
    return cr::tab_action_result(action, tab, std::nullopt);
}

cr::BrowserTabInfo tab_record(const b::BrowserTabInfo& t) {
    cr::BrowserTabInfo out;
    out.tab_id = t.tab_id;
    out.path = t.path;
    out.session_id = t.session_id;
    out.current_url = t.current_url;
    out.title = t.title;
    out.can_go_back = t.can_go_back;
    out.can_go_forward = t.can_go_forward;
    return out;
}

// The owner's compact browser tab: the host's URL handler opens it at once
// and names it.
MethodOutput side_panel_open(const std::string& owner, const std::string& url) {
    ovapp::OpenUrlRequest request;
    request.app_id = owner;
    request.url = url;
    request.target = 3;
    request.wait_for_tab = true;
    auto opened = ovapp::open_url_for_app(request);
    if (!opened) return std::unexpected(cr::method_error(platform::to_string(opened.error())));
    if (!*opened || (*opened)->empty()) return std::unexpected(cr::method_error(std::string("the compact browser did not name its tab")));
    return JsonValue(
        Json{{"tab_id", **opened}, {"surface", Json{{"id", nullptr}, {"region", "aside"}, {"presentation", "overlay"}}}});
}

// "surface-control-" and the nanoseconds since the epoch (0 before it).
std::string control_surface_id() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto nanos = since.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    return fmt::format("surface-control-{}", nanos);
}

// A surface of the owner in its side panel showing the URL, as the browser
// opens one for a tab moved there; then the tab that shows it.
MethodOutput side_panel_surface_open(const std::shared_ptr<ovapp::OvApp>& app, const std::string& url) {
    const auto requested = control_surface_id();
    const auto earlier = b::find_tabs_by_url(url);
    ovapp::SurfaceOpenRequest request;
    request.surface_id = requested;
    request.kind = ovapp::kSurfaceKindOverlay;
    request.role = 1;
    request.content = {ovapp::SurfaceContentRequest::Kind::Url, url, ""};
    {
        const auto state = ovapp::primary_surface_state(*app);
        std::lock_guard lock(state->graph_mutex);
        request.position = ovapp::edge_position(ovapp::side_panel_edge(state->graph).value_or(ovapp::SurfaceEdge::Right));
    }
    auto opened = ovapp::open_app_surface_default(app, std::move(request));
    if (!opened) return std::unexpected(cr::method_error(ovapp::to_string(opened.error())));
    cr::SidePanelTabWait wait{url, earlier, opened->surface_id != requested};
    auto tab = cr::block_on_current_thread<std::string>([&] {
        return cr::wait_for_side_panel_tab(
            wait, [](const std::string& u) { return b::find_tabs_by_url(u); },
            [] { return std::chrono::steady_clock::now(); });
    });
    if (!tab) return std::unexpected(std::move(tab.error()));
    return JsonValue(Json{{"tab_id", *tab},
                          {"surface", Json{{"id", opened->surface_id},
                                           {"region", opened->role == 1 ? "aside" : "main"},
                                           {"presentation", opened->presentation}}}});
}

// A page in the side panel of a running mini-app: its URL and owner checked
// first; it opens in a surface of the owner when the owner's surface is
// shown, else in the owner's compact browser tab.
MethodOutput aside_open(const cr::browser_args::OpenArgs& args) {
    const std::string url(base::trim_white_space(args.url));
    if (!url.starts_with("https://") && !url.starts_with("http://"))
        return std::unexpected(cr::method_error(fmt::format("a side-panel page needs an http(s) URL; got `{}`", url)));
    auto owner = args.owner ? args.owner : app_context::home_app_id();
    auto app = owner ? ovapp::lookup_ovapp(*owner) : nullptr;
    if (!app) return std::unexpected(cr::method_error(std::string("no running ovapp to own the side-panel page")));
    // An owner still opening (an agent asking from its launch) has its main
    // declared but cannot open a surface yet: its open ends first.
    if (app->session_state() == ovapp::SessionState::Opening)
        (void)cr::run_step_on_current_thread([&]() -> asio::awaitable<void> {
            co_await cr::wait_for_owner_open([&] { return app->session_state() == ovapp::SessionState::Opening; },
                                             cr::system_step_clock());
        });
    if (ovapp::app_surface_not_shown(*app)) return side_panel_open(*owner, url);
    return side_panel_surface_open(app, url);
}

// browser.open: the region's checks come before anything is opened.
MethodOutput open_method(std::string_view method, const std::optional<JsonValue>& params) {
    auto args = cr::browser_args::decode_open_args(params);
    if (!args) return std::unexpected(cr::invalid_args_error(method, args.error().message));
    std::string region = "main";
    if (args->placement) {
        region = std::string(base::trim_white_space(args->placement->region));
        if (region != "main" && region != "aside") return std::unexpected(cr::method_error(cr::placement_region_error(region)));
        if (args->tab_id) return std::unexpected(cr::method_error(std::string("placement applies only to a new page, not with tab_id")));
    }
    if (args->owner && region != "aside")
        return std::unexpected(cr::method_error(std::string("owner applies only to a page placed in the aside")));
    if (region == "aside") return aside_open(*args);
    if (auto target = cr::check_open_target(args->url); !target)
        return std::unexpected(std::move(target.error()));
    auto tab = b::open_and_wait_for_url(args->url, args->tab_id);
    if (!tab) return std::unexpected(cr::method_error(tab.error().to_string()));
    Json out{{"tab_id", *tab}};
    if (!args->tab_id) out["surface"] = Json{{"id", nullptr}, {"region", "main"}, {"presentation", "main"}};
    return JsonValue(std::move(out));
}

MethodOutput tab_info_answer(std::expected<b::BrowserTabInfo, b::BrowserError> info) {
    if (!info) return std::unexpected(cr::method_error(info.error().to_string()));
    return cr::to_json(tab_record(*info));
}

MethodOutput tabs_method(std::string_view method, const std::optional<JsonValue>& params) {
    if (auto ok = cr::decode_empty_args(method, params); !ok) return std::unexpected(std::move(ok.error()));
    Json out = Json::array();
    for (const auto& tab : b::list_browser_tabs()) out.push_back(cr::to_json(tab_record(tab)).get());
    return JsonValue(std::move(out));
}

MethodOutput current_method(std::string_view method, const std::optional<JsonValue>& params) {
    if (auto ok = cr::decode_empty_args(method, params); !ok) return std::unexpected(std::move(ok.error()));
    auto current = b::current_tab_summary();
    if (!current) return JsonValue(Json(nullptr));
    return cr::to_json(tab_record(*current));
}

// activate, close, reload, back and forward: a tab reference and one call of the browser.
MethodOutput tab_command_method(std::string_view method, const std::optional<JsonValue>& params) {
    auto args = cr::decode_tab_args(method, params);
    if (!args) return std::unexpected(std::move(args.error()));
    auto tab = method_tab(args->tab_id);
    if (!tab) return std::unexpected(std::move(tab.error()));
    if (method == "browser.activate") return tab_info_answer(b::activate_tab(*tab));
    if (method == "browser.close") return done(b::close_tab(*tab, "user"), "close", *tab);
    if (method == "browser.reload") return done(b::reload_tab(*tab), "reload", *tab);
    if (method == "browser.back") return done(b::tab_go_back(*tab), "back", *tab);
    return done(b::tab_go_forward(*tab), "forward", *tab);
}

// browser.ua.set and browser.ua.reset: the snapshot is taken after the change
// and before the reloads, whose failure is the call's.
MethodOutput user_agent_method(std::string_view method, const std::optional<JsonValue>& params) {
    std::optional<std::string> agent;
    bool reload = false;
    if (method == "browser.ua.set") {
        auto args = cr::browser_args::decode_user_agent_set_args(params);
        if (!args) return std::unexpected(cr::invalid_args_error(method, args.error().message));
        if (auto fits = cr::check_user_agent_length(args->user_agent); !fits) return std::unexpected(std::move(fits.error()));
        agent = std::move(args->user_agent);
        reload = args->reload;
    } else {
        auto args = cr::browser_args::decode_user_agent_reset_args(params);
        if (!args) return std::unexpected(cr::invalid_args_error(method, args.error().message));
        reload = args->reload;
    }
    if (auto set = b::set_tab_user_agent(std::move(agent)); !set) return std::unexpected(cr::method_error(set.error().to_string()));
    JsonValue snapshot = b::user_agent_info();
    if (reload) {
        auto list = [] {
            std::vector<std::string> ids;
            for (const auto& tab : b::list_browser_tabs()) ids.push_back(tab.tab_id);
            return ids;
        };
        auto reload_one = [](const std::string& id) -> std::expected<void, cr::TabReloadError> {
            auto reloaded = b::reload_tab(id);
            if (reloaded) return {};
            using K = b::BrowserErrorKind;
            const auto kind = reloaded.error().kind == K::TabNotFound          ? cr::TabReloadFailure::TabNotFound
                              : reloaded.error().kind == K::TabWebViewNotFound ? cr::TabReloadFailure::TabWebViewNotFound
                                                                               : cr::TabReloadFailure::Other;
            return std::unexpected(cr::TabReloadError{kind, reloaded.error().to_string()});
        };
        if (auto all = cr::reload_all_browser_tabs(list, reload_one); !all) return std::unexpected(std::move(all.error()));
    }
    return snapshot;
}

// The cookie's JSON form: host_only only when true, the expiry and same_site only when set.
Json cookie_json(const webview::WebViewCookie& c) {
    Json out{{"name", c.name}, {"value", c.value}, {"domain", c.domain}, {"path", c.path}};
    if (c.host_only) out["host_only"] = true;
    out["secure"] = c.secure;
    out["http_only"] = c.http_only;
    out["session"] = c.session;
    if (c.expires_unix_ms) out["expires_unix_ms"] = *c.expires_unix_ms;
    if (c.same_site) {
        static constexpr const char* kNames[] = {"lax", "strict", "none"};
        out["same_site"] = kNames[static_cast<int>(*c.same_site)];
    }
    return out;
}

MethodOutput cookies_method(std::string_view method, const std::optional<JsonValue>& params) {
    if (method == "browser.cookies.list") {
        auto args = cr::browser_args::decode_cookie_list_args(params);
        if (!args) return std::unexpected(cr::invalid_args_error(method, args.error().message));
        auto tab = method_tab(args->tab_id);
        if (!tab) return std::unexpected(std::move(tab.error()));
        auto cookies = args->visible ? b::list_visible_cookies(*tab) : b::list_tab_cookies(*tab);
        if (!cookies) return std::unexpected(cr::method_error(cookies.error().to_string()));
        Json out = Json::array();
        for (const auto& c : *cookies) out.push_back(cookie_json(c));
        return JsonValue(std::move(out));
    }
    if (method == "browser.cookies.set") {
        auto args = cr::browser_args::decode_cookie_set_args(params);
        if (!args) return std::unexpected(cr::invalid_args_error(method, args.error().message));
        auto tab = method_tab(args->tab_id);
        if (!tab) return std::unexpected(std::move(tab.error()));
        const auto& c = args->cookie;
        webview::WebViewCookieSetRequest request;
        request.name = c.name;
        request.value = c.value;
        request.url = c.url;
        request.domain = c.domain;
        request.path = c.path;
        request.secure = c.secure;
        request.http_only = c.http_only;
        if (c.same_site) request.same_site = static_cast<webview::CookieSameSite>(*c.same_site);  // same order
        request.expires_unix_ms = c.expires_unix_ms;
        return done(b::set_tab_cookie(*tab, std::move(request)), "cookies_set", *tab);
    }
    if (method == "browser.cookies.delete") {
        auto args = cr::browser_args::decode_cookie_delete_args(params);
        if (!args) return std::unexpected(cr::invalid_args_error(method, args.error().message));
        auto tab = method_tab(args->tab_id);
        if (!tab) return std::unexpected(std::move(tab.error()));
        return done(b::delete_tab_cookies(*tab, args->name, args->domain, args->path), "cookies_delete", *tab);
    }
    auto args = cr::browser_args::decode_tab_args(params);
    if (!args) return std::unexpected(cr::invalid_args_error(method, args.error().message));
    auto tab = method_tab(args->tab_id);
    if (!tab) return std::unexpected(std::move(tab.error()));
    return done(b::clear_tab_cookies(*tab), "cookies_clear", *tab);
}

MethodOutput scroll_method(std::string_view method, const std::optional<JsonValue>& params) {
    auto args = cr::browser_args::decode_scroll_args(params);
    if (!args) return std::unexpected(cr::invalid_args_error(method, args.error().message));
    auto tab = method_tab(args->tab_id);
    if (!tab) return std::unexpected(std::move(tab.error()));
    return done(b::scroll_tab(*tab, args->dx, args->dy), "scroll", *tab);
}

}  // namespace

control::JsonValue network_capture_json(const webview::NetworkCaptureSnapshot& snapshot) {
    auto optional = [](const auto& v) { return v ? Json(*v) : Json(nullptr); };
    auto number = [](std::optional<double> v) { return v && std::isfinite(*v) ? Json(*v) : Json(nullptr); };
    auto headers = [](const webview::NetworkHeaders& list) {
        Json out = Json::array();
        for (const auto& [name, value] : list) out.push_back(Json::array({name, value}));
        return out;
    };
    auto body = [](const webview::NetworkBody& b) {
        using K = webview::NetworkBody::Kind;
        switch (b.kind) {
            case K::Text: return Json{{"kind", "text"}, {"text", b.data}};
            case K::Base64: return Json{{"kind", "base64"}, {"base64", b.data}};
            case K::Skipped: return Json{{"kind", "skipped"}, {"reason", b.data}};
            case K::None: break;
        }
        return Json{{"kind", "none"}};
    };
    Json entries = Json::array();
    for (const auto& e : snapshot.entries) {
        Json entry{{"request_id", e.request_id}, {"url", e.url}, {"method", e.method}};
        entry["resource_type"] = optional(e.resource_type);
        entry["request_headers"] = headers(e.request_headers);
        entry["request_body"] = optional(e.request_body);
        entry["status"] = optional(e.status);
        entry["response_headers"] = headers(e.response_headers);
        entry["mime_type"] = optional(e.mime_type);
        entry["response_body"] = body(e.response_body);
        entry["from_cache"] = e.from_cache;
        entry["failed"] = optional(e.failed);
        entry["wall_time"] = number(e.wall_time);
        entry["started"] = std::isfinite(e.started) ? Json(e.started) : Json(nullptr);
        entry["finished"] = number(e.finished);
        entries.push_back(std::move(entry));
    }
    return JsonValue(Json{{"entries", std::move(entries)}, {"dropped", snapshot.dropped}});
}

namespace {

MethodOutput network_method(std::string_view method, const std::optional<JsonValue>& params) {
    auto args = cr::browser_args::decode_tab_args(params);
    if (!args) return std::unexpected(cr::invalid_args_error(method, args.error().message));
    auto tab = method_tab(args->tab_id);
    if (!tab) return std::unexpected(std::move(tab.error()));
    if (method == "browser.network.enable") return done(b::enable_network_capture(*tab), "network_enable", *tab);
    if (method == "browser.network.disable") return done(b::disable_network_capture(*tab), "network_disable", *tab);
    if (method == "browser.network.clear") return done(b::clear_network_capture(*tab), "network_clear", *tab);
    auto snapshot = b::read_network_capture(*tab);
    if (!snapshot) return std::unexpected(cr::method_error(snapshot.error().to_string()));
    return network_capture_json(*snapshot);
}

MethodOutput ua_show_method(std::string_view method, const std::optional<JsonValue>& params) {
    if (auto ok = cr::decode_empty_args(method, params); !ok) return std::unexpected(std::move(ok.error()));
    return b::user_agent_info();
}

MethodOutput eval_method(std::string_view method, const std::optional<JsonValue>& params) {
    auto args = cr::browser_args::decode_eval_args(params);
    if (!args) return std::unexpected(cr::invalid_args_error(method, args.error().message));
    auto tab = method_tab(args->tab_id);
    if (!tab) return std::unexpected(std::move(tab.error()));
    auto evaluated = b::evaluate_with_navigation_wait(*tab, args->js, args->wait_navigation, args->complete,
                                                      cr::wait_timeout(args->timeout_ms));
    if (!evaluated) return std::unexpected(cr::method_error(evaluated.error().to_string()));
    return std::move(*evaluated);
}

}  // namespace

std::optional<std::expected<JsonValue, ControlError>> browser_page_method(std::string_view method,
                                                                          std::optional<JsonValue> params) {
    if (method == "browser.snapshot") return snapshot_method(method, params);
    if (method == "browser.text") return text_method(method, params);
    if (method == "browser.screenshot") return screenshot_method(method, params);
    if (method == "browser.console.list") return console_list_method(method, params);
    if (method == "browser.console.clear") return console_clear_method(method, params);
    return action_method(method, params);
}

cr::HandlerResult browser_method(std::string_view method, std::optional<JsonValue> params) {
    using Method = MethodOutput (*)(std::string_view, const std::optional<JsonValue>&);
    struct Entry {
        std::string_view name;
        Method serve;
    };
    static constexpr Entry kMethods[] = {
        {"browser.open", open_method},
        {"browser.tabs", tabs_method},
        {"browser.current", current_method},
        {"browser.activate", tab_command_method},
        {"browser.close", tab_command_method},
        {"browser.reload", tab_command_method},
        {"browser.back", tab_command_method},
        {"browser.forward", tab_command_method},
        {"browser.ua.show", ua_show_method},
        {"browser.ua.set", user_agent_method},
        {"browser.ua.reset", user_agent_method},
        {"browser.eval", eval_method},
        {"browser.query", query_method},
        {"browser.wait", wait_method},
        {"browser.wait_url", wait_url_method},
        {"browser.wait_navigation", wait_navigation_method},
        {"browser.scroll", scroll_method},
        {"browser.cookies.list", cookies_method},
        {"browser.cookies.set", cookies_method},
        {"browser.cookies.delete", cookies_method},
        {"browser.cookies.clear", cookies_method},
        {"browser.network.enable", network_method},
        {"browser.network.disable", network_method},
        {"browser.network.list", network_method},
        {"browser.network.clear", network_method},
    };
    for (const auto& entry : kMethods)
        if (entry.name == method) return entry.serve(method, params);
    return MethodOutput(std::unexpected(cr::method_error(fmt::format("unknown browser handler: {}", method))));
}

}  // namespace orvane::host::control_browser
