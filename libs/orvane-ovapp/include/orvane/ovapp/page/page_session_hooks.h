#pragma once
// What the page instance records, page disposal and eviction need of the
// layers above them: a page's view-state change (its lifecycle callbacks),
// closing a surface of an app, and ending a page's document session in the
// page bridge. The session layer sets the hooks when the manager is installed
// (install_ovapps_manager, which is handed the bridge's revocation); without
// them every step is skipped.
//
// Threads: any thread; the hooks are copied out and the lock let go before one runs.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string_view>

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
    // Ends the page's current document session as an unload does (its page
    // requests, host notifications, channels and logic binding), with `reason`.
    virtual void revoke_page_document(PageInstance& page, std::string_view reason) = 0;
};

// The page bridge's revocation of a page's document session (bridge::revoke_page_document).
using PageDocumentRevoker = std::function<void(PageInstance& page, std::string_view reason)>;
// Installs the session layer's hooks into the registered MiniApps
// (mini_apps.h), replacing the ones before; null empties them.
void set_page_session_hooks(std::shared_ptr<PageSessionHooks> hooks);

// The installed hooks' view-state change; nothing without hooks.
void apply_view_step(PageInstance& page, PageViewStep step);

}  // namespace orvane::ovapp
