#pragma once
// OvApps: the process-wide mini-app manager's state (the running instances,
// their locks, the app navigation stack, the close bookkeeping), one held by
// the registered MiniApps (mini_apps.h). init_ovapps (manager/manager.h) builds and installs it; the
// session layer and everything above reach it through ovapps_manager().
//
// Threads: every call from any thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "orvane/messaging/channel.h"
#include "orvane/ovapp/appservice/service_message.h"
#include "orvane/ovapp/common/error.h"
#include "orvane/ovapp/common/platform_handle.h"
#include "orvane/ovapp/common/shutdown_gate.h"
#include "orvane/ovapp/core/channel_switches.h"
#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/page/page_session_hooks.h"
#include "orvane/ovapp/session/instance_close.h"

namespace orvane::ovapp {

// The app navigation stack holds at most this many apps.
inline constexpr std::size_t kAppStackCapacity = 5;

// The app ids in the order apps were navigated to (top = last).
struct AppNavigationStack {
    std::mutex mutex;
    std::vector<std::string> app_ids;
};

// Closed apps whose instance is removed after a delay: app id -> the token of
// the schedule and the cancel handle of its waiting task (dropping the handle
// ends the task without a removal). Tokens come from `next_token` and are
// never reused. `delay_ms` is read when a schedule starts (tests shorten it).
struct DelayedDestroyTable {
    struct Entry {
        std::uint64_t token = 0;
        messaging::OneshotSender<bool> cancel;
    };
    std::mutex mutex;
    std::unordered_map<std::string, Entry> entries;
    std::atomic<std::uint64_t> next_token{1};
    std::atomic<std::chrono::milliseconds::rep> delay_ms{kDelayedDestroyDelay.count()};
};

// Waiters for the close of an instance: app id -> (ticket, completion).
struct CloseWaiters {
    std::mutex mutex;
    std::map<std::string, std::pair<std::uint64_t, messaging::OneshotSender<appservice::RemovalDone>>> waiters;
    std::atomic<std::uint64_t> next_ticket{1};
};

// The manager. One per process, shared; the MiniApps holds one
// reference and the last reference destroys everything it holds.
class OvApps {
public:
    OvApps(std::shared_ptr<const PlatformHandle> platform, std::shared_ptr<const WorkerPoolHandle> worker_pool);
    OvApps(const OvApps&) = delete;
    OvApps& operator=(const OvApps&) = delete;

    const std::shared_ptr<const PlatformHandle> platform;
    const std::shared_ptr<const WorkerPoolHandle> worker_pool;
    InstanceMap instances;  // app id -> the running instance (at most one)
    AppLockMap app_locks;   // app id -> the app's operation lock
    ShardedMap<std::pair<std::uint64_t, std::uint64_t>> app_words;  // reserved, created empty
    AppNavigationStack app_stack;
    const std::shared_ptr<ShutdownGate> gate;
    CloseWaiters close_waiters;
    DelayedDestroyTable delayed_destroys;  // closed apps waiting to be removed (instance_close.h)
    SessionTable sessions;  // the instances this manager created, by session id
    ChannelSwitchTable channel_switches;  // app id -> the channel switch in progress
};

// Installs `manager` in the MiniApps unless it holds one, fills the page
// layer's session hooks (with `revoke_document`, the page bridge's
// bridge::revoke_page_document) and publishes its instance map
// (publish_instance_map); whether it did.
bool install_ovapps_manager(std::shared_ptr<OvApps> manager, PageDocumentRevoker revoke_document);

// A new reference to the manager; null before init_ovapps installed it. Never
// blocks.
std::shared_ptr<OvApps> ovapps_manager();

// ---- the app navigation stack -------------------------------------------

// Removes every occurrence of the app.
void ovapp_stack_remove(OvApps& manager, std::string_view app_id);
// Pushes the app on top; when the stack holds 5 apps already, logs "OvApp
// navigation stack is full (capacity: 5). Cannot push app: {id}" (warn) and
// fails with Runtime "OvApp stack is full (capacity: 5)".
std::expected<void, OvAppError> ovapp_stack_push(OvApps& manager, std::string_view app_id);
// The app on top, or none.
std::optional<std::string> ovapp_stack_top(OvApps& manager);

// ---- process-wide state the start-up reads ------------------------------

// The development-bundle hook: called with an app id before an app that is
// not running starts. The first installation wins; a second is ignored.
void install_dev_bundle_hook(std::function<void(const std::string& app_id)> hook);
// Calls the hook for the app when one is installed and no instance runs
// under the id.
void prepare_app_start(std::string_view app_id);

}  // namespace orvane::ovapp
