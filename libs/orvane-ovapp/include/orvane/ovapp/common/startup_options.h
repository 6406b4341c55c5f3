#pragma once
// StartupOptions: the request a mini-app session is opened with (kept in the
// instance as the session's current options by the session code).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::ovapp {

// The scene of an ordinary open; App Links open with 8003.
inline constexpr std::uint16_t kDefaultScene = 8000;

struct StartupOptions {
    std::string path;        // page path or page key; may be empty
    std::string query;       // without the leading "?"; may be empty
    std::string url;         // the URL that came with the open; may be empty
    std::string surface_id;  // the surface hosting an aside session; may be empty
    std::optional<std::string> page_name;  // a configured page name to open instead of a path
    std::uint16_t scene = kDefaultScene;
    std::uint8_t channel = 0;  // 0 release, 1 draft
    bool aside = false;
    friend bool operator==(const StartupOptions&, const StartupOptions&) = default;
};

// `path` split at its first "?" into path and query; every other field at its
// default.
StartupOptions startup_options_from_path(std::string_view path);

}  // namespace orvane::ovapp
