#pragma once
// AppConfigLoadError: why `app.json` was refused at start-up, or why the
// application context refused a second, different configuration.
#include <cstdint>
#include <string>

namespace orvane::app_context {

struct AppConfigLoadError {
    enum class Kind : std::uint8_t {
        Parse,    // not valid JSON for AppConfig; shown "invalid app.json: " + message
        Invalid,  // parsed but broke a rule; shown "invalid app config: " + message
    };

    Kind kind = Kind::Invalid;
    std::string message;

    static AppConfigLoadError parse(std::string message) { return {Kind::Parse, std::move(message)}; }
    static AppConfigLoadError invalid(std::string message) { return {Kind::Invalid, std::move(message)}; }

    // The display text: the kind's prefix followed by the message.
    std::string to_string() const;

    friend bool operator==(const AppConfigLoadError&, const AppConfigLoadError&) = default;
};

}  // namespace orvane::app_context
