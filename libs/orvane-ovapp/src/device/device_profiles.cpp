// Device profiles and the switch between them, with the drain and restore of
// running mini-apps around a switch between the desktop and mobile classes.
#include "orvane/ovapp/device/device_profiles.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <mutex>

#include <fmt/format.h>

#include "orvane/messaging/channel.h"
#include "orvane/ovapp/appservice/executor.h"
#include "orvane/ovapp/appservice/worker_registry.h"
#include "orvane/ovapp/common/async_runtime.h"
#include "orvane/ovapp/session/ovapps.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/page/page_host.h"
#include "orvane/ovapp/core/page_instance.h"
#include "orvane/ovapp/core/page_lookup.h"
#include "orvane/ovapp/session/logic_restart.h"
#include "session/session_internal.h"
#include "device/process_state.h"
#include "common/blocking_pool.h"
#include "common/async_sleep.h"
#include "common/signal_wait.h"
#include "common/spawn.h"
#include "orvane/ovapp/common/first_of.h"

namespace orvane::ovapp {
namespace {

DeviceChangeWaits current_waits() {
    const detail::DeviceStateRef state;
    std::lock_guard lock(state->waits_mutex);
    return state->waits;
}

// The logic answers again, every page service of the rebuild exists and the
// live pages of the rebuild have loaded their documents again.
asio::awaitable<std::expected<void, OvAppError>> finish_restore(std::shared_ptr<OvApp> app, PageServiceRebuild rebuild,
                                                               std::chrono::milliseconds poll) {
    std::vector<std::shared_ptr<PageInstance>> pages;
    for (const auto& entry : rebuild) pages.push_back(entry.page);
    if (has_logic_entry(*app)) {
        auto probing = appservice::eval_in_logic(app, "return true;", false);
        auto probe = co_await std::move(probing);
        if (!probe) co_return std::unexpected(probe.error());
    }
    auto restarting = await_page_service_restarts(app, std::move(rebuild));
    if (auto restarted = co_await std::move(restarting); !restarted) co_return restarted;
    for (;;) {
        if (ovapp_session_terminated(*app)) co_return std::expected<void, OvAppError>();
        bool restored = true;
        for (const auto& page : pages) {
            if (!find_page_instance(*app, page->instance_id) || !page_webview_handle(*page) || page_is_departed(*page))
                continue;
            std::lock_guard lock(page->state_mutex);
            if (page->state.webview_failure) co_return std::unexpected(OvAppError::runtime(*page->state.webview_failure));
            if (page->state.document_load_state != DocumentLoadState::Loaded) restored = false;
        }
        if (restored) co_return std::expected<void, OvAppError>();
        co_await async_sleep(poll);
    }
}
constexpr std::string_view kDesktopGroup = "desktop";

std::unexpected<DeviceError> device_failure(DeviceError::Kind kind, std::string text) {
    return std::unexpected(DeviceError{kind, std::move(text)});
}

std::unexpected<DeviceError> unsupported() {
    return device_failure(DeviceError::Kind::Unsupported, std::string(kDeviceSwitchingUnsupported));
}

// The desktop host: no profiles.
class DesktopDeviceHost final : public DeviceHost {
public:
    std::expected<DeviceState, DeviceError> current_device() override {
        return unsupported();
    }
    std::expected<std::vector<DeviceState>, DeviceError> device_presets() override {
        return unsupported();
    }
    std::expected<DeviceState, DeviceError> apply_device(std::optional<std::string>, std::optional<bool>,
                                                         std::optional<DeviceAppearance>) override {
        return unsupported();
    }
};

std::shared_ptr<DeviceHost> device_host() {
    if (auto host = detail::DeviceStateRef()->installed.get(&detail::DeviceInstalled::device_host)) return host;
    return std::make_shared<DesktopDeviceHost>();
}

// One device change at a time; waiters are served in arrival order.
std::shared_ptr<detail::QueuedLock> device_change_lock() { return detail::DeviceStateRef()->change_lock; }

// Sets the device-change mark; clears it when asked, or when the change is
// abandoned.
class ChangeMark {
public:
    ChangeMark() { appservice::begin_runner_device_change(); }
    ChangeMark(const ChangeMark&) = delete;
    ChangeMark& operator=(const ChangeMark&) = delete;
    ~ChangeMark() { clear(); }
    void clear() {
        if (std::exchange(set_, false)) appservice::clear_runner_device_change();
    }

private:
    bool set_ = true;
};

// Runs a host operation on the blocking pool; an exception becomes its text.
template <class T>
asio::awaitable<std::expected<T, DeviceError>> off_runtime(std::function<std::expected<T, DeviceError>()> op) {
    std::move_only_function<std::expected<T, DeviceError>()> job = [op = std::move(op)]() -> std::expected<T, DeviceError> {
        try {
            return op();
        } catch (const std::exception& e) {
            return device_failure(DeviceError::Kind::HostFailed, e.what());
        } catch (...) {
            return device_failure(DeviceError::Kind::HostFailed, "unknown failure");
        }
    };
    auto running = detail::pooled<std::expected<T, DeviceError>>(std::move(job));
    if (!co_await std::move(running.ran))
        co_return device_failure(DeviceError::Kind::HostFailed, "device host task ended without an answer");
    co_return std::move(**running.result);
}

// Not a coroutine of its own: the host operation's wait is the caller's.
asio::awaitable<std::expected<DeviceState, DeviceError>> apply(std::optional<std::string> id,
                                                               std::optional<bool> landscape,
                                                               std::optional<DeviceAppearance> appearance) {
    auto host = device_host();
    std::function<std::expected<DeviceState, DeviceError>()> op = [host, id, landscape, appearance] {
        return host->apply_device(id, landscape, appearance);
    };
    // A throwing host operation reaches us as its text; name what failed.
    std::function<std::expected<DeviceState, DeviceError>()> guarded =
        [op = std::move(op)]() -> std::expected<DeviceState, DeviceError> {
        try {
            return op();
        } catch (const std::exception& e) {
            return device_failure(DeviceError::Kind::HostFailed, fmt::format("device controller failed: {}", e.what()));
        }
    };
    return off_runtime<DeviceState>(std::move(guarded));
}

// From the session table rather than the instance map (running_ovapps): the
// drain must also reach a live instance that has left the map, and skips
// every terminated one, even one still mapped.
std::vector<std::shared_ptr<OvApp>> live_session_instances() {
    std::vector<std::shared_ptr<OvApp>> running;
    auto manager = ovapps_manager();
    if (!manager) return running;
    std::lock_guard lock(manager->sessions.mutex);
    for (const auto& [id, app] : manager->sessions.sessions) {
        if (app && !app->terminated()) running.push_back(app);
    }
    return running;
}

using AppTask = std::function<asio::awaitable<std::optional<std::string>>(std::shared_ptr<OvApp>)>;

// Runs `task` for every app at once on the shared runtime; their error lines
// in the order of the list.
asio::awaitable<std::vector<std::string>> for_each_app(const std::vector<std::shared_ptr<OvApp>>& apps, AppTask task) {
    // Each task's line, and the signal that it is there (closed when the task
    // was dropped without an answer).
    struct Result {
        std::shared_ptr<std::optional<std::string>> line = std::make_shared<std::optional<std::string>>();
        messaging::OneshotReceiver<bool> told;
    };
    std::vector<Result> results(apps.size());
    for (std::size_t i = 0; i < apps.size(); ++i) {
        auto [sender, receiver] = messaging::oneshot<bool>();
        results[i].told = std::move(receiver);
        detail::spawn_with_result(shared_runtime(), task(apps[i]),
                                  [sender = std::move(sender), line = results[i].line, app_id = apps[i]->app_id()](
                                      std::exception_ptr failed, std::optional<std::string> result) mutable {
                                      if (failed) result = fmt::format("{}: task failed", app_id);
                                      *line = std::move(result);
                                      (void)sender.send(true);
                                  });
    }
    std::vector<std::string> errors;
    for (auto& result : results) {
        auto told = co_await detail::receive_signal(result.told);
        if (told && *result.line) errors.push_back(std::move(**result.line));
    }
    co_return errors;
}

std::string join_errors(const std::vector<std::string>& errors) { return fmt::format("{}", fmt::join(errors, "; ")); }

std::string app_line(const OvApp& app, const OvAppError& error) {
    return fmt::format("{}: {}", app.app_id(), to_string(error));
}

// The group of the profile the request names (the current one without an id).
asio::awaitable<std::expected<std::string, DeviceError>> resolve_target_group(std::shared_ptr<DeviceHost> host,
                                                                              const DeviceChangeRequest& request,
                                                                              const DeviceState& current) {
    if (!request.id) co_return current.group;
    std::function<std::expected<std::vector<DeviceState>, DeviceError>()> read_presets = [host] {
        return host->device_presets();
    };
    auto presets = co_await off_runtime<std::vector<DeviceState>>(std::move(read_presets));
    if (!presets) co_return std::unexpected(presets.error());
    for (const auto& preset : *presets) {
        if (preset.id == *request.id) co_return preset.group;
    }
    co_return device_failure(DeviceError::Kind::UnknownId, fmt::format("unknown device id: {}", *request.id));
}

// A change between the desktop and mobile classes: drain, apply (rolled back
// on failure), restore.
asio::awaitable<std::expected<DeviceState, DeviceError>> switch_device_class(DeviceChangeRequest request,
                                                                             DeviceState previous) {
    const AppTask drain = drain_logic_for_device_change;
    const AppTask restore = restore_pages_after_device_change;
    ChangeMark mark;
    const auto apps = live_session_instances();
    auto errors = co_await for_each_app(apps, drain);
    if (!errors.empty()) {
        mark.clear();
        auto restored = co_await for_each_app(apps, restore);
        errors.insert(errors.end(), restored.begin(), restored.end());
        co_return device_failure(DeviceError::Kind::SwitchFailed, join_errors(errors));
    }
    auto applied = co_await apply(request.id, request.landscape, request.appearance);
    if (!applied) {
        errors.push_back(to_string(applied.error()));
        auto rollback = co_await apply(previous.id, previous.landscape, previous.appearance);
        if (!rollback) errors.push_back(fmt::format("device rollback failed: {}", to_string(rollback.error())));
    }
    mark.clear();
    auto restored = co_await for_each_app(apps, restore);
    errors.insert(errors.end(), restored.begin(), restored.end());
    if (applied && errors.empty()) co_return applied;
    co_return device_failure(DeviceError::Kind::SwitchFailed, join_errors(errors));
}

}  // namespace

void install_device_host(std::shared_ptr<DeviceHost> host) {
    detail::DeviceStateRef()->installed.replace(&detail::DeviceInstalled::device_host, std::move(host));
}

std::expected<DeviceState, DeviceError> current_device() { return device_host()->current_device(); }

std::expected<std::vector<DeviceState>, DeviceError> device_presets() { return device_host()->device_presets(); }

bool device_change_in_progress() { return appservice::runner_device_change_in_progress(); }

asio::awaitable<std::expected<DeviceState, DeviceError>> change_device(DeviceChangeRequest request) {
    // Kept for the change: a change may outlast the MiniApps it began under.
    const auto lock = device_change_lock();
    auto acquiring = lock->acquire();
    auto held = co_await std::move(acquiring);
    auto host = device_host();

    std::function<std::expected<DeviceState, DeviceError>()> read_current = [host] { return host->current_device(); };
    auto current = co_await off_runtime<DeviceState>(std::move(read_current));
    if (!current) co_return std::unexpected(current.error());
    auto target_group = co_await resolve_target_group(host, request, *current);
    if (!target_group) co_return std::unexpected(target_group.error());

    if ((current->group == kDesktopGroup) == (*target_group == kDesktopGroup)) {
        auto applied = co_await apply(request.id, request.landscape, request.appearance);
        co_return applied;
    }
    auto switched = co_await switch_device_class(std::move(request), std::move(*current));
    co_return switched;
}

std::expected<DeviceState, DeviceError> change_device_and_wait(DeviceChangeRequest request) {
    std::promise<std::expected<DeviceState, DeviceError>> done;
    auto answer = done.get_future();
    detail::spawn_with_result(shared_runtime(), change_device(std::move(request)),
                   [&done](std::exception_ptr failed, std::expected<DeviceState, DeviceError> result) {
                       if (failed) {
                           std::string text = "unknown failure";
                           try {
                               std::rethrow_exception(failed);
                           } catch (const std::exception& e) {
                               text = e.what();
                           } catch (...) {
                           }
                           result = device_failure(DeviceError::Kind::TransitionFailed,
                                                   fmt::format("device transition failed: {}", text));
                       }
                       done.set_value(std::move(result));
                   });
    return answer.get();
}

asio::awaitable<std::optional<std::string>> drain_logic_for_device_change(std::shared_ptr<OvApp> app) {
    std::expected<std::shared_ptr<appservice::WorkerTermination>, OvAppError> requested =
        appservice::WorkerTermination::completed();
    {
        std::shared_ptr<AppOperationLock> operation;
        auto manager = ovapps_manager();
        if (manager) operation = per_app_lock(manager->app_locks, app->app_id());
        std::unique_lock held = operation ? std::unique_lock(*operation) : std::unique_lock<AppOperationLock>();
        // The pages' services go with the logic: their pending view calls end now.
        mark_all_pages_unloaded(*app);
        if (app->worker_pool()) requested = appservice::request_worker_termination(*app->worker_pool(), app);
        if (held.owns_lock()) held.unlock();
        operation.reset();
        if (manager) per_app_lock_remove(manager->app_locks, app->app_id());
    }
    if (!requested) co_return app_line(*app, requested.error());
    const auto waits = current_waits();
    const auto deadline = std::chrono::steady_clock::now() + waits.drain;
    while (app->worker_starts().get() != 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            co_return app_line(*app, OvAppError::runtime("timed out draining Logic for device change"));
        }
        co_await async_sleep(waits.poll);
    }
    co_return std::nullopt;
}

asio::awaitable<std::optional<std::string>> restore_pages_after_device_change(std::shared_ptr<OvApp> app) {
    if (ovapp_session_terminated(*app)) co_return std::nullopt;
    if (auto bound = ensure_logic_worker(app); !bound) co_return app_line(*app, bound.error());
    if (auto restarted = restart_logic(app); !restarted) co_return app_line(*app, restarted.error());
    auto rebuild = rebuild_page_services(app, true);
    if (!rebuild) co_return app_line(*app, rebuild.error());
    const auto waits = current_waits();
    std::optional<std::expected<void, OvAppError>> outcome;
    auto restoring = result_into(finish_restore(app, std::move(*rebuild), waits.poll), outcome);
    if (!co_await finishes_within(std::move(restoring), waits.restore)) {
        co_return app_line(*app, OvAppError::runtime("timed out restoring pages after device change"));
    }
    if (!*outcome) co_return app_line(*app, outcome->error());
    co_return std::nullopt;
}

void set_device_change_waits(DeviceChangeWaits waits) {
    const detail::DeviceStateRef state;
    std::lock_guard lock(state->waits_mutex);
    state->waits = waits;
}

}  // namespace orvane::ovapp
