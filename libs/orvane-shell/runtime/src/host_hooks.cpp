/*
 * Turns host requests into shell work: layout updates gathered in a shared queue, and URL openings
 * that become browser tabs of the shell owner. An update request adds its app id to the pending
 * list and starts a drain task if none is running; the drain lays out the listed apps together
 * with the shell owner and the main app. URL requests are checked for target, owner and scheme,
 * then opened directly or in a task. Tasks go through the installed spawner, or to the shared
 * runtime when there is none.
 */
#include "orvane/shell/runtime/host_hooks.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <expected>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <asio/post.hpp>

#include "orvane/log/logging.h"
#include "orvane/ovapp/common/async_runtime.h"
#include "orvane/ovapp/page/host_surfaces.h"
#include "orvane/shell/runtime/browser_tabs.h"
#include "orvane/shell/runtime/layout.h"
#include "orvane/shell/runtime/services.h"
#include "orvane/base/text.h"
#include "orvane/shell/runtime/state.h"
#include "orvane/windows/chrome/support.h"
#include "state_slots.h"

namespace orvane::shell::runtime {
namespace {

void spawn_task(std::function<void()> task) {
    std::function<void(std::function<void()>)> spawner;
    {
        const detail::StateRef ref;
        std::lock_guard lock(ref->ui_queue.spawner_mutex);
        spawner = ref->ui_queue.spawner;
    }
    // The copied spawner is called after the lock is released, so one that runs its task on the
    // spot cannot block on `spawner_mutex` if that task spawns another.
    if (spawner) return spawner(std::move(task));
    asio::post(ovapp::shared_runtime(), std::move(task));
}

void push_unique(std::vector<std::string>& list, std::string id) {
    if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(std::move(id));
}

// The queued ids, then the shell owner and the app shown in its main, each once.
std::vector<std::string> affected_layout_apps(std::vector<std::string> ids) {
    if (auto owner = windows::chrome::home_control_app_id()) push_unique(ids, *owner);
    if (auto main = shell_services()->ovapps->current_main_ovapp_id()) push_unique(ids, *main);
    return ids;
}

void ui_update_task() {
    const detail::StateRef ref;
    auto& q = ref->ui_queue;
    while (true) {
        std::vector<std::string> taken;
        {
            std::lock_guard lock(q.mutex);
            // The swap empties the queue in one step under the lock, so the slow layout work below
            // runs without it and new requests can queue up meanwhile.
            taken.swap(q.pending);
        }
        if (!taken.empty()) {
            for (const auto& app : affected_layout_apps(std::move(taken))) sync_shell_layout(app);
            continue;
        }
        // The flag is cleared before the queue is looked at again. In the opposite order, a
        // request landing between the two steps would find the flag still set, spawn nothing and
        // be left waiting.
        q.running.store(false, std::memory_order_release);
        {
            std::lock_guard lock(q.mutex);
            if (q.pending.empty()) return;
        }
        // A request arrived between the take and the clear: drain it here
        // unless another task already took over.
        if (q.running.exchange(true)) return;
    }
}

std::string lower_scheme(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos) return {};
    std::string scheme(url.substr(0, colon));
    for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme;
}

bool is_internal_page(std::string_view url) { return lower_scheme(url) == "orvane"; }

// Opens the URL in a tab for the owner: the browser's own pages only through
// its authority check.
std::expected<std::string, ShellError> open_tab_for(const RunningOvapp& owner, std::string_view url, bool aside) {
    auto services = shell_services();
    if (is_internal_page(url)) return services->browser->open_browser_url_in_tab(url, std::nullopt);
    if (aside) return services->browser->open_owned_standalone_browser_tab(url, owner.app_id, owner.session_id);
    return services->browser->open_owned_browser_tab(url, owner.app_id, owner.session_id);
}

void after_open(std::string_view owner, std::string_view tab, bool present) {
    if (present)
        activate_browser_tab(owner, tab, false);
    else
        shell_services()->windows->relayout_app_surface(owner);
}

}  // namespace

