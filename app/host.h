#pragma once
// ostrel::Host: the desktop host as one object. Its members are built in the
// order they need each other and destroyed in reverse once it goes, so the
// end of a run is its destructors: nothing keeps a list of what to stop.
//
// Threads: the main thread builds, starts, runs and destroys it.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "orvane/app_context/context_owner.h"
#include "orvane/control_runtime/control_server.h"
#include "orvane/base/thread_set.h"
#include "orvane/browser/browser.h"
#include "orvane/browser_shell/browser_shell_state.h"
#include "orvane/host/framework.h"
#include "orvane/host/host_errors.h"
#include "orvane/logic/script_api.h"
#include "orvane/messaging/blocking_pool.h"
#include "orvane/ovapp/mini_apps.h"
#include "orvane/platform/platform_services.h"
#include "orvane/service/host_services.h"
#include "orvane/settings/settings_store.h"
#include "orvane/shell/runtime/shell_runtime_state.h"
#include "orvane/shell/shell_runtime.h"
#include "orvane/transfer/transfers.h"
#include "orvane/webview/webview_host.h"
#include "orvane/windows/app_start.h"
#include "orvane/windows/windows_contract.h"
#include "ostrel/agent/agent_bridge.h"
#include "ostrel/cloud/cloud_client.h"
#include "ostrel/pal/child_watcher.h"
#include "ostrel/tv/bridge/tv_bridge.h"
#include "vesk/engine.h"

namespace ostrel {

// Flushes the logs and standard streams and ends the process without running
// the static destructors.
[[noreturn]] void end_process_now(int code);

class Host {
public:
    // How long work still running at the end gets to return.
    static constexpr std::chrono::seconds kStopGrace{5};

    // Builds everything below the window host; nothing is shown yet.
    Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;
    ~Host();

    // Starts the window host: the first surface opens. On failure what the
    // start made is taken down with the host.
    std::expected<void, orvane::host::AppStartError> start(const orvane::windows::WindowsAppOptions& options);

    // Runs the message loop until the last window closes; its exit code.
    int run();

private:
    // Ends the process when a stop outlasted its grace (see host.cpp).
    class Teardown {
    public:
        void set_code(int code) { code_ = code; }
        // `what` names the stop in the last log line, should it outlast its grace.
        void note(bool stopped, std::string_view what) {
            if (!stopped) stuck_.append(stuck_.empty() ? "" : ", ").append(what);
        }
        void settle();

    private:
        int code_ = 1;
        std::string stuck_;
    };

    // A member that runs one start when built and one stop when destroyed.
    class Stage {
    public:
        using Start = void (*)();
        using Stop = std::move_only_function<void(Teardown&)>;
        Stage(Teardown& teardown, Start start, Stop stop) : teardown_(teardown), stop_(std::move(stop)) {
            if (start) start();
        }
        Stage(const Stage&) = delete;
        Stage& operator=(const Stage&) = delete;
        ~Stage() { stop_(teardown_); }

    private:
        Teardown& teardown_;
        Stop stop_;
    };

    static void stop_shared_runtime(Teardown& teardown);
    static void settle_after_control_server(Teardown& teardown);
    static void start_product();
    static void stop_product(Teardown& teardown);
    static void stop_windows_app(Teardown& teardown);

