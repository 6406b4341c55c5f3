/*
 * Builds and pushes the scripts that give a page its surface context, when one is provided, and
 * after it the display language.
 */
#include "orvane/ovapp/bridge/ready_pushes.h"

#include <fmt/format.h>

#include "orvane/ovapp/core/display_language.h"
#include "orvane/ovapp/page/page_document.h"

namespace orvane::ovapp::bridge {

std::string surface_context_script(std::string_view context_json, std::uint64_t sequence) {
    return fmt::format("var f = window.__orvaneApplySurfaceContext; if (f) f({}, {});", context_json, sequence);
}

void push_ready_scripts(appservice::PagePort& page) {
    const std::string app_id = page.app_id();
    // The number is drawn before the context is read, and is used up even when there is no context
    // to push.
    const auto sequence = next_surface_context_revision();
    if (auto context = provided_surface_context(app_id)) page.push_script(surface_context_script(*context, sequence));
    auto [state, revision] = current_display_language_state();
    page.push_script(display_language_script(revision, state.effective));
}

}  // namespace orvane::ovapp::bridge
