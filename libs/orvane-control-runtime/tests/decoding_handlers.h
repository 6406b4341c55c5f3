#pragma once
// Test handlers that decode a method's params with its record and answer a
// rendering of the decoded record (or the decoding error), so that data files
// can show every record family through the router.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "orvane/control_runtime/argument_records.h"
#include "orvane/control_runtime/router.h"

namespace orvane::control_runtime::testing {

using control::Json;

inline Json opt(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }
template <class T>
Json opt_num(const std::optional<T>& v) {
    return v ? Json(*v) : Json(nullptr);
}

inline Json render(const ElementTarget& t) {
    return Json{{"ref", opt(t.ref)}, {"selector", opt(t.selector)}, {"index", opt_num(t.index)}};
}

inline Json render(const BrowserWaitCondition& c) {
    static const char* kinds[] = {"loaded",          "selector_exists", "selector_visible",
                                  "selector_hidden", "selector_editable", "js_true",
                                  "url_equals",      "url_contains",    "navigation"};
    Json out = Json::object();
    out["kind"] = kinds[static_cast<int>(c.kind)];
    if (c.kind == WaitKind::Navigation) {
        out["initial_url"] = opt(c.initial_url);
        out["wait_until_complete"] = c.wait_until_complete;
    } else if (c.kind != WaitKind::Loaded) {
        out["text"] = c.text;
    }
    return out;
}

inline Json render(const OptionChoice& c) {
    switch (c.shape) {
        case OptionChoice::Shape::Value: return Json{{"value", c.text}};
        case OptionChoice::Shape::Label: return Json{{"label", c.text}};
        case OptionChoice::Shape::Text: return Json(c.text);
        case OptionChoice::Shape::Index: break;
    }
    return Json{{"index", c.index}};
}

inline Json render(const AppMouseAction& a) {
    static const char* kinds[] = {"move", "down", "up", "click", "drag", "scroll"};
    Json out{{"kind", kinds[static_cast<int>(a.kind)]}};
    if (a.kind == AppMouseAction::Kind::Drag) {
        out["from"] = Json::array({a.from_x, a.from_y});
        out["to"] = Json::array({a.to_x, a.to_y});
    } else {
        out["at"] = Json::array({a.x, a.y});
    }
    if (a.kind == AppMouseAction::Kind::Scroll) out["delta"] = Json::array({a.dx, a.dy});
    out["button"] = mouse_button_name(a.button);
    out["click_count"] = a.click_count;
    return out;
}

inline Json render(const AppKeyboardAction& a) {
    static const char* modifiers[] = {"command", "shift", "option", "control"};
    Json mods = Json::array();
    for (auto m : a.modifiers) mods.push_back(modifiers[static_cast<int>(m)]);
    return Json{{"kind", a.kind == AppKeyboardAction::Kind::Type ? "type" : "press"}, {"text", a.text}, {"modifiers", mods}};
}

template <class T>
HandlerOutput answer_with(std::string_view method, const Decoded<T>& decoded, const std::function<Json(const T&)>& show) {
    if (!decoded) return std::unexpected(invalid_args_error(method, decoded.error().message));
    return control::JsonValue(show(*decoded));
}

using Decoder = std::function<HandlerOutput(std::string_view, const Params&)>;

template <class T>
Decoder decoder(Decoded<T> (*decode)(const Params&), std::function<Json(const T&)> show) {
    return [decode, show](std::string_view method, const Params& params) {
        return answer_with<T>(method, decode(params), show);
    };
}

// Every method whose record the data files exercise.
inline const std::map<std::string, Decoder, std::less<>>& record_decoders() {
    namespace b = browser_args;
    namespace o = ovapp_args;
    static const std::map<std::string, Decoder, std::less<>> table = {
        {"app.mouse", decoder<AppMouseRequest>(&decode_app_mouse_request,
                                               [](const AppMouseRequest& r) {
                                                   return Json{{"window_id", opt(r.window_id)}, {"action", render(r.action)}};
                                               })},
        {"app.keyboard", decoder<AppKeyboardRequest>(&decode_app_keyboard_request,
                                                     [](const AppKeyboardRequest& r) {
                                                         return Json{{"window_id", opt(r.window_id)},
                                                                     {"action", render(r.action)}};
                                                     })},
        {"app.screenshot", decoder<AppScreenshotArgs>(&decode_app_screenshot_args,
                                                      [](const AppScreenshotArgs& r) {
                                                          return Json{{"window_id", opt(r.window_id)}};
                                                      })},
        {"app.applink", decoder<ApplinkArgs>(&decode_applink_args,
                                             [](const ApplinkArgs& r) { return Json{{"url", r.url}}; })},
        {"browser.tabs", decoder<b::EmptyArgs>(&b::decode_empty_args, [](const b::EmptyArgs&) { return Json::object(); })},
        {"browser.close", decoder<b::TabArgs>(&b::decode_tab_args,
                                              [](const b::TabArgs& r) { return Json{{"tab_id", r.tab_id}}; })},
        {"browser.open", decoder<b::OpenArgs>(&b::decode_open_args,
                                              [](const b::OpenArgs& r) {
                                                  return Json{{"url", r.url},
                                                              {"tab_id", opt(r.tab_id)},
                                                              {"placement", r.placement ? Json(r.placement->region) : Json()},
                                                              {"owner", opt(r.owner)}};
                                              })},
        {"browser.ua.set", decoder<b::UserAgentSetArgs>(&b::decode_user_agent_set_args,
                                                        [](const b::UserAgentSetArgs& r) {
                                                            return Json{{"user_agent", r.user_agent}, {"reload", r.reload}};
                                                        })},
        {"browser.eval", decoder<b::EvalArgs>(&b::decode_eval_args,
                                              [](const b::EvalArgs& r) {
                                                  return Json{{"tab_id", r.tab_id},
                                                              {"js", r.js},
                                                              {"wait_navigation", r.wait_navigation},
                                                              {"complete", r.complete},
                                                              {"timeout_ms", opt_num(r.timeout_ms)}};
                                              })},
        {"browser.wait", decoder<b::WaitArgs>(&b::decode_wait_args,
                                              [](const b::WaitArgs& r) {
                                                  return Json{{"tab_id", r.tab_id},
                                                              {"condition", render(r.condition)},
                                                              {"timeout_ms", opt_num(r.timeout_ms)}};
                                              })},
        {"browser.scroll", decoder<b::ScrollArgs>(&b::decode_scroll_args,
                                                  [](const b::ScrollArgs& r) {
                                                      return Json{{"tab_id", r.tab_id}, {"dx", r.dx}, {"dy", r.dy}};
                                                  })},
        {"browser.cookies.set",
         decoder<b::CookieSetArgs>(&b::decode_cookie_set_args,
                                   [](const b::CookieSetArgs& r) {
                                       static const char* same_site[] = {"lax", "strict", "none"};
                                       const auto& c = r.cookie;
                                       return Json{{"tab_id", r.tab_id},
                                                   {"url", c.url},
                                                   {"name", c.name},
                                                   {"value", c.value},
                                                   {"domain", opt(c.domain)},
                                                   {"path", c.path},
                                                   {"secure", c.secure},
                                                   {"http_only", c.http_only},
                                                   {"expires_unix_ms", opt_num(c.expires_unix_ms)},
                                                   {"same_site", c.same_site ? Json(same_site[static_cast<int>(*c.same_site)])
                                                                             : Json()}};
                                   })},
        {"browser.cookies.delete", decoder<b::CookieDeleteArgs>(&b::decode_cookie_delete_args,
                                                                [](const b::CookieDeleteArgs& r) {
                                                                    return Json{{"tab_id", r.tab_id},
                                                                                {"name", r.name},
                                                                                {"domain", r.domain},
                                                                                {"path", r.path}};
                                                                })},
        {"browser.console.list", decoder<b::ConsoleListArgs>(&b::decode_console_list_args,
                                                             [](const b::ConsoleListArgs& r) {
                                                                 return Json{{"tab_id", r.tab_id},
                                                                             {"since", opt_num(r.since)},
                                                                             {"levels", r.levels}};
                                                             })},
        {"browser.click",
         decoder<b::ActionArgs>(&b::decode_action_args,
                                [](const b::ActionArgs& r) {
                                    Json options = Json::array();
                                    for (const auto& c : r.options) options.push_back(render(c));
                                    return Json{{"tab_id", r.tab_id},
                                                {"target", render(r.target)},
                                                {"timeout_ms", opt_num(r.timeout_ms)},
                                                {"snapshot", snapshot_mode_name(r.snapshot)},
                                                {"button", mouse_button_name(r.button)},
                                                {"click_count", opt_num(r.click_count)},
                                                {"text", opt(r.text)},
                                                {"key", opt(r.key)},
                                                {"to", r.to ? render(*r.to) : Json()},
                                                {"options", options},
                                                {"files", r.files}};
                                })},
        {"ovapp.info", decoder<o::AppArgs>(&o::decode_app_args,
                                           [](const o::AppArgs& r) { return Json{{"appid", r.appid}}; })},
        {"ovapp.page.list", decoder<o::PageListArgs>(&o::decode_page_list_args,
                                                     [](const o::PageListArgs& r) { return Json{{"appid", opt(r.appid)}}; })},
        {"ovapp.open", decoder<o::OpenArgs>(&o::decode_open_args,
                                            [](const o::OpenArgs& r) {
                                                return Json{{"appid", r.appid},
                                                            {"path", opt(r.path)},
                                                            {"channel", opt(r.channel)},
                                                            {"placement", r.placement ? Json(r.placement->region) : Json()}};
                                            })},
        {"ovapp.page.wait", decoder<o::PageWaitArgs>(&o::decode_page_wait_args,
                                                     [](const o::PageWaitArgs& r) {
                                                         return Json{{"selector", opt(r.selector)},
                                                                     {"index", opt_num(r.index)},
                                                                     {"state", r.state ? Json(element_state_name(*r.state))
                                                                                       : Json()},
                                                                     {"timeout_ms", opt_num(r.timeout_ms)}};
                                                     })},
        {"ovapp.page.fill", decoder<o::TextActionArgs>(&o::decode_text_action_args,
                                                       [](const o::TextActionArgs& r) {
                                                           return Json{{"appid", opt(r.appid)},
                                                                       {"page", opt(r.page)},
                                                                       {"selector", r.selector},
                                                                       {"text", r.text},
                                                                       {"index", opt_num(r.index)}};
                                                       })},
        {"ovapp.page.scroll", decoder<o::PageScrollArgs>(&o::decode_page_scroll_args,
                                                         [](const o::PageScrollArgs& r) {
                                                             return Json{{"dx", r.dx}, {"dy", r.dy}};
                                                         })},
        {"ovapp.page.query", decoder<o::QueryArgs>(&o::decode_query_args,
                                                   [](const o::QueryArgs& r) {
                                                       return Json{{"selector", r.selector},
                                                                   {"index", opt_num(r.index)},
                                                                   {"all", r.all},
                                                                   {"full", r.full},
                                                                   {"max_text", opt_num(r.max_text)}};
                                                   })},
        {"ovapp.eval", decoder<o::EvalArgs>(&o::decode_eval_args,
                                            [](const o::EvalArgs& r) {
                                                return Json{{"appid", r.appid},
                                                            {"script", r.script},
                                                            {"timeout_ms", opt_num(r.timeout_ms)}};
                                            })},
    };
    return table;
}

// A handler for one family: decodes the methods of the table, declines the rest.
inline MethodHandler decoding_handler() {
    return [](std::string_view method, std::optional<control::JsonValue> params) -> HandlerResult {
        const auto& table = record_decoders();
        auto it = table.find(method);
        if (it == table.end()) return std::nullopt;
        return it->second(method, params);
    };
}

}  // namespace orvane::control_runtime::testing
