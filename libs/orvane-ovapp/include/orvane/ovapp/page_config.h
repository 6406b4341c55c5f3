#pragma once
// A page's configuration: the JSON file beside the page's source that sets its
// navigation bar, pull-down refresh and orientation (pages/home/home.json for
// the page pages/home/home), and the page's initial view state derived from it.
//
// The reader here is the first, plain form: the file name rule, defaults for a
// missing file, and a strict read of the four declared keys (unknown keys,
// wrong types and unknown words refused; bar background and foreground must be
// opaque). The removed legacy keys get no messages of their own yet, a
// misspelt `pageOrientation` is refused rather than ignored, and plug-in pages
// read from the app's bundle like other pages.
//
// Threads: any thread; reads the file on the caller's thread.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/ovapp/error.h"
#include "orvane/ovapp/text_values.h"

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
// InvalidJsonFile "{file}" for a file that is not JSON, InvalidJsonFile
// "{file}: {message}" for one that does not read; other errors of the bundle
// reader unchanged.
std::expected<PageConfig, OvAppError> parse_page_config(const OvApp& app, std::string_view page_path);

// What a page shows before its logic changes anything.
struct PageViewState {
    bool custom_navigation = false;
    LocalizedText title{std::string()};
    NavigationBarStyle style;
    bool pull_down_refresh = false;
    std::optional<PageOrientation> orientation;
    friend bool operator==(const PageViewState&, const PageViewState&) = default;
};

PageViewState page_view_state_from_config(const PageConfig& config);

}  // namespace orvane::ovapp
