#pragma once
// EffectiveWebViewCreateOptions: the options a web view was (or is to be)
// created with. Plain data, compared field by field.
#include <string>
#include <vector>

namespace orvane::webview {

enum class WebViewProfile : unsigned char {
    StrictDefault,   // the default profile (pages)
    BrowserRelaxed,  // the browser profile (tabs)
};

enum class WebViewDataMode : unsigned char { ProfileDefault, Ephemeral };

struct EffectiveWebViewCreateOptions {
    WebViewProfile profile = WebViewProfile::StrictDefault;
    WebViewDataMode data_mode = WebViewDataMode::ProfileDefault;
    std::vector<std::string> registered_schemes;  // sorted by byte value, no duplicates
    bool has_navigation_handler = false;
    bool has_new_window_handler = false;
    bool has_download_handler = false;
    bool has_file_chooser_handler = false;
    bool has_delegate = false;
    bool surface_owned = false;

    friend bool operator==(const EffectiveWebViewCreateOptions&,
                           const EffectiveWebViewCreateOptions&) = default;
};

// "StrictDefault" / "BrowserRelaxed"; "ProfileDefault" / "Ephemeral".
std::string_view to_string(WebViewProfile profile) noexcept;
std::string_view to_string(WebViewDataMode mode) noexcept;

// The scheme list as printed in messages: ["a", "b"].
std::string format_scheme_list(const std::vector<std::string>& schemes);

// The printed form: EffectiveWebViewCreateOptions { profile: BrowserRelaxed,
// data_mode: ProfileDefault, registered_schemes: ["ov"], has_navigation_handler: false,
// ..., surface_owned: false }.
std::string to_string(const EffectiveWebViewCreateOptions& options);

}  // namespace orvane::webview