    // Declared in the order they are built; each is destroyed before those above it.
    Teardown teardown_;
    // Last to go: the stops above it may still hand it a child.
    pal::ChildWatcher child_watcher_;
    // Every later member and its tasks may read the host configuration.
    orvane::app_context::AppContext app_context_;
    // The window host backend and the registries it shares with the shell and
    // the surface layer: every later member, window thread and worker reaches them.
    orvane::windows::WindowsContract windows_contract_;
    // The platform's slots, banners, notifications and dialogs: every later
    // member, its threads and its tasks may reach them.
    orvane::platform::PlatformServices platform_services_;
    // The settings cache and write lock: every later member and its tasks may
    // read or change the settings.
    orvane::settings::SettingsStore settings_store_;
    // The running downloads and their stores: every later member and the tasks
    // that run downloads may reach them.
    orvane::transfer::Transfers transfers_;
    // Every runtime and worker, and the executor installed into it, goes
    // before it.
    vesk::Engine engine_;
    // The web views and their registries: the pages, tabs and the window host
    // built after it use them, and the window host's stop ends the UI thread
    // that reads them before they go.
    orvane::webview::WebViewHost webview_host_;
    // The mini-app runtime's slots and tables: every later member and the tasks
    // of the shared runtime and the blocking pool may read them.
    orvane::ovapp::MiniApps mini_apps_;
    // Every later member and its tasks may read the services' slots and queues.
    orvane::service::HostServices host_services_;
    // Every later member and its tasks may read the tab table and the browser's
    // slots; tab web views go with the window host, long before it.
    orvane::browser::Browser browser_;
    // The internal pages' feeds, store locks and history worker: the pages,
    // the window host and their tasks record visits and read the feeds, and its
    // end writes the visits still queued.
    orvane::browser_shell::BrowserShellState browser_shell_state_;
    // The shell runtime's tasks on the shared runtime and the blocking pool
    // read its slots until those have stopped.
    orvane::shell::runtime::ShellRuntimeState shell_runtime_state_;
    // The script workers, pooled jobs and tasks of the runtime read the script
    // API's operations, slots and tables until those have stopped.
    orvane::logic::ScriptApi script_api_;
    // The bootstrap's declarations and the framework's queues and tables: the
    // window host, the deferred jobs on the shared runtime and the page loads
    // read them until those have stopped.
    orvane::host::Framework framework_;
    // The window host: its registries and records are read by the window
    // threads and by the tasks of the runtime and the pool below until those
    // have stopped; what it holds of the bootstrap goes before the slots above.
    orvane::windows::WindowsApp windows_app_;
    // The running mini-apps end once the window host, the shared runtime and
    // the blocking pool below have stopped, while the window host's records,
    // the framework and the script API that their pages and logic workers
    // reach on the way out still stand.
    Stage mini_apps_end_{teardown_, nullptr, [this](Teardown& teardown) {
                             webview_host_.drop_sessions();
                             teardown.note(mini_apps_.end_running_apps(kStopGrace), "the running mini-apps");
                             teardown.settle();
                         }};
    // The runtime's tasks post to it.
    orvane::messaging::BlockingPool blocking_pool_;
    // Its queued jobs are dropped; one that outlasts the grace ends the process
    // before the pool would be destroyed under it.
    Stage blocking_pool_stop_{teardown_, nullptr, [this](Teardown& teardown) {
                                  teardown.note(blocking_pool_.stop(kStopGrace), "the blocking pool");
                                  teardown.settle();
                              }};
    // Its set is stopped by background_threads_stop_, before the shared runtime;
    // it is destroyed once that runtime has stopped, but before the blocking
    // pool stops: a pool job that asks for the set after that gets the closed
    // one, which starts nothing.
    orvane::base::BackgroundThreads background_threads_;
    // Its tasks wait for some background threads (a transfer, a file dialog),
    // which start no more once those are stopped.
    Stage shared_runtime_{teardown_, nullptr, &stop_shared_runtime};
    Stage background_threads_stop_{teardown_, nullptr, [this](Teardown& teardown) {
                                       teardown.note(background_threads_.threads().stop(kStopGrace),
                                                     "the background threads");
                                       teardown.settle();
                                   }};
    // Settles once the control server below has ended.
    Stage control_server_settle_{teardown_, nullptr, &settle_after_control_server};
    // Its end removes the endpoint file, which must not outlive the host: later
    // runs would find a dead name.
    orvane::control_runtime::ControlServer control_server_;
    // Its end kills the process groups of agent sessions still running; their
    // tasks on the shared runtime end after it.
    ostrel::agent::AgentBridge agent_bridge_;
    // The product installs the cloud runtime into it and stops the runtime's work.
    ostrel::cloud::CloudClient cloud_client_;
    // The product installs the TV bridge's services into it.
    ostrel::tv::bridge::TvBridge tv_bridge_;
    // The bootstrap installs the loaded shell state into it; the window host's
    // shell host is released with it, once the window host has stopped.
    orvane::shell::ActiveShell active_shell_;
    // The cloud client's sign-ins and calls settle while the blocking pool they
    // wait on and the script runtimes they answer still run.
    Stage product_{teardown_, &start_product, &stop_product};
    // Started by start(); stopped also after a failed start.
    Stage windows_app_stop_{teardown_, nullptr, &stop_windows_app};
};

}  // namespace ostrel
