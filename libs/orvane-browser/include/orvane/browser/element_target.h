#pragma once
// How automation calls name an element, and the errors they build.
//
// A caller names an element by a ref from an earlier snapshot, or by a CSS
// selector with an optional index among its matches; resolve_element_target
// checks that the three inputs fit together before the target is written
// into the page script's arguments. Texts are taken as they are: no
// trimming, and an empty string counts as given. Pure; any thread.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/browser/automation_records.h"
#include "orvane/browser/browser_error.h"
namespace orvane::webview {
struct WebViewInputError;  // orvane/webview/input.h
}

namespace orvane::browser {

// In this order:
//   no ref, a selector            the target {selector, index as given}
//   nothing at all                no target (the caller decides what that means)
//   no ref, no selector, index    "index needs a selector"
//   ref and selector              "pass either a ref or a selector, not both" (index or not)
//   ref and index                 "index applies to a selector, not a ref"
//   ref alone                     the target {ref}
// Each failure is usage_error with that text.
std::expected<std::optional<ElementTarget>, BrowserError> resolve_element_target(
    const std::optional<std::string>& ref, const std::optional<std::string>& selector,
    std::optional<std::uint64_t> index);

// The Action error {kind, message, details}; shown as "{kind}: {message}".
BrowserError action_error(std::string_view kind, std::string_view message, std::vector<ActionDetail> details = {});
BrowserError action_error(std::string_view kind, std::string&& message, std::vector<ActionDetail> details = {});
template <std::size_t N>
BrowserError action_error(std::string_view kind, const char (&message)[N], std::vector<ActionDetail> details = {}) {
    return action_error(kind, std::string_view(message), std::move(details));
}

// action_error("usage", message) without details.
BrowserError usage_error(std::string_view message);
BrowserError usage_error(std::string&& message);
template <std::size_t N>
BrowserError usage_error(const char (&message)[N]) {
    return usage_error(std::string_view(message));
}

// The details of a failure about a ref: the single member "ref".
std::vector<ActionDetail> ref_details(std::string_view ref);

// The outcome of a trusted input command: true when it ran, false when the
// web view cannot take trusted input ("Input unsupported: ..."), so that the
// caller falls back to synthesized input; any other failure is the Input
// error with the command's text.
std::expected<bool, BrowserError> trusted_input_result(const std::expected<void, webview::WebViewInputError>& outcome);

}  // namespace orvane::browser
