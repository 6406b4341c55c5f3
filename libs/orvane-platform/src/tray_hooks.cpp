/*
 * Keeps the process-wide tray menu and tray click handlers in the shared state. An empty function
 * is stored as null, which the invoke calls take as nothing to run.
 */
#include "orvane/platform/tray_hooks.h"

#include <memory>

#include "process_state.h"

namespace orvane::platform {

void install_tray_menu_handler(TrayMenuHandler handler) {
    detail::StateRef()->tray_menu.install(handler ? std::make_shared<const TrayMenuHandler>(std::move(handler)) : nullptr);
}

void install_tray_hook(TrayClickHandler handler) {
    detail::StateRef()->tray_click.install(handler ? std::make_shared<const TrayClickHandler>(std::move(handler)) : nullptr);
}

bool invoke_tray_menu_handler(std::string_view menu_json) {
    const auto handler = detail::StateRef()->tray_menu.get();
    // False tells the caller that no handler received the menu.
    if (!handler) return false;
    (*handler)(menu_json);
    return true;
}

void invoke_tray_hook(bool wanted) {
    if (const auto handler = detail::StateRef()->tray_click.get()) (*handler)(wanted);
}

}  // namespace orvane::platform
