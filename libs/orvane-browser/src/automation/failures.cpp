// How automation failures reach the callers of the page methods, how those
// methods name their tab and element, and the shape of their answers.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "automation_internal.h"
#include "orvane/browser/automation.h"
#include "orvane/browser/element_target.h"
#include "orvane/browser/tabs.h"

namespace orvane::browser {
namespace {

constexpr std::string_view kInputUnsupported = "Input unsupported: ";
constexpr std::string_view kNotOnThisPlatform = " is not supported on this platform";

// The page's details in its order.
Json details_object(const BrowserActionError& error) {
    Json out = Json::object();
    for (const auto& d : error.details) {
        auto value = Json::parse(d.value_json, nullptr, false);
        out[d.name] = value.is_discarded() ? Json(d.value_json) : std::move(value);
    }
    return out;
}

std::string covered_message(const std::string& message, const Json& details) {
    auto covered = details.find("covered_by");
    if (covered == details.end()) return message;
    std::string selector = "element";
    std::string ref;
    if (covered->is_object()) {
        if (auto s = covered->find("selector"); s != covered->end() && s->is_string()) selector = s->get<std::string>();
        if (auto r = covered->find("ref"); r != covered->end() && r->is_string()) ref = ", ref " + r->get<std::string>();
    }
    return fmt::format("{} ({}{})", message, selector, ref);
}

ControlError control_error(std::string code, std::string message, Json data) {
    data["kind"] = code;
    return ControlError{std::move(code), std::move(message), JsonValue(std::move(data))};
}

}  // namespace

ControlError action_failure_kind(BrowserError error) {
    switch (error.kind) {
        case BrowserErrorKind::TabNotFound:
        case BrowserErrorKind::TabWebViewNotFound:
            return control_error("not_found", std::move(error.message), Json{{"reason", "tab_not_found"}});
        case BrowserErrorKind::Input:
            if (error.message.starts_with(kInputUnsupported))
                return control_error("unsupported",
                                     fmt::format("{} is not supported in this WebView",
                                                 std::string_view(error.message).substr(kInputUnsupported.size())),
                                     Json::object());
            break;
        case BrowserErrorKind::WebView:
            if (error.message.ends_with(kNotOnThisPlatform))
                return control_error("unsupported", std::move(error.message), Json::object());
            break;
        case BrowserErrorKind::Timeout:
            return control_error("timeout", std::move(error.message),
                                 Json{{"timed_out", true}, {"timeout_ms", error.timeout_ms}});
        case BrowserErrorKind::Action:
            if (error.action) {
                auto details = details_object(*error.action);
                auto message = covered_message(error.action->message, details);
                return control_error(error.action->kind, std::move(message), std::move(details));
            }
            break;
        default: break;
    }
    return control_error("failed", std::move(error.message), Json::object());
}

ControlError usage_failure(std::string_view message) { return action_failure_kind(usage_error(message)); }
ControlError usage_failure(std::string&& message) { return action_failure_kind(usage_error(std::move(message))); }

std::expected<std::string, ControlError> resolve_page_tab(const std::optional<std::string>& tab_id) {
    const std::string trimmed = tab_id ? std::string(trim_blank(*tab_id)) : std::string();
    if (!trimmed.empty() && !ascii_iequals(trimmed, "current")) return trimmed;
    if (auto current = current_tab_summary()) return current->tab_id;
    // Built directly: the reason comes before the kind here.
    return std::unexpected(ControlError{"not_found", "no current browser tab",
                                        JsonValue(Json{{"kind", "not_found"}, {"reason", "tab_not_found"}})});
}

std::expected<std::optional<ElementTarget>, ControlError> optional_element_target(
    const std::optional<std::string>& ref, const std::optional<std::string>& selector,
    std::optional<std::uint64_t> index) {
    auto target = resolve_element_target(ref, selector, index);
    if (!target) return std::unexpected(action_failure_kind(std::move(target.error())));
    return *target;
}

std::expected<ElementTarget, ControlError> required_element_target(const std::optional<std::string>& ref,
                                                                   const std::optional<std::string>& selector,
                                                                   std::optional<std::uint64_t> index) {
    auto target = optional_element_target(ref, selector, index);
    if (!target) return std::unexpected(std::move(target.error()));
    if (!*target) return std::unexpected(usage_failure("pass a ref (from a snapshot) or a selector"));
    return **target;
}

std::expected<JsonValue, ControlError> page_result_or_failure(std::expected<JsonValue, BrowserError> result) {
    if (!result) return std::unexpected(action_failure_kind(std::move(result.error())));
    return std::move(*result);
}

JsonValue page_method_response(std::string_view action, std::string_view tab_id, std::optional<JsonValue> base,
                               const BrowserWaitResult* wait) {
    Json out = base && base->get().is_object() ? std::move(base->get()) : Json::object();
    // operator[] keeps an existing member's place.
    out["ok"] = true;
    out["action"] = std::string(action);
    out["tab_id"] = std::string(tab_id);
    if (wait) {
        auto written = browser_wait_result_json(*wait);
        if (written->is_object())
            for (auto& [name, value] : written->items()) out[name] = value;
    }
    return JsonValue(std::move(out));
}

}  // namespace orvane::browser
