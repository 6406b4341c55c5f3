#pragma once
// Plain records that travel between the WebView host's callers, its command
// bridge and the engine that carries the commands out.
#include <orvane/windows/host_backend.h>
#include <orvane/windows/web_view_error.h>

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace orvane::webview {

using orvane::windows::WebViewError;
using orvane::windows::WindowHandle;

// Success, or one WebViewError.
using UnitResult = std::expected<void, WebViewError>;

// A rectangle in pixels of a parent window's client area.
struct WebViewBounds {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;

    friend bool operator==(const WebViewBounds&, const WebViewBounds&) = default;
};

// The radii of a web view's four corners (top-left, top-right, bottom-right,
// bottom-left; device pixels) and the colour behind them (0xAARRGGBB), as a
// set-bounds-with-corners command carries them.
struct CornerStyle {
    std::array<std::int32_t, 4> radii{};
    std::uint32_t colour = 0;

    friend bool operator==(const CornerStyle&, const CornerStyle&) = default;
};

// Preferred colour schemes, in the engine's numbering.
inline constexpr std::uint8_t kColorSchemeAuto = 0;
inline constexpr std::uint8_t kColorSchemeLight = 1;
inline constexpr std::uint8_t kColorSchemeDark = 2;

// ---------------------------------------------------------------- cookies

enum class CookieSameSite : std::uint8_t { Lax, Strict, None };

// One cookie of a web view's profile.
struct WebViewCookie {
    std::string name;
    std::string value;
    std::string domain;
    std::string path;
    bool host_only = false;  // the domain has no leading dot
    bool secure = false;
    bool http_only = false;
    bool session = false;
    // Absent for session cookies and cookies without a non-negative expiry.
    std::optional<std::int64_t> expires_unix_ms;
    // Absent when the engine reports no same-site kind, or one other than these three.
    std::optional<CookieSameSite> same_site;

    friend bool operator==(const WebViewCookie&, const WebViewCookie&) = default;
};

// A cookie to set. The domain comes from `domain`, else from the host of `url`.
struct WebViewCookieSetRequest {
    std::string name;
    std::string value;
    std::optional<std::string> url;
    std::optional<std::string> domain;
    std::optional<std::string> path;
    bool secure = false;
    bool http_only = false;
    std::optional<CookieSameSite> same_site;  // absent keeps the engine's default
    std::optional<std::int64_t> expires_unix_ms;

    friend bool operator==(const WebViewCookieSetRequest&, const WebViewCookieSetRequest&) = default;
};

// ---------------------------------------------------------------- network capture

// A response body as the capture store keeps it: none, the text, the bytes in
// base64, or why it was not kept.
struct NetworkBody {
    enum class Kind : std::uint8_t { None, Text, Base64, Skipped };
    Kind kind = Kind::None;
    std::string data;  // the text, the base64 text, or the reason

    static NetworkBody text(std::string t) { return {Kind::Text, std::move(t)}; }
    static NetworkBody base64(std::string t) { return {Kind::Base64, std::move(t)}; }
    static NetworkBody skipped(std::string reason) { return {Kind::Skipped, std::move(reason)}; }

    friend bool operator==(const NetworkBody&, const NetworkBody&) = default;
};

using NetworkHeaders = std::vector<std::pair<std::string, std::string>>;

// One captured request, filled in by the engine's network events as they come.
struct NetworkEntry {
    std::string request_id;
    std::string url;
    std::string method;
    std::optional<std::string> resource_type;
    NetworkHeaders request_headers;
    std::optional<std::string> request_body;
    std::optional<std::uint16_t> status;
    NetworkHeaders response_headers;
    std::optional<std::string> mime_type;
    NetworkBody response_body;
    bool from_cache = false;
    std::optional<std::string> failed;
    std::optional<double> wall_time;  // seconds since the Unix epoch
    double started = 0.0;             // the engine's monotonic seconds
    std::optional<double> finished;

    friend bool operator==(const NetworkEntry&, const NetworkEntry&) = default;
};

// The captured requests of one web view at the moment of reading, oldest first,
// and how many were evicted since the last clear.
struct NetworkCaptureSnapshot {
    std::vector<NetworkEntry> entries;
    std::uint64_t dropped = 0;

    friend bool operator==(const NetworkCaptureSnapshot&, const NetworkCaptureSnapshot&) = default;
};

// ---------------------------------------------------------------- screenshots

// The area of a DevTools screenshot, in CSS pixels: a clip of the viewport's
// size at (0, 0), or a rectangle.
struct ScreenshotViewport {
    double width = 0;
    double height = 0;
};
struct ScreenshotRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};
struct ScreenshotClip {
    using Viewport = ScreenshotViewport;
    using Rect = ScreenshotRect;
    std::variant<Viewport, Rect> area;
};

// ---------------------------------------------------------------- script evaluation

// The failure of a script evaluation.
struct WebViewEvalError {
    enum class Kind : std::uint8_t {
        JavaScript,         // "JavaScript error: {}"
        Timeout,            // "JavaScript evaluation timed out"
        Unsupported,        // "JavaScript evaluation unsupported: {}"
        Destroyed,          // "WebView destroyed during JavaScript evaluation"
        NavigationChanged,  // "Navigation changed during JavaScript evaluation"
        Platform,           // "Platform JavaScript evaluation error: {}"
    };
    Kind kind = Kind::Platform;
    std::string text;  // the payload of JavaScript, Unsupported and Platform

    friend bool operator==(const WebViewEvalError&, const WebViewEvalError&) = default;
};

std::string to_string(const WebViewEvalError& e);

// A script's JSON completion value, or why there is none.
using EvalResult = std::expected<nlohmann::json, WebViewEvalError>;

// ---------------------------------------------------------------- parking

enum class ParkOutcome : std::uint8_t {
    Parked,
    SkippedParentChanged,      // the current parent is not the expected one
    SkippedParkingRetiring,    // the window host does not accept the parking parent
};

}  // namespace orvane::webview
