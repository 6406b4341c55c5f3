#include "orvane/platform/tray_hooks.h"

#include <memory>

#include "orvane/windows/hook_slot.h"

namespace orvane::platform {
namespace {

windows::HookSlot<const TrayMenuHandler>& menu_slot() {
    static auto* slot = new windows::HookSlot<const TrayMenuHandler>;  // used until exit
    return *slot;
}

windows::HookSlot<const TrayClickHandler>& click_slot() {
    // Leaked: a late tray click may come during exit.
    static auto* slot = new windows::HookSlot<const TrayClickHandler>;
    return *slot;
}

}  // namespace

void install_tray_menu_handler(TrayMenuHandler handler) {
    menu_slot().install(handler ? std::make_shared<const TrayMenuHandler>(std::move(handler)) : nullptr);
}

void install_tray_hook(TrayClickHandler handler) {
    click_slot().install(handler ? std::make_shared<const TrayClickHandler>(std::move(handler)) : nullptr);
}

bool invoke_tray_menu_handler(std::string_view menu_json) {
    const auto handler = menu_slot().get();
    if (!handler) return false;
    (*handler)(menu_json);
    return true;
}

void invoke_tray_hook(bool wanted) {
    if (const auto handler = click_slot().get()) (*handler)(wanted);
}

}  // namespace orvane::platform
