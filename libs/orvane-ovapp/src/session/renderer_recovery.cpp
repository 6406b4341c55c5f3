#include <algorithm>

#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/page_instance.h"
#include "orvane/ovapp/core/page_lookup.h"
#include "orvane/ovapp/session/session.h"
#include "common/log_line.h"

namespace orvane::ovapp {

void restart_if_renderer_terminated(const std::shared_ptr<OvApp>& app) {
    const auto pages = app_page_snapshot(*app);
    const bool terminated = std::ranges::any_of(pages, [](const std::shared_ptr<PageInstance>& page) {
        std::lock_guard lock(page->state_mutex);
        return page->state.renderer_terminated;
    });
    if (!terminated) return;
    if (auto restarted = begin_restart_transition(app); !restarted) {
        detail::log_event(log::Level::Warn, {app->app_id()}, "Failed to restart after renderer termination: {}",
                          to_string(restarted.error()));
    }
}

void restart_after_renderer_termination(const std::shared_ptr<OvApp>& app) {
    if (!app->foreground().load()) return;
    const auto state = app->session_state();
    if (state == SessionState::Opening || state == SessionState::Opened) restart_if_renderer_terminated(app);
}

}  // namespace orvane::ovapp
