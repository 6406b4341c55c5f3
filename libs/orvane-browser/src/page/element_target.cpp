#include "orvane/browser/element_target.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/webview/input.h"

namespace orvane::browser {

std::expected<std::optional<ElementTarget>, BrowserError> resolve_element_target(
    const std::optional<std::string>& ref, const std::optional<std::string>& selector,
    std::optional<std::uint64_t> index) {
    if (!ref) {
        if (selector) return ElementTarget{std::nullopt, selector, index};
        if (!index) return std::nullopt;
        return std::unexpected(usage_error("index needs a selector"));
    }
    if (selector) return std::unexpected(usage_error("pass either a ref or a selector, not both"));
    if (index) return std::unexpected(usage_error("index applies to a selector, not a ref"));
    return ElementTarget{ref, std::nullopt, std::nullopt};
}

BrowserError action_error(std::string_view kind, std::string&& message, std::vector<ActionDetail> details) {
    return BrowserError::of_action(BrowserActionError{std::string(kind), std::move(message), std::move(details)});
}

BrowserError action_error(std::string_view kind, std::string_view message, std::vector<ActionDetail> details) {
    return action_error(kind, std::string(message), std::move(details));
}

BrowserError usage_error(std::string_view message) { return action_error("usage", message); }
BrowserError usage_error(std::string&& message) { return action_error("usage", std::move(message)); }

std::vector<ActionDetail> ref_details(std::string_view ref) {
    return {ActionDetail{"ref", nlohmann::json(std::string(ref)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)}};
}

std::expected<bool, BrowserError> trusted_input_result(const std::expected<void, webview::WebViewInputError>& outcome) {
    if (outcome) return true;
    if (outcome.error().kind == webview::WebViewInputError::Kind::Unsupported) return false;
    return std::unexpected(BrowserError::input(webview::to_string(outcome.error())));
}

}  // namespace orvane::browser
