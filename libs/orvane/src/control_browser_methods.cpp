// The browser methods that page automation serves (see control_browser_methods.h).
#include "control_browser_methods.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/base/base64url.h"
#include "orvane/browser/automation.h"
#include "orvane/control_runtime/argument_records.h"
#include "orvane/control_runtime/browser_routines.h"
#include "orvane/webview/types.h"

namespace orvane::host::control_browser {
namespace {

namespace b = browser;
using control::ControlError;
using control::Json;
using control::JsonValue;
using PageOutput = std::expected<JsonValue, ControlError>;

// Reads the members of a page method's params; a member of the wrong type is
// the method's usage failure.
class ParamReader {
public:
    ParamReader(std::string_view method, const std::optional<JsonValue>& params) : method_(method) {
        if (params && params->get().is_object()) object_ = params->get();
        else if (params && !params->get().is_null()) error_ = "expected an object";
    }
    std::optional<std::string> text(const char* name) {
        const Json* v = member(name);
        if (v == nullptr) return std::nullopt;
        if (!v->is_string()) return wrong(name, "a string");
        return v->get<std::string>();
    }
    std::optional<std::uint64_t> number(const char* name) {
        const Json* v = member(name);
        if (v == nullptr) return std::nullopt;
        if (!v->is_number_unsigned()) return wrong<std::uint64_t>(name, "an unsigned integer");
        return v->get<std::uint64_t>();
    }
    std::optional<std::uint32_t> small_number(const char* name) {
        auto n = number(name);
        if (n && *n > UINT32_MAX) return wrong<std::uint32_t>(name, "an unsigned 32-bit integer");
        return n ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*n)) : std::nullopt;
    }
    bool flag(const char* name) {
        const Json* v = member(name);
        if (v == nullptr) return false;
        if (!v->is_boolean()) return wrong<bool>(name, "a boolean").value_or(false);
        return v->get<bool>();
    }
    std::optional<ControlError> failure() const {
        if (!error_) return std::nullopt;
        return b::usage_failure(fmt::format("invalid args for {}: {}", method_, *error_));
    }

private:
    const Json* member(const char* name) const {
        auto it = object_.find(name);
        return it == object_.end() || it->is_null() ? nullptr : &*it;
    }
    template <class T = std::string>
    std::optional<T> wrong(const char* name, const char* expected) {
        if (!error_) error_ = fmt::format("`{}` must be {}", name, expected);
        return std::nullopt;
    }

    std::string_view method_;
    Json object_ = Json::object();
    std::optional<std::string> error_;
};

PageOutput snapshot_method(std::string_view method, const std::optional<JsonValue>& params) {
    ParamReader in(method, params);
    const auto tab_id = in.text("tab_id");
    const auto ref = in.text("ref");
    const auto selector = in.text("selector");
    const auto index = in.number("index");
    b::SnapshotOptions options;
    options.format = in.text("format");
    options.max_nodes = in.small_number("max_nodes");
    options.max_chars = in.small_number("max_chars");
    options.since = in.text("since");
    options.full = in.flag("full");
    if (auto failed = in.failure()) return std::unexpected(std::move(*failed));
    auto tab = b::resolve_page_tab(tab_id);
    if (!tab) return std::unexpected(std::move(tab.error()));
    auto root = b::optional_element_target(ref, selector, index);
    if (!root) return std::unexpected(std::move(root.error()));
    options.root = std::move(*root);
    auto answer = b::snapshot_tab(*tab, options);
    if (!answer) return std::unexpected(std::move(answer.error()));
    return b::page_method_response("snapshot", *tab, std::move(*answer));
}

PageOutput text_method(std::string_view method, const std::optional<JsonValue>& params) {
    ParamReader in(method, params);
    const auto tab_id = in.text("tab_id");
    const auto ref = in.text("ref");
    const auto selector = in.text("selector");
    const auto index = in.number("index");
    b::TextOptions options;
    options.max_chars = in.small_number("max_chars");
    options.all = in.flag("all");
    if (auto failed = in.failure()) return std::unexpected(std::move(*failed));
    auto tab = b::resolve_page_tab(tab_id);
    if (!tab) return std::unexpected(std::move(tab.error()));
    auto target = b::optional_element_target(ref, selector, index);
    if (!target) return std::unexpected(std::move(target.error()));
    options.target = std::move(*target);
    auto answer = b::read_page_text(*tab, options);
    if (!answer) return std::unexpected(std::move(answer.error()));
    return b::page_method_response("text", *tab, std::move(*answer));
}

PageOutput console_list_method(std::string_view method, const std::optional<JsonValue>& params) {
    auto args = cr::browser_args::decode_console_list_args(params);
    if (!args) return std::unexpected(b::usage_failure(cr::invalid_args(method, args.error())));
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
    return JsonValue(Json{{"entries", std::move(entries)}, {"dropped", list.dropped}, {"next_seq", list.last_seq}});
}

