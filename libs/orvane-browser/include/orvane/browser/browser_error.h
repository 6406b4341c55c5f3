#pragma once
// BrowserError: the in-app browser's error, a message shown as it stands.
// Two kinds carry more than their text: a failure of the page script or of
// an automation call that names its target badly (Action, with the page's
// kind, message and details) and a failed trusted input command (Input).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "orvane/browser/automation_records.h"

namespace orvane::browser {

enum class BrowserErrorKind : std::uint8_t {
    Other,   // the message says it all
    Input,   // a web-view input command failed; the message is its text
    Action,  // `action` holds the failure; the message is "{kind}: {message}"
};

struct BrowserError {
    BrowserError() = default;
    BrowserError(std::string text) : message(std::move(text)) {}
    BrowserError(std::string text, BrowserErrorKind k, std::optional<BrowserActionError> a)
        : message(std::move(text)), kind(k), action(std::move(a)) {}

    std::string message;
    BrowserErrorKind kind = BrowserErrorKind::Other;
    std::optional<BrowserActionError> action;  // set exactly for Action

    const std::string& to_string() const { return message; }
    friend bool operator==(const BrowserError&, const BrowserError&) = default;
};

}  // namespace orvane::browser
