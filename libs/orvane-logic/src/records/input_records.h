#pragma once
// Readers of what scripts and platform services hand the `ov` API: media
// preview entries (with the http(s) checks the surface API shares), the
// navigation-bar style patch and Wi-Fi records.
//
// Threads: the calling worker; nothing here keeps state.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>
#include <vesk/context.h>
#include <vesk/value.h>

#include "orvane/logic/api_error.h"

namespace orvane::ovapp {
class OvApp;
}

namespace orvane::logic::records {

// ---- media preview entries ------------------------------------------------------

enum class PreviewObjectFit : std::uint8_t { Cover, Contain, Fill, Fit };

// One entry as the script gave it.
struct PreviewItemInput {
    std::optional<std::string> path;
    std::optional<std::string> type;
    std::optional<std::uint16_t> rotate;
    std::optional<std::string> object_fit;
    std::optional<double> duration_ms;
};

struct PreviewItem {
    std::string source;  // resolved local path, or the trimmed URL
    std::string path;    // as given
    bool is_video = false;
    std::optional<PreviewObjectFit> object_fit;
    std::optional<std::uint16_t> rotate;
    std::optional<std::uint64_t> duration_ms;  // none for zero
    bool video = false;                        // always is_video
    friend bool operator==(const PreviewItem&, const PreviewItem&) = default;
};

// Errors (1002 unless named): "previewMedia item requires path", "previewMedia
// item path cannot be empty", "previewMedia item path must be a string path,
// got [object Object]", the local resolution's mapped error, "previewMedia
// item path must be an http(s) URL with a host", 3000 "domain '<host>' is not
// allowed by ovapp security policy", "previewMedia invalid type: <type>",
// "previewMedia invalid rotate: <n>", "previewMedia invalid objectFit:
// <value>", "previewMedia durationMs must be a finite non-negative number".
std::expected<PreviewItem, ApiError> validate_preview_item(const ovapp::OvApp& app, const PreviewItemInput& input);

// "http://" or "https://" at the start, in any ASCII case.
bool has_http_scheme(std::string_view text);
// The lowered scheme and the host (a slice of `text`): no user information,
// brackets of an IPv6 host and a port dropped, trailing dots removed.
std::optional<std::pair<std::string, std::string_view>> split_url_scheme_host(std::string_view text);

// ---- strict object readers ------------------------------------------------------

// The first of the object's own enumerable string-keyed names, in key order,
// that is not in `allowed`; none when every name is. The error is what
// reading the names threw.
std::expected<std::optional<std::string>, ApiError> first_unknown_field(const vesk::Context& context,
                                                                        const vesk::Value& object,
                                                                        std::span<const std::string_view> allowed);

enum class TextFault : std::uint8_t { NotText, Empty };
// A required text property (ToString), trimmed of white space: NotText when it
// is absent, undefined or cannot be converted, Empty when nothing is left.
std::expected<std::string, TextFault> read_trimmed_text(const vesk::Value& object, std::string_view name);

// ---- more actions ----------------------------------------------------------------

struct MoreAction {
    std::string icon;                      // trimmed, as given
    std::optional<std::string> icon_file;  // the local path, when something exists there
    std::string label;                     // trimmed
    vesk::Value on_click;
};
// One entry object of the more menu. Errors (E_INVALID_ARG, no data), in this
// order: "unknown More action field '<name>'", "More action <icon|label> must
// be a string" / "must not be empty" / "must not contain control
// characters", "More action icon '<icon>' must be an ovapp-accessible local
// resource path", "More action onClick must be a function". The icon's
// resolution never fails the entry.
std::expected<MoreAction, ApiError> read_more_action(const vesk::Context& context, const vesk::Value& object,
                                                     const ovapp::OvApp& app);

// ---- navigation-bar style patch -------------------------------------------------

enum class ColorPatchState : std::uint8_t { Keep, Reset, Set };
struct ColorPatch {
    ColorPatchState state = ColorPatchState::Keep;
    std::uint32_t color = 0;  // 0xRRGGBBAA when Set
    friend bool operator==(const ColorPatch&, const ColorPatch&) = default;
};
struct NavigationBarStylePatch {
    ColorPatch background;
    ColorPatch foreground;
    ColorPatch divider;
    friend bool operator==(const NavigationBarStylePatch&, const NavigationBarStylePatch&) = default;
};
// None for JSON null; the JSON reader's message for anything it refuses, the
// colour texts ("expected #RRGGBB or #RRGGBBAA", ...) among them.
std::expected<std::optional<NavigationBarStylePatch>, std::string> read_navigation_bar_style_patch(
    std::string_view json_text);

// ---- Wi-Fi records ---------------------------------------------------------------

struct WifiInfo {
    std::string ssid;
    std::optional<std::string> bssid;
    std::optional<std::uint32_t> frequency;
    bool secure = false;
    std::uint8_t signal_strength = 0;  // 0 to 100
    friend bool operator==(const WifiInfo&, const WifiInfo&) = default;
};
// Never fails: a missing member or one of another type takes its default.
WifiInfo read_wifi_info(const nlohmann::json& object, std::uint8_t default_signal_strength, bool default_secure);

}  // namespace orvane::logic::records
