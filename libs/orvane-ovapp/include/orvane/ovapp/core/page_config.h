#pragma once
// A page's configuration: the JSON file beside the page's source that sets its
// navigation bar, pull-down refresh and orientation (pages/home/home.json for
// the page pages/home/home), and the page's initial view state derived from it.
//
// The file is read through resolve_bundle_file, so a plug-in page finds its
// file inside the plug-in. The read is strict (unknown keys, wrong types and
// unknown words refused; bar background and foreground must be opaque), with
// two exceptions: removed legacy keys get messages naming their replacement,
// and a `pageOrientation` that is no orientation in any case or spacing is
// dropped with a warning.
//
// Threads: any thread; reads the file on the caller's thread.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/ovapp/common/error.h"
#include "orvane/ovapp/common/text_values.h"

namespace orvane::ovapp {

class OvApp;

enum class NavigationStyle : std::uint8_t { Default, Custom };           // "default", "custom"
enum class PageOrientation : std::uint8_t { Portrait, Landscape, Auto };  // "portrait", "landscape", "auto"

struct NavigationBarStyle {
    std::optional<ColorRgba> background_color;  // opaque
    std::optional<ColorRgba> foreground_color;  // opaque
    std::optional<ColorRgba> divider_color;     // may be translucent
    friend bool operator==(const NavigationBarStyle&, const NavigationBarStyle&) = default;
};

struct NavigationBarConfig {
    LocalizedText title{std::string()};
    NavigationBarStyle style;
    friend bool operator==(const NavigationBarConfig&, const NavigationBarConfig&) = default;
};

struct PageConfig {
    NavigationStyle navigation_style = NavigationStyle::Default;  // `navigationStyle`
    NavigationBarConfig navigation_bar;                           // `navigationBar`
    bool enable_pull_down_refresh = false;                        // `enablePullDownRefresh`
    std::optional<PageOrientation> page_orientation;              // `pageOrientation`
    friend bool operator==(const PageConfig&, const PageConfig&) = default;
};

// The configuration file of a page path: "/" or nothing after the leading "/"s
// gives "pages/index/index.json"; otherwise the path without leading "/", cut at
// a "." after its last "/", followed by ".json". Blank paths have no file.
std::optional<std::string> page_config_file_name(std::string_view page_path);
// The same rule with another extension ("html" for the page's document).
std::optional<std::string> page_file_name(std::string_view page_path, std::string_view extension);

// The page's configuration: the default for a blank path or a missing file;
// InvalidJsonFile "{file}" for a file that is not JSON; "{file}.{legacy key}:
// removed; use {replacement}" for navigationBarTitleText,
// navigationBarBackgroundColor and navigationBarTextStyle;
// "{file}.backgroundColor: removed; page background is host-owned";
// "{file}.{key}: expected opaque #RRGGBB"; "{file}: {message}" for one that
// does not read; other errors of the bundle reader unchanged.
std::expected<PageConfig, OvAppError> parse_page_config(const OvApp& app, std::string_view page_path);

// The configuration of a page as the page host opens it.
struct ResolvedPageConfig {
    std::string path;                // as the caller gave it
    std::optional<std::string> name;  // of the manifest page entry whose path matched
    PageConfig config;
    friend bool operator==(const ResolvedPageConfig&, const ResolvedPageConfig&) = default;
};

// The manifest page entry whose path equals `page_path` (leading "/" ignored
// on both) gives the name and the path read; any failure of
// parse_page_config gives the default configuration. Never fails.
ResolvedPageConfig page_config_for_path(const OvApp& app, std::string_view page_path);

// Whether a page lets the chrome show its home button ("auto": where the
// navigation computes one) or hides it ("hidden").
enum class HomeButtonVisibility : std::uint8_t { Auto, Hidden };
// "auto" or "hidden"; any other text is none.
std::optional<HomeButtonVisibility> parse_home_button_visibility(std::string_view text);
std::string_view home_button_visibility_text(HomeButtonVisibility visibility);

// What a page shows before its logic changes anything.
struct PageViewState {
    bool custom_navigation = false;
    LocalizedText title{std::string()};
    NavigationBarStyle style;
    HomeButtonVisibility home_button = HomeButtonVisibility::Auto;
    bool pull_down_refresh = false;
    std::optional<PageOrientation> orientation;
    friend bool operator==(const PageViewState&, const PageViewState&) = default;
};

PageViewState page_view_state_from_config(const PageConfig& config);

}  // namespace orvane::ovapp
