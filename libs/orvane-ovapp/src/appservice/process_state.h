#pragma once
// The state behind the script-runtime host's free functions. MiniApps
// (mini_apps.h) holds it in an AppServicePart, which registers it; each free
// function reaches it through an AppServiceStateRef for as long as it uses it.
// While none is registered (command-line runs, tests that build no MiniApps)
// the layer uses its own.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "orvane/base/owner_registration.h"
#include "orvane/base/set_once_members.h"
#include "orvane/messaging/channel.h"
#include "orvane/ovapp/appservice/extension_registry.h"
#include "orvane/ovapp/appservice/logic_worker.h"
#include "orvane/ovapp/appservice/page_port.h"
#include "orvane/ovapp/appservice/plugin_loader.h"

namespace orvane::ovapp::detail {

// extension_registry.cpp: the extension registry, created by its first use.
struct ExtensionRegistry {
    std::mutex mutex;
    std::vector<appservice::ExtensionEntry> entries;
    bool created = false;  // guarded by `mutex`
};

// plugin_loader.cpp: one download in flight, its waiters' senders. Dropping an
// entry without publishing closes every waiter's channel.
struct PluginTracking {
    std::vector<messaging::OneshotSender<std::expected<void, appservice::PluginInstallError>>> waiters;
};
struct PluginTrackingTable {
    std::mutex mutex;
    std::unordered_map<std::string, PluginTracking> entries;
};

// executor.cpp: the script runtimes' executor threads still running. Each
// holds it while it runs, so that its end reaches no state.
struct RunningExecutors {
    std::mutex mutex;
    std::condition_variable ended;
    std::size_t count = 0;
    // Ends of the running apps under way: while one is, the executors run
    // none of the apps' logic but the removals.
    std::atomic<std::uint64_t> ending{0};
};

// plugin_loader.cpp: the product's plugin store, replaced by the next.
struct AppServiceInstalled : base::SetOnceMembers<AppServiceInstalled> {
    std::shared_ptr<appservice::PluginStore> plugin_store;
};

struct AppServiceState {
    ExtensionRegistry extensions;  // extension_registry.cpp
    std::shared_ptr<RunningExecutors> running_executors = std::make_shared<RunningExecutors>();
    // page_port.cpp
    std::mutex ports_mutex;
    std::map<std::string, std::weak_ptr<appservice::PagePort>, std::less<>> ports;
    // logic_worker.cpp
    std::mutex page_definition_mutex;
    std::vector<std::shared_ptr<const appservice::PageDefinitionHook>> page_definition_hooks;
    // plugin_loader.cpp
    AppServiceInstalled installed;
    PluginTrackingTable plugin_downloads;
    // worker_registry.cpp: whether a runner device change is in progress.
    std::mutex device_change_mutex;
    bool device_change_in_progress = false;
};

// The layer's state, registered while this lives.
class AppServicePart {
public:
    AppServicePart();
    ~AppServicePart();
    AppServicePart(const AppServicePart&) = delete;
    AppServicePart& operator=(const AppServicePart&) = delete;

    // Until run_logic_again, the logic the executors have queued or are yet
    // given is dropped, but for the removal of contexts and pages.
    void drop_queued_logic();
    void run_logic_again();

    // Waits until every executor thread (and its workers) has ended; false
    // when one is still running after `grace`.
    bool wait_for_executors(std::chrono::milliseconds grace);

private:
    AppServiceState state_;
};

// The registered state; it stays while this lives.
class AppServiceStateRef {
public:
    AppServiceStateRef();
    AppServiceStateRef(const AppServiceStateRef&) = delete;
    AppServiceStateRef& operator=(const AppServiceStateRef&) = delete;

    AppServiceState* operator->() const { return state_; }
    AppServiceState& operator*() const { return *state_; }

private:
    base::OwnerRegistration<AppServiceState>::Lease lease_;
    AppServiceState* state_;
};

}  // namespace orvane::ovapp::detail
