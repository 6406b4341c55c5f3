#pragma once
// What the page instance records and page disposal need of the session layer
// above them: a page's view-state change (its lifecycle callbacks) and closing
// a surface of an app. The session layer fills the slot when the manager is
// installed (install_ovapps_manager); an empty slot skips both steps.
//
// Threads: any thread; the slot is read and let go before a hook runs.
#include <cstdint>
#include <expected>
#include <string_view>

#include <orvane/base/hook_slot.h>

#include "orvane/ovapp/common/error.h"

namespace orvane::ovapp {

class OvApp;
class PageInstance;

enum class PageViewStep : std::uint8_t { Shown = 0, Hidden = 1, Disposed = 2 };

class PageSessionHooks {
public:
    virtual ~PageSessionHooks() = default;
    // Shown also records the page's activity.
    virtual void apply_view_step(PageInstance& page, PageViewStep step) = 0;
    virtual std::expected<void, OvAppError> close_app_surface(OvApp& app, std::string_view surface_id,
                                                              std::string_view reason) = 0;
};
base::HookSlot<PageSessionHooks>& page_session_hooks_slot();

// The installed hooks' view-state change; nothing without hooks.
void apply_view_step(PageInstance& page, PageViewStep step);

}  // namespace orvane::ovapp
