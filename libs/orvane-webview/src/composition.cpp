/*
 * Decides from a text value whether composition hosting is wanted, and keeps the installed hosting
 * object in the process-wide state.
 */
#include <orvane/webview/composition.h>

#include <orvane/base/text.h>

#include "webview_state.h"

namespace orvane::webview {
bool composition_hosting_requested(const char* value) {
    if (!value) return true;
    const std::string v = base::ascii_lower(base::trim_white_space(value));
    // On unless switched off: null, empty or unknown text gives true, while " OFF " becomes "off"
    // and gives false.
    return v != "0" && v != "false" && v != "off";
}

void install_composition_hosting(std::shared_ptr<CompositionHosting> hosting) {
    detail::StateRef()->installed.replace(&detail::Installed::composition_hosting, std::move(hosting));
}

std::shared_ptr<CompositionHosting> composition_hosting() {
    return detail::StateRef()->installed.get(&detail::Installed::composition_hosting);
}

}  // namespace orvane::webview
