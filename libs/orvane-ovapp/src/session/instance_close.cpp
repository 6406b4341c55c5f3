// Closing sessions, finishing closes, destroying and removing instances, and
// the delayed destroy of closed apps.
#include "orvane/ovapp/session/instance_close.h"

#include <fmt/format.h>

#include "orvane/base/text.h"
#include "orvane/base/tree_removal.h"
#include "orvane/ovapp/core/appearance.h"
#include "orvane/ovapp/appservice/executor.h"
#include "orvane/ovapp/common/async_runtime.h"
#include "orvane/ovapp/page/host_surfaces.h"
#include "orvane/ovapp/session/ovapps.h"
#include "orvane/ovapp/core/ov_uri.h"
#include "orvane/ovapp/core/transient_file_grants.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/page_instance.h"
#include "orvane/ovapp/session/page_launch.h"
#include "orvane/ovapp/session/session.h"
#include "orvane/ovapp/common/first_of.h"
#include "orvane/platform/webview_appearance.h"
#include "common/log_line.h"
#include "session_internal.h"
#include "common/spawn.h"
#include "common/signal_wait.h"

namespace orvane::ovapp {
namespace {

using log::Level;

asio::awaitable<void> delayed_destroy_task(std::string app_id, std::weak_ptr<OvApps> weak_manager,
                                           std::uint64_t token, messaging::OneshotReceiver<bool> cancel,
                                           std::chrono::milliseconds delay) {
    std::optional<messaging::RecvResult<bool>> cancelled;
    auto receiving = result_into(detail::receive_signal(cancel), cancelled);
    if (co_await finishes_within(std::move(receiving), delay)) co_return;  // used again, or a newer schedule

    auto manager = weak_manager.lock();
    if (!manager) co_return;
    std::optional<DelayedDestroyTable::Entry> entry;
    {
        auto& table = manager->delayed_destroys;
        std::lock_guard lock(table.mutex);
        auto found = table.entries.find(app_id);
        if (found == table.entries.end() || found->second.token != token) co_return;
        entry.emplace(std::move(found->second));
        table.entries.erase(found);
    }
    entry.reset();
    detail::log_event(Level::Info, {app_id}, "Delayed destroy triggered after inactivity");
    remove_instance(*manager, app_id, false);
}

}  // namespace

std::string_view surface_close_reason_name(SurfaceCloseReason reason) { return lifecycle_reason_name(reason); }

// close_app_surface: surface_roles.cpp.

std::expected<WorkerTerminationHandle, OvAppError> close_ovapp_session(OvApp& app, bool keep_surface_windows) {
    const auto& app_id = app.app_id();
    app.terminated_signal().set(true);
    app.set_session_state(SessionState::Closing);
    mark_all_pages_unloaded(app);
    purge_session_file_access(app);

    std::map<std::string, DelayedPageTaskHandle> disposes;
    std::map<std::string, DelayedPageTaskHandle> teardowns;
    {
        auto session = app.lock_page_session();
        disposes.swap(session->delayed_disposes);
        teardowns.swap(session->delayed_teardowns);
    }
    disposes.clear();  // every pending dispose ends without disposing
    teardowns.clear();

    std::vector<std::string> surfaces;
    {
        auto state = app.lock_instance_state();
        for (const auto& [id, surface] : state->opened_surfaces) surfaces.push_back(id);
    }
    for (const auto& id : surfaces) {
        if (auto closed = close_app_surface(app, id, SurfaceCloseReason::AppClosed); !closed) {
            detail::log_event(Level::Warn, {app_id}, "Failed to close surface {}: {}", id, to_string(closed.error()));
        }
    }
    if (!keep_surface_windows) (void)close_surface_windows_for(app_id, app.session_id());

    std::vector<std::shared_ptr<PageInstance>> pages;
    {
        auto session = app.lock_page_session();
        for (const auto& [id, page] : session->page_table) pages.push_back(page);
    }
    std::vector<std::pair<std::string, std::shared_ptr<PageWebView>>> webviews;
    std::vector<std::string> page_ids;
    for (const auto& page : pages) {
        webviews.emplace_back(page->webtag, page_webview_handle(*page));
        page_ids.push_back(page->instance_id);
    }
    cancel_view_calls_with_reason(page_ids, "PageInstance removed while waiting for view response");
    for (auto& page : pages) {
        page->disposed.store(true);
        page_unbind_webview(*page);
    }
    pages.clear();
    {
        auto state = app.lock_instance_state();
        state->pending_pages.clear();
        state->page_open_requests.clear();
        auto session = app.lock_page_session();
        session->page_table.clear();
        session->path_index.clear();
        session->queued_events.clear();
        session->page_keys.clear();
    }
    for (auto& [webtag, webview] : webviews) {
        if (webview) destroy_webview(webtag, webview);
    }
    (void)clear_page_stack(app);

    std::expected<WorkerTerminationHandle, OvAppError> termination = appservice::WorkerTermination::completed();
    if (app.worker_pool()) {
        if (auto self = app.self_reference()) {
            termination = appservice::request_worker_termination(*app.worker_pool(), self);
        }
    }
    app.launch_fired().store(false);
    app.launch_signal().set(false);
    clear_open_placement(app);
    return termination;
}

std::expected<void, OvAppError> close_ovapp_session_detached(OvApp& app, bool keep_surface_windows) {
    auto closed = close_ovapp_session(app, keep_surface_windows);
    if (!closed) return std::unexpected(closed.error());
    return {};
}

bool finish_ovapp_close(OvApp& app, std::uint64_t session_id) {
    const auto& app_id = app.app_id();
    if (session_id != app.session_id()) return false;
    for (;;) {
        const auto state = app.session_state();
        if (!session_in_use(state)) return false;
        if (app.swap_session_state(state, SessionState::Closed)) break;
    }
    if (auto cleared = clear_page_stack(app); !cleared) {
        detail::log_event(Level::Error, {app_id}, "Failed to clear page stack: {}", to_string(cleared.error()));
    }
    clear_open_placement(app);
    purge_session_file_access(app);
    platform::forget_webview_appearance(app_id);
    app.lock_page_session()->last_close = std::chrono::steady_clock::now();

    auto manager = ovapps_manager();
    if (!manager) return true;
    ovapp_stack_remove(*manager, app_id);
    if (app.terminated()) return true;
    schedule_delayed_destroy(manager, app_id);
    return true;
}

bool finish_ovapp_close_and_refresh(const std::shared_ptr<OvApp>& app, std::uint64_t session_id) {
    if (!finish_ovapp_close(*app, session_id)) return false;
    spawn_page_revision_task(app);
    return true;
}

std::expected<void, OvAppError> close_ovapp(std::string_view app_id) {
    auto app = lookup_ovapp(app_id);
    if (!app) return std::unexpected(OvAppError::resource_not_found(std::string(app_id)));
    const auto state = app->session_state();
    if (state != SessionState::Opening && state != SessionState::Opened && state != SessionState::Restarting) return {};
    if (auto hidden = dispatch_app_service_event(app, AppServiceEventKind::Hide,
                                                 app_service_event_json(false, AppServiceReason::Close));
        !hidden) {
        detail::log_event(Level::Error, {app_id}, "Failed to trigger onHide service: {}", to_string(hidden.error()));
    }
    if (auto manager = ovapps_manager()) ovapp_stack_remove(*manager, app_id);
    const auto session_id = app->session_id();
    if (auto closed = close_ovapp_session_detached(*app, false); !closed) return closed;
    finish_ovapp_close_and_refresh(app, session_id);
    return {};
}

std::expected<WorkerTerminationHandle, OvAppError> destroy_ovapp_instance(OvApps& manager,
                                                                        const std::shared_ptr<OvApp>& app) {
    std::lock_guard lifecycle(app->session_operation_lock());
    std::shared_ptr<OvApp> replaced;  // released after the table's lock
    {
        std::lock_guard lock(manager.sessions.mutex);
        replaced = std::exchange(manager.sessions.sessions[app->session_id()], app);
    }
    replaced.reset();
    app->mark_terminated();
    const bool current = lookup_instance(manager.instances, app->app_id()) == app;
    if (current) {
        ovapp_stack_remove(manager, app->app_id());
        remove_app_map_entry(manager, app->app_id());
    }
    auto closed = close_ovapp_session(*app, false);
    if (!closed) return closed;
    finish_ovapp_close_and_refresh(app, app->session_id());
    if (current) {
        auto& shard = manager.instances.shard_for(app->app_id());
        std::shared_ptr<OvApp> removed;
        {
            std::unique_lock write(shard.mutex);
            auto it = shard.entries.find(app->app_id());
            if (it != shard.entries.end() && it->second == app) {
                removed = std::move(it->second);
                shard.entries.erase(it);
            }
        }
    }
    return closed;
}

std::expected<void, OvAppError> destroy_ovapp_instance_detached(OvApps& manager, const std::shared_ptr<OvApp>& app) {
    auto destroyed = destroy_ovapp_instance(manager, app);
    if (!destroyed) return std::unexpected(destroyed.error());
    return {};
}

void remove_instance(OvApps& manager, std::string_view app_id, bool keep_surface_windows) {
    if (auto entry = manager_lookup_app(manager.instances, app_id)) {
        (void)close_ovapp_session_detached(*entry->instance(), keep_surface_windows);
    }
    ovapp_stack_remove(manager, app_id);
    auto removed = remove_instance_entry(manager.instances, app_id);
    removed.reset();  // released with the shard let go
}

std::expected<void, OvAppError> clear_page_stack(OvApp& app) {
    app.lock_page_session()->page_stack.clear();
    return {};
}

void clear_open_placement(OvApp& app) { app.lock_instance_state()->role_lock.reset(); }

void purge_session_file_access(OvApp& app) {
    purge_file_grants(app.app_id(), app.session_id());
    remove_transient_file_grants(app.app_id(), app.session_id());
    const auto& dir = app.session_temp_dir();
    if (dir.empty()) return;
    (void)base::remove_tree_below(dir.parent_path(), dir);
}

void schedule_delayed_destroy(const std::shared_ptr<OvApps>& manager, std::string app_id) {
    auto& table = manager->delayed_destroys;
    const auto token = table.next_token.fetch_add(1);
    auto [cancel, cancelled] = messaging::oneshot<bool>();
    std::optional<DelayedDestroyTable::Entry> older;
    {
        std::lock_guard lock(table.mutex);
        auto& slot = table.entries[app_id];
        if (slot.token != 0) older.emplace(std::move(slot));
        slot = DelayedDestroyTable::Entry{token, std::move(cancel)};
    }
    older.reset();  // ends the older waiting task
    const std::chrono::milliseconds delay(table.delay_ms.load());
    detail::spawn_detached(shared_runtime(),
                           delayed_destroy_task(std::move(app_id), manager, token, std::move(cancelled), delay));
}

void remove_app_map_entry(OvApps& manager, std::string_view app_id) {
    std::optional<DelayedDestroyTable::Entry> entry;
    {
        auto& table = manager.delayed_destroys;
        std::lock_guard lock(table.mutex);
        auto found = table.entries.find(std::string(app_id));
        if (found == table.entries.end()) return;
        entry.emplace(std::move(found->second));
        table.entries.erase(found);
    }
}

bool delayed_destroy_pending(OvApps& manager, std::string_view app_id) {
    auto& table = manager.delayed_destroys;
    std::lock_guard lock(table.mutex);
    return table.entries.contains(std::string(app_id));
}

}  // namespace orvane::ovapp