void handle_ui_update_request(std::string_view app_id) {
    const detail::StateRef ref;
    auto& q = ref->ui_queue;
    {
        std::lock_guard lock(q.mutex);
        // The id is queued before the flag is tested, so a drain that is just finishing either
        // sees it or leaves the flag clear for this call to start a new one.
        push_unique(q.pending, std::string(app_id));
    }
    if (!q.running.exchange(true)) spawn_task(ui_update_task);
}

void sync_shell_layout_for(std::string_view app_id) {
    for (const auto& app : affected_layout_apps({std::string(app_id)})) sync_shell_layout(app);
}

void install_ui_update_spawner(std::function<void(std::function<void()>)> spawn) {
    const detail::StateRef ref;
    std::lock_guard lock(ref->ui_queue.spawner_mutex);
    ref->ui_queue.spawner = std::move(spawn);
}

bool opens_in_browser_tab(std::string_view url) {
    const auto scheme = lower_scheme(url);
    return scheme == "http" || scheme == "https" || scheme == "orvane";
}

OpenUrlAnswer handle_open_url(const OpenUrlHookRequest& request) {
    auto owner = windows::chrome::home_control_app_id();
    // Target 0 and a missing shell owner get the same default answer as an unsupported scheme,
    // before anything is opened.
    if (request.target == 0 || !owner) return {};
    // Other schemes go to the system opener, whose allow-list decides.
    if (!opens_in_browser_tab(request.url)) return {};
    // When the browser app itself asks, the tab is brought forward only if some tab is presented
    // already; requests from other apps bring it forward regardless.
    const bool present = request.app_id != kBrowserAppId || presented_browser_tab_id().has_value();
    const bool aside = request.target == 3;
    if (!request.synchronous) {
        // The task owns copies of the strings, because `request` is a reference that may be gone
        // by the time it runs.
        spawn_task([owner = *owner, url = request.url, present, aside] {
            in_app_open_url_task(owner, url, present, aside);
        });
        return {OpenUrlAnswer::Kind::HandledInBackground, {}, {}};
    }
    auto running = shell_services()->ovapps->find_running_ovapp(*owner);
    if (!running) return {OpenUrlAnswer::Kind::Failed, {}, "shell owner app is not active: " + *owner};
    auto tab = open_tab_for(*running, request.url, aside);
    if (!tab)
        return {OpenUrlAnswer::Kind::Failed, {},
                "failed to open browser tab for " + base::redact_url_credentials(request.url) + ": " + to_string(tab.error())};
    after_open(*owner, *tab, present);
    return {OpenUrlAnswer::Kind::Handled, *tab, {}};
}

void in_app_open_url_task(std::string owner_app_id, std::string url, bool present, bool aside) {
    // The owner is looked up again, since it may have stopped between the request and this task.
    // Nobody waits for an answer here, so a failure ends in the log.
    auto running = shell_services()->ovapps->find_running_ovapp(owner_app_id);
    if (!running) {
        log::warn(kRuntimeLogTarget, "no shell owner app for in-app open-url of {}", base::redact_url_credentials(url));
        return;
    }
    auto tab = open_tab_for(*running, url, aside);
    if (!tab) {
        log::error(kRuntimeLogTarget, "failed to open browser tab for {}: {}", base::redact_url_credentials(url), to_string(tab.error()));
        return;
    }
    after_open(owner_app_id, *tab, present);
}

ovapp::UrlHandler shell_url_handler() {
    return [](const ovapp::OpenUrlRequest& request) {
        // A page's new-window request asks for a new tab; openUrl brings its own target.
        auto answer = handle_open_url({request.app_id, request.url, request.wait_for_tab && !request.new_window,
                                       static_cast<std::uint8_t>(request.new_window ? 2 : request.target)});
        // A background opening counts as handled but carries no tab id, while a failure counts as
        // handled and carries its error text.
        ovapp::UrlHandling handling(answer.kind != OpenUrlAnswer::Kind::NotHandled);
        if (answer.kind == OpenUrlAnswer::Kind::Handled && !answer.tab_id.empty()) handling.tab_id = answer.tab_id;
        if (answer.kind == OpenUrlAnswer::Kind::Failed) handling.failure = answer.error;
        return handling;
    };
}

}  // namespace orvane::shell::runtime
