#include "orvane/ovapp/session/open_ovapp.h"

#include "orvane/app_context/app_context.h"
#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/ovapp/session/instance_ready.h"
#include "orvane/ovapp/session/ovapps.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/session/session.h"
#include "orvane/ovapp/common/shutdown_gate.h"
#include "common/blocking_pool.h"

namespace orvane::ovapp {

using OpenResult = std::expected<std::shared_ptr<OvApp>, OvAppError>;

OvAppKind app_host_kind(std::string_view app_id) {
    if (auto home = app_context::home_app_id(); home && *home == app_id) return OvAppKind::Home;
    if (auto running = lookup_ovapp(app_id)) return running->kind();
    return OvAppKind::Regular;
}

OpenResult open_ovapp_locked(OvApps& manager, std::string_view app_id, bool draft) {
    auto guard = check_opening_allowed(manager.gate, app_id);
    if (!guard) return std::unexpected(guard.error());

    auto ready = under_per_app_lock(manager.app_locks, app_id, [&] {
        return ensure_ovapp_ready(manager, std::string(app_id), draft ? ChannelRequest::Draft : ChannelRequest::Release,
                                  app_host_kind(app_id));
    });
    release_runtime_guard(std::move(*guard));
    return ready;
}

asio::awaitable<OpenResult> open_ovapp(std::string app_id, StartupOptions options) {
    auto manager = ovapps_manager();
    if (!manager) co_return std::unexpected(OvAppError::runtime("OvApps manager not initialized"));
    std::move_only_function<OpenResult()> job = [manager, app_id = std::move(app_id),
                                                 options = std::move(options)]() mutable -> OpenResult {
        auto app = open_ovapp_locked(*manager, app_id, options.channel == 1);
        if (!app) return app;
        if (auto opened = open_ovapp_session(*app, std::move(options)); !opened)
            return std::unexpected(opened.error());
        return app;
    };
    auto opening = detail::pooled<OpenResult>(std::move(job));
    if (!co_await std::move(opening.ran)) co_return std::unexpected(OvAppError::runtime("OvApp open was cancelled"));
    co_return std::move(**opening.result);
}

}  // namespace orvane::ovapp
