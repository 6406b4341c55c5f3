#pragma once
// BrowserError: the in-app browser's error, a message shown as it stands.
#include <string>

namespace orvane::browser {

struct BrowserError {
    std::string message;

    const std::string& to_string() const { return message; }
    friend bool operator==(const BrowserError&, const BrowserError&) = default;
};

}  // namespace orvane::browser
