// The host methods of the browser's internal pages and the shell's set-up.
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "orvane/base/thread_set.h"
#include "orvane/browser/browser_downloads.h"
#include "orvane/browser/tab_hooks.h"
#include "orvane/browser_shell/bookmark_import.h"
#include "orvane/browser_shell/browser_shell.h"
#include "orvane/browser_shell/closed_tabs.h"
#include "orvane/browser_shell/downloads_page.h"
#include "orvane/browser_shell/history.h"
#include "orvane/browser_shell/privacy.h"
#include "orvane/log/logging.h"
#include "orvane/messaging/async_receive.h"
#include "orvane/messaging/blocking_pool.h"
#include "orvane/ovapp/bridge/bridge_routes.h"
#include "orvane/ovapp/bridge/host_queue_stream.h"
#include "orvane/ovapp/common/async_runtime.h"
#include "orvane/ovapp/instance/instance_helpers.h"
#include "bookmark_input.h"

namespace orvane::browser_shell {
namespace {

using ovapp::BridgeRouteAudience;
using ovapp::HostRouteMode;

constexpr std::string_view kLogTarget = "orvane_browser_shell";

using CallCommand = CommandResult (*)(const CommandContext&, const CommandInput&, CancelSignal);
using WatchCommand = WatchReceiver (*)(const CommandContext&, const CommandInput&, CancelSignal);

// How a call's work is run: most block briefly on a store and share the
// blocking pool; a dialog stays open as long as the user likes, and an open
// waits for an opener that itself runs on the pool, so those get a thread of
// their own rather than holding a pool thread.
enum class Runs : std::uint8_t { Pool, OwnThread };

// One row of the route table. Exactly one of call and watch must be set: registration looks at
// watch first and otherwise hands call on unchecked. runs matters for calls only; a watch's first
// step goes to the pool.
struct RouteEntry {
    std::string_view namespace_name;
    std::string_view method;
    BridgeRouteAudience audience;
    CallCommand call = nullptr;
    WatchCommand watch = nullptr;
    Runs runs = Runs::Pool;
};

// Gives browser_app_info the signature the table needs; the context, parameters and cancel signal
// are unused.
CommandResult app_info_command(const CommandContext&, const CommandInput&, CancelSignal) {
    return browser_app_info();
}

// Short names to keep the table readable. The wider audience is given to the two "shell" pin
// routes only.
constexpr auto B = BridgeRouteAudience::BrowserControlOnly;
constexpr auto C = BridgeRouteAudience::ControlAppOrBrowserOnly;

// Registered in this order; the table is the pages' contract.
const RouteEntry kRoutes[] = {
    {"downloads", "list", B, list_downloads_command},
    {"downloads", "clearCompleted", B, clear_completed_downloads_command},
    {"downloads", "remove", B, remove_download_command},
    {"downloads", "cancel", B, cancel_download_command},
    {"downloads", "pause", B, pause_download_command},
    {"downloads", "retry", B, retry_download_command},
    {"downloads", "resume", B, resume_download_command},
    {"downloads", "open", B, open_download_command, nullptr, Runs::OwnThread},
    {"downloads", "reveal", B, reveal_download_command},
    {"downloads", "watch", B, nullptr, watch_downloads},
    {"bookmarks", "list", B, list_bookmarks},
    {"bookmarks", "add", B, add_bookmark_command},
    {"bookmarks", "remove", B, remove_bookmark_command},
    {"bookmarks", "toggle", B, toggle_bookmark_command},
    {"bookmarks", "getStatus", B, bookmark_status_command},
    {"bookmarks", "rename", B, rename_bookmark_command},
    {"bookmarks", "move", B, move_bookmark_command},
    {"bookmarks", "reorder", B, reorder_bookmarks_command},
    {"bookmarks", "setPinned", B, set_pinned_command},
    {"bookmarks", "createGroup", B, create_group_command},
    {"bookmarks", "renameGroup", B, rename_group_command},
    {"bookmarks", "deleteGroup", B, delete_group_command},
    {"bookmarks", "reorderGroups", B, reorder_groups_command},
    {"bookmarks", "importHtml", B, import_bookmarks_html, nullptr, Runs::OwnThread},
    {"bookmarks", "exportHtml", B, export_bookmarks_html},
    {"bookmarks", "watch", B, nullptr, watch_bookmarks},
    {"tabs", "recentlyClosed", B, recently_closed_command},
    {"tabs", "reopen", B, reopen_command},
    {"shell", "pins", C, shell_pins_command},
    {"shell", "reorderPins", C, reorder_pins_command},
    {"history", "list", B, list_history},
    {"history", "remove", B, remove_history_entry},
    {"history", "clear", B, clear_history_command},
    {"history", "watch", B, nullptr, watch_history},
    {"privacy", "getUsage", B, privacy_usage_command},
    {"privacy", "clearCache", B, clear_cache_command},
    {"privacy", "clearAllSiteData", B, clear_all_site_data_command},
    {"privacy", "clearBrowsingData", B, clear_browsing_data_command},
    {"privacy", "clearSiteData", B, clear_site_data_command},
    {"privacy", "getSiteDataContext", B, site_data_context_command},
    {"app", "getInfo", B, app_info_command},
    {"downloads", "getSettings", B, download_settings_command},
    {"downloads", "chooseDirectory", B, choose_download_directory_command, nullptr, Runs::OwnThread},
    {"downloads", "resetDirectory", B, reset_download_directory_command},
};

// The context of one call: the host's data directory, the shared runtime, and
// the calling instance's current page as the owner of its dialogs.
std::optional<CommandContext> command_context(const ovapp::bridge::HostCall& call) {
    // Without a data directory there is no context, and both method classes then answer with
    // no_data_dir() before any work is queued.
    auto dir = bookmarks_data_dir();
    if (!dir) return std::nullopt;
    CommandContext context{std::move(*dir), ovapp::shared_runtime()};
    // A call without an app leaves the page key at its default.
    if (call.app) context.page_key = ovapp::current_page_key(*call.app);
    return context;
}

OvAppError no_data_dir() { return OvAppError::runtime("browser shell requires an initialized host runtime"); }

// One call's work, run once on the thread that takes it.
struct CallJob {
    // A plain function pointer from the static table, so it stays valid for as long as the job may
    // wait.
    CallCommand command;
    CommandContext context;
    std::optional<std::string> params;
    ovapp::bridge::CancelReceiver cancel;
    ovapp::HostCallDone done;

