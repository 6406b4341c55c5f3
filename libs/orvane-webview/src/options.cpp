/*
 * Renders the creation options as text, building the full line from the enum names and the quoted
 * scheme list.
 */
#include <orvane/webview/options.h>

#include <fmt/format.h>

namespace orvane::webview {

std::string_view to_string(WebViewProfile profile) noexcept {
    // Any value other than BrowserRelaxed prints as StrictDefault.
    return profile == WebViewProfile::BrowserRelaxed ? "BrowserRelaxed" : "StrictDefault";
}

std::string_view to_string(WebViewDataMode mode) noexcept {
    return mode == WebViewDataMode::Ephemeral ? "Ephemeral" : "ProfileDefault";
}

// Puts the separator before each entry but the first: app and doc give ["app", "doc"], and an
// empty list gives [].
std::string format_scheme_list(const std::vector<std::string>& schemes) {
    std::string out = "[";
    for (std::size_t i = 0; i < schemes.size(); ++i) {
        if (i) out += ", ";
        out += '"';
        out += schemes[i];
        out += '"';
    }
    out += ']';
    return out;
}

std::string to_string(const EffectiveWebViewCreateOptions& o) {
    // Doubled braces are fmt's escape for literal ones; the arguments must stay in the order of
    // the placeholders.
    return fmt::format(
        "EffectiveWebViewCreateOptions {{ profile: {}, data_mode: {}, registered_schemes: {}, "
        "has_navigation_handler: {}, has_new_window_handler: {}, has_download_handler: {}, "
        "has_file_chooser_handler: {}, has_delegate: {}, surface_owned: {} }}",
        to_string(o.profile), to_string(o.data_mode), format_scheme_list(o.registered_schemes),
        o.has_navigation_handler, o.has_new_window_handler, o.has_download_handler,
        o.has_file_chooser_handler, o.has_delegate, o.surface_owned);
}

}  // namespace orvane::webview
