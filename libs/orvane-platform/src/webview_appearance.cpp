/*
 * Turns an app's dark flag into one of two colour scheme constants for its webviews, and drops the
 * app's entry again on request.
 */
#include "orvane/platform/webview_appearance.h"

#include "orvane/webview/app_color_schemes.h"
#include "orvane/webview/types.h"

namespace orvane::platform {

void apply_appearance_to_webviews(std::string_view app_id, bool dark) {
    webview::apply_app_color_scheme(app_id, dark ? webview::kColorSchemeDark : webview::kColorSchemeLight);
}

void forget_webview_appearance(std::string_view app_id) { webview::remove_app_color_scheme(app_id); }

}  // namespace orvane::platform
