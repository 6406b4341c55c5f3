// Cold restart: a running app's logic context is built anew on its worker
// while the instance and its session stay; its manifest and page
// configurations are re-read and its pages brought back.
#include "orvane/ovapp/session/restart.h"

#include <utility>

#include <fmt/format.h>

#include "orvane/ovapp/appservice/worker_registry.h"
#include "orvane/ovapp/common/async_runtime.h"
#include "orvane/ovapp/core/manifest_loading.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/page/page_host.h"
#include "orvane/ovapp/core/page_instance.h"
#include "orvane/ovapp/session/logic_restart.h"
#include "orvane/ovapp/session/page_launch.h"
#include "orvane/ovapp/common/first_of.h"
#include "common/log_line.h"
#include "common/spawn.h"

namespace orvane::ovapp {
namespace {

using log::Level;

// Drops the app's logic context on its worker and starts a new one. The
// pages are marked unloaded only once the restart is certain to go ahead, so
// that a refused restart leaves them live. The binding is active afterwards:
// a removal still pending for it (a close that raced the restart) is
// superseded, so that its late acknowledgement cannot take the worker from
// the new context.
std::expected<void, OvAppError> restart_logic_context(const std::shared_ptr<OvApp>& app) {
    const auto& app_id = app->app_id();
    auto gate = appservice::runner_device_change_gate();
    if (!gate) return std::unexpected(gate.error());
    const auto no_mapping = OvAppError::runtime(fmt::format("No active worker mapping for app {}", app_id));
    if (!app->worker_pool()) return std::unexpected(no_mapping);

    auto& bindings = *app->worker_pool()->registry.worker_bindings;
    std::lock_guard lock(bindings.mutex);
    auto found = bindings.map.find(app_id);
    if (found == bindings.map.end()) return std::unexpected(no_mapping);
    if (app->terminated()) return std::unexpected(OvAppError::runtime("Cannot restart a terminated OvApp session"));

    // The pages' services lived in the context that is about to go.
    mark_all_pages_unloaded(*app);
    app->raise_worker_starts();
    auto sent = [&]() -> std::expected<void, OvAppError> {
        if (!found->second.suspension) {
            auto [done, unawaited] = messaging::oneshot<appservice::RemovalDone>();
            auto dropped = app_service_send(*app, appservice::RemoveContext{app, found->second.worker, std::move(done)});
            if (!dropped) return dropped;
        }
        return app_service_send(*app, appservice::CreateContext{app});
    }();
    if (!sent) {
        app->lower_worker_starts();
        return sent;
    }
    found->second = appservice::WorkerBinding{found->second.worker, nullptr, nullptr, 0};
    return {};
}

std::vector<std::shared_ptr<PageInstance>> page_table_snapshot(const OvApp& app) {
    std::vector<std::shared_ptr<PageInstance>> pages;
    auto session = app.lock_page_session();
    for (const auto& [id, page] : session->page_table) pages.push_back(page);
    return pages;
}

// Every page takes its configuration file as it is now; one that does not
// read falls back to the default configuration.
void reload_page_configs(const OvApp& app) {
    for (const auto& page : page_table_snapshot(app)) {
        auto fresh = new_page_state(app, page->path);
        std::lock_guard lock(page->state_mutex);
        page->state.config = std::move(fresh.config);
        page->state.view_state = std::move(fresh.view_state);
        page->state.config_error = std::move(fresh.config_error);
    }
}

asio::awaitable<std::expected<void, OvAppError>> restore_pages(PageRestoreWork work) {
    const auto& app = work.app;
    std::vector<std::shared_ptr<PageInstance>> live;
    for (const auto& page : work.pages)
        if (!page->disposed.load() && app->has_page_instance(page->instance_id)) live.push_back(page);
    // The same rebuild as a logic restart's: reset, new services, documents reloaded.
    auto rebuild = rebuild_pages(app, std::move(live));
    if (!rebuild) co_return std::unexpected(rebuild.error());
    co_return co_await await_page_service_restarts(app, std::move(*rebuild));
}

}  // namespace

PageRestoreWork build_page_restore(const std::shared_ptr<OvApp>& app) { return {app, page_table_snapshot(*app)}; }

asio::awaitable<std::expected<void, OvAppError>> run_page_restore(PageRestoreWork work) {
    auto app = work.app;
    std::optional<std::expected<void, OvAppError>> restored;
    auto restoring = result_into(restore_pages(std::move(work)), restored);
    auto first = co_await first_of(std::move(restoring), app->await_session_terminated());
    if (first == 1) co_return std::unexpected(OvAppError::runtime("page service restart cancelled"));
    co_return std::move(*restored);
}

std::expected<PageRestoreWork, OvAppError> prepare_cold_restart(const std::shared_ptr<OvApp>& app) {
    const auto state = app->session_state();
    if (state != SessionState::Opening && state != SessionState::Opened) {
        return std::unexpected(
            OvAppError::runtime(fmt::format("cannot cold restart ovapp while {}", session_state_name(state))));
    }
    if (has_logic_entry(*app)) {
        if (auto restarted = restart_logic_context(app); !restarted) return std::unexpected(restarted.error());
    }

    app->launch_fired().store(false);
    if (auto launched = trigger_on_launch(app); !launched) return std::unexpected(launched.error());
    if (app->session_state() == SessionState::Opened && app->foreground().load()) {
        auto shown = dispatch_app_service_event(app, AppServiceEventKind::Show,
                                                app_service_event_json(true, AppServiceReason::Open));
        if (!shown) return std::unexpected(shown.error());
    }

    // A host-native app has no bundle manifest to read again.
    if (app->source().kind != AppSourceOverride::Kind::HostNative) {
        if (auto loaded = load_ovapp_config(*app, false); !loaded) return std::unexpected(loaded.error());
    }
    reload_page_configs(*app);
    spawn_page_revision_task(app);
    return build_page_restore(app);
}

asio::awaitable<void> finish_cold_restart(ColdRestartTask task) {
    auto restoring = run_page_restore(std::move(task.restore));
    auto restored = co_await std::move(restoring);
    if (!restored) {
        detail::log_event(Level::Error, {task.app_id}, "Failed to finish cold ovapp restart: {}",
                          to_string(restored.error()));
    }
}

std::expected<void, OvAppError> cold_restart_ovapp(const std::shared_ptr<OvApp>& app) {
    auto prepared = prepare_cold_restart(app);
    if (!prepared) return std::unexpected(prepared.error());
    ColdRestartTask task{app, app->app_id(), std::move(*prepared)};
    detail::spawn_detached(shared_runtime(), finish_cold_restart(std::move(task)));
    return {};
}

}  // namespace orvane::ovapp