b::ElementTarget automation_target(const cr::ElementTarget& t) { return b::ElementTarget{t.ref, t.selector, t.index}; }

b::OptionChoice automation_choice(const cr::OptionChoice& c) {
    using Shape = cr::OptionChoice::Shape;
    using Form = b::OptionChoice::Form;
    return b::OptionChoice{c.shape == Shape::Index ? Form::Index : c.shape == Shape::Label ? Form::Label : Form::Value,
                           c.text, c.index};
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
    if (!args) return std::unexpected(b::usage_failure(cr::invalid_args(method, args.error())));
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
    ParamReader in(method, params);
    const auto tab_id = in.text("tab_id");
    const auto ref = in.text("ref");
    const auto selector = in.text("selector");
    const auto index = in.number("index");
    const bool full_page = in.flag("full_page");
    const bool annotate = in.flag("annotate");
    const auto timeout_ms = in.number("timeout_ms");
    if (auto failed = in.failure()) return std::unexpected(std::move(*failed));
    auto tab = b::resolve_page_tab(tab_id);
    if (!tab) return std::unexpected(std::move(tab.error()));
    auto element = b::optional_element_target(ref, selector, index);
    if (!element) return std::unexpected(std::move(element.error()));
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

std::expected<std::string, std::string> method_tab(const std::string& tab_id) {
    auto tab = cr::resolve_browser_tab_id(tab_id.empty() ? std::string("current") : tab_id);
    if (!tab) return std::unexpected(std::move(tab.error()));
    return std::move(*tab);
}

b::BrowserWaitCondition automation_condition(const cr::BrowserWaitCondition& c) {
    b::BrowserWaitCondition out;
    out.kind = static_cast<b::BrowserWaitCondition::Kind>(c.kind);  // the same variants in the same order
    out.text = c.text;
    out.initial_url = c.initial_url;
    out.wait_until_complete = c.wait_until_complete;
    return out;
}

MethodOutput wait_answer(std::expected<b::BrowserWaitResult, b::BrowserError> waited) {
    if (!waited) return std::unexpected(waited.error().to_string());
    return b::browser_wait_result_json(*waited);
}

MethodOutput query_method(std::string_view method, const std::optional<JsonValue>& params) {
    auto args = cr::browser_args::decode_selector_args(params);
    if (!args) return std::unexpected(cr::invalid_args(method, args.error()));
    auto tab = method_tab(args->tab_id);
    if (!tab) return std::unexpected(std::move(tab.error()));
    auto info = b::query_element(*tab, args->selector, args->full ? std::nullopt : args->max_text);
    if (!info) return std::unexpected(info.error().to_string());
    return JsonValue(Json::parse(b::browser_element_info_json(*info)));
}

MethodOutput wait_method(std::string_view method, const std::optional<JsonValue>& params) {
    auto args = cr::browser_args::decode_wait_args(params);
    if (!args) return std::unexpected(cr::invalid_args(method, args.error()));
    auto tab = method_tab(args->tab_id);
    if (!tab) return std::unexpected(std::move(tab.error()));
    return wait_answer(b::wait_on_condition(automation_condition(args->condition), cr::wait_timeout(args->timeout_ms), *tab));
}

MethodOutput wait_url_method(std::string_view method, const std::optional<JsonValue>& params) {
    auto args = cr::browser_args::decode_wait_url_args(params);
    if (!args) return std::unexpected(cr::invalid_args(method, args.error()));
    if (args->url.has_value() == args->contains.has_value())
        return std::unexpected(std::string("pass exactly one of url or contains"));
    auto tab = method_tab(args->tab_id);
    if (!tab) return std::unexpected(std::move(tab.error()));
    const bool exact = args->url.has_value();
    return wait_answer(b::wait_for_url(*tab, exact ? *args->url : *args->contains, cr::wait_timeout(args->timeout_ms), exact));
}

MethodOutput wait_navigation_method(std::string_view method, const std::optional<JsonValue>& params) {
    auto args = cr::browser_args::decode_wait_navigation_args(params);
    if (!args) return std::unexpected(cr::invalid_args(method, args.error()));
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

MethodOutput open_method(std::string_view method, const std::optional<JsonValue>& params) {
    auto args = cr::browser_args::decode_open_args(params);
    if (!args) return std::unexpected(cr::invalid_args(method, args.error()));
    auto tab = b::open_and_wait_for_url(args->url, args->tab_id);
    if (!tab) return std::unexpected(tab.error().to_string());
    return JsonValue(Json{{"tab_id", *tab}});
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

MethodOutput done(std::expected<void, b::BrowserError> outcome, std::string_view action, const std::string& tab) {
    if (!outcome) return std::unexpected(outcome.error().to_string());
    return cr::tab_action_result(action, tab, std::nullopt);
}

MethodOutput cookies_method(std::string_view method, const std::optional<JsonValue>& params) {
    if (method == "browser.cookies.list") {
        auto args = cr::browser_args::decode_cookie_list_args(params);
        if (!args) return std::unexpected(cr::invalid_args(method, args.error()));
        auto tab = method_tab(args->tab_id);
        if (!tab) return std::unexpected(std::move(tab.error()));
        auto cookies = args->visible ? b::list_visible_cookies(*tab) : b::list_tab_cookies(*tab);
        if (!cookies) return std::unexpected(cookies.error().to_string());
        Json out = Json::array();
        for (const auto& c : *cookies) out.push_back(cookie_json(c));
        return JsonValue(std::move(out));
    }
    if (method == "browser.cookies.set") {
        auto args = cr::browser_args::decode_cookie_set_args(params);
        if (!args) return std::unexpected(cr::invalid_args(method, args.error()));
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
        return done(b::set_tab_cookie(*tab, std::move(request)), "cookies.set", *tab);
    }
    if (method == "browser.cookies.delete") {
        auto args = cr::browser_args::decode_cookie_delete_args(params);
        if (!args) return std::unexpected(cr::invalid_args(method, args.error()));
        auto tab = method_tab(args->tab_id);
        if (!tab) return std::unexpected(std::move(tab.error()));
        return done(b::delete_tab_cookies(*tab, args->name, args->domain, args->path), "cookies.delete", *tab);
    }
    auto args = cr::browser_args::decode_tab_args(params);
    if (!args) return std::unexpected(cr::invalid_args(method, args.error()));
    auto tab = method_tab(args->tab_id);
    if (!tab) return std::unexpected(std::move(tab.error()));
    return done(b::clear_tab_cookies(*tab), "cookies.clear", *tab);
}

MethodOutput scroll_method(std::string_view method, const std::optional<JsonValue>& params) {
    auto args = cr::browser_args::decode_scroll_args(params);
    if (!args) return std::unexpected(cr::invalid_args(method, args.error()));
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
    if (!args) return std::unexpected(cr::invalid_args(method, args.error()));
    auto tab = method_tab(args->tab_id);
    if (!tab) return std::unexpected(std::move(tab.error()));
    if (method == "browser.network.enable") return done(b::enable_network_capture(*tab), "network_enable", *tab);
    if (method == "browser.network.disable") return done(b::disable_network_capture(*tab), "network_disable", *tab);
    if (method == "browser.network.clear") return done(b::clear_network_capture(*tab), "network_clear", *tab);
    auto snapshot = b::read_network_capture(*tab);
    if (!snapshot) return std::unexpected(snapshot.error().to_string());
    return network_capture_json(*snapshot);
}

MethodOutput eval_method(std::string_view method, const std::optional<JsonValue>& params) {
    auto args = cr::browser_args::decode_eval_args(params);
    if (!args) return std::unexpected(cr::invalid_args(method, args.error()));
    auto tab = method_tab(args->tab_id);
    if (!tab) return std::unexpected(std::move(tab.error()));
    return b::evaluate_with_navigation_wait(*tab, args->js, args->wait_navigation, args->complete,
                                            cr::wait_timeout(args->timeout_ms));
}

}  // namespace

std::optional<std::expected<JsonValue, ControlError>> browser_page_method(std::string_view method,
                                                                          std::optional<JsonValue> params) {
    if (method == "browser.snapshot") return snapshot_method(method, params);
    if (method == "browser.text") return text_method(method, params);
    if (method == "browser.console.list") return console_list_method(method, params);
    if (method == "browser.screenshot") return screenshot_method(method, params);
    if (method == "browser.console.clear") return std::nullopt;
    return action_method(method, params);
}

cr::HandlerResult browser_method(std::string_view method, std::optional<JsonValue> params) {
    if (method == "browser.query") return query_method(method, params);
    if (method == "browser.wait") return wait_method(method, params);
    if (method == "browser.wait_url") return wait_url_method(method, params);
    if (method == "browser.wait_navigation") return wait_navigation_method(method, params);
    if (method == "browser.eval") return eval_method(method, params);
    if (method == "browser.open") return open_method(method, params);
    if (method == "browser.ua.show") return b::user_agent_info();
    if (method == "browser.cookies.list" || method == "browser.cookies.set" || method == "browser.cookies.delete" ||
        method == "browser.cookies.clear")
        return cookies_method(method, params);
    if (method == "browser.scroll") return scroll_method(method, params);
    if (method == "browser.network.enable" || method == "browser.network.disable" || method == "browser.network.list" ||
        method == "browser.network.clear")
        return network_method(method, params);
    return MethodOutput(std::unexpected(fmt::format("(unsupported): {} is not available in this build", method)));
}

}  // namespace orvane::host::control_browser