    // Meant for a single run: cancel is moved into the command, so a second run would pass on a
    // moved-from signal. Each path through here calls done exactly once, with either the error or
    // the response.
    void operator()() {
        auto result = command(context, params, std::move(cancel));
        if (!result) return done(std::unexpected(std::move(result.error())));
        done(ovapp::HostResponse(std::move(*result)));
    }
};

// A route that gives one answer. One object is made per route and serves all its calls, so it
// holds nothing but the route's settings; what belongs to a single call lives in its CallJob.
class ShellCallMethod final : public ovapp::HostMethod {
public:
    ShellCallMethod(CallCommand command, Runs runs) : command_(command), runs_(runs) {}
    void call(ovapp::bridge::HostCall call, std::optional<std::string> params, ovapp::bridge::CancelReceiver cancel,
              ovapp::HostCallDone done) override {
        // Built on the caller's thread, because the job keeps the context and not the HostCall it
        // is read from.
        auto context = command_context(call);
        if (!context) return done(std::unexpected(no_data_dir()));
        // Shared, not moved into the thread's closure: when the thread can't be started, the job
        // must still be here to answer through its done.
        auto job = std::make_shared<CallJob>(
            CallJob{command_, std::move(*context), std::move(params), std::move(cancel), std::move(done)});
        // For example "bookmarks.list" is posted and this returns at once, while "downloads.open"
        // goes on to the thread start below.
        if (runs_ == Runs::Pool) return messaging::post_blocking([job] { (*job)(); });
        // The call still gets its one answer.
        if (auto started = base::background_threads().start({"shell-call"}, [job] { (*job)(); }); !started)
            job->done(std::unexpected(OvAppError::runtime("failed to start the call: " + started.error().message)));
    }

private:
    CallCommand command_;
    Runs runs_;
};

// Moves a watch's messages into the bridge's stream until either side ends.
asio::awaitable<void> pump_watch(WatchReceiver messages, ovapp::HostQueueSender sender) {
    // Both parameters are taken by value so that they live in the coroutine's frame: the lambda
    // that spawns this returns long before the loop ends, and a reference into it would dangle.
    for (;;) {
        // Three outcomes: an empty result means the channel ended, a held error is the watch's
        // last word, and a held value is one message.
        auto next = co_await messaging::async_receive(messages, asio::use_awaitable);
        if (!next) co_return;  // the watch ended; the stream ends with the sender
        if (!*next) {
            // The error is passed on as an item before the stream ends, so the page can tell a
            // failure from a plain end.
            sender.send(std::move(next->error()));
            co_return;
        }
        sender.send(ovapp::HostStreamItem{false, std::move(**next)});
    }
}

// A route that answers once with a stream and then keeps feeding it. The command supplies a
// receiver of messages, and pump_watch carries them from there to the bridge.
class ShellWatchMethod final : public ovapp::HostMethod {
public:
    explicit ShellWatchMethod(WatchCommand command) : command_(command) {}
    void call(ovapp::bridge::HostCall call, std::optional<std::string> params, ovapp::bridge::CancelReceiver cancel,
              ovapp::HostCallDone done) override {
        // As with calls, the context is taken here, before the work leaves this thread, and a
        // missing data directory is answered straight away.
        auto context = command_context(call);
        if (!context) return done(std::unexpected(no_data_dir()));
        // The watches' first reads hit their stores: off the bridge's thread.
        messaging::post_blocking([command = command_, context = std::move(*context), params = std::move(params),
                                  cancel = std::move(cancel), done = std::move(done)]() mutable {
            // A stream in two halves: the sender goes to the pump and the response to the caller.
            auto boxed = ovapp::box_host_stream();
            // cancel goes to the command alone. The pump doesn't see it and stops when the
            // command's channel ends.
            auto messages = command(context, params, std::move(cancel));
            // Detached, since the pump owns its receiver and sender and nobody waits for it. It
            // runs on the shared runtime, so the pool thread is free again once done has been
            // called.
            asio::co_spawn(context.executor, pump_watch(std::move(messages), std::move(boxed.sender)), asio::detached);
            done(std::move(boxed.response));
        });
    }

private:
    WatchCommand command_;
};

}  // namespace

// Later calls do nothing, and one made while the first is still running waits for it to finish.
void register_browser_shell_host_methods() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (const auto& route : kRoutes) {
            std::shared_ptr<ovapp::HostMethod> method;
            // The class and the HostRouteMode below hang on the same test and must agree.
            // "history.watch" becomes a ShellWatchMethod registered as Stream, "history.list" a
            // ShellCallMethod registered as Call.
            if (route.watch) {
                method = std::make_shared<ShellWatchMethod>(route.watch);
            } else {
                method = std::make_shared<ShellCallMethod>(route.call, route.runs);
            }
            ovapp::register_host_method(std::string(route.namespace_name), std::string(route.method),
                                        route.watch ? HostRouteMode::Stream : HostRouteMode::Call, route.audience,
                                        std::move(method));
        }
    });
}

// Runs once. A hook that can't be set is only logged: the others are still tried and the caller
// isn't told.
void install_browser_shell_hooks() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Retries of browser downloads and their owners' page paths go back to the browser core.
        if (!browser::register_browser_download_hooks())
            log::warn(kLogTarget, "browser download hooks were already registered");
        if (!browser::set_load_finished_history_hook(record_history_visit))
            log::warn(kLogTarget, "the history visit hook was already set");
        if (!browser::set_history_hook(update_history_title))
            log::warn(kLogTarget, "the history title hook was already set");
    });
}

// The whole set-up, run once. The two steps inside have once flags of their own, so calling either
// of them earlier is harmless and nesting them here can't deadlock.
void complete_browser_shell_setup() {
    static std::once_flag once;
    std::call_once(once, [] {
        register_browser_shell_host_methods();
        install_browser_shell_hooks();
        // Comes last, when the routes and hooks are already in place.
        detail::load_bookmarks_at_start();
    });
}

}  // namespace orvane::browser_shell
