#pragma once
// What the runtime's sources share and nobody else uses.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/base/platform_error.h"
#include "orvane/shell/runtime/services.h"

namespace orvane::shell::runtime::detail {

// The sidebar order slot, changed under its lock by `update`; gives the result.
std::vector<std::string> remember_order(const std::function<void(std::vector<std::string>&)>& update);
void store_last_tab_strip(std::vector<std::pair<std::string, bool>> strip);
void store_header_logo_path(std::optional<std::string> path);
// Stores `key` as the last header overflow; true when it differs from the stored one.
bool header_overflow_changed(const std::string& key);

// Runs the task on a named thread the host's stop joins, or on the installed
// maintenance spawner (tests); false when the thread could not start.
bool spawn_named_maintenance(std::string name, std::function<void()> task);
// Closes what provided a removed surface: its browser tab, its native
// surface, and the mini-app it showed unless that is the owner.
void close_surface_providers(std::string_view owner, std::string_view surface_id,
                             const std::optional<windows::chrome::HostSurfaceContent>& content);

// The owner graph's current main surface, if it has one.
std::optional<std::string> graph_main_surface(std::string_view owner);

// Whether the Pins hold the mini-app; unreadable Pins count as not pinned.
bool ovapp_pinned(std::string_view app_id);

// is_home_ovapp, or the running app's record says it is the configured home app.
bool is_home_app(std::string_view app_id);
// The tab in the browser's full tab list (standalone tabs included), or none.
std::optional<BrowserTabChromeEntry> listed_browser_tab(std::string_view tab_id);

// The display title of a browser tab: its title, else its URL's host, else "New Tab".
std::string browser_tab_display_title(const BrowserTabChromeEntry& tab);
// The web-view tag of a browser tab's page.
std::string tab_webtag(const BrowserTabChromeEntry& tab);

// Holds a completion until it is called; released with it still inside, it
// reports the callback as dropped.
struct CompletionHolder {
    PlatformCompletion callback;
    CompletionHolder() = default;
    explicit CompletionHolder(PlatformCompletion c) : callback(std::move(c)) {}
    CompletionHolder(const CompletionHolder&) = delete;
    CompletionHolder& operator=(const CompletionHolder&) = delete;
    ~CompletionHolder() {
        if (callback) callback(std::unexpected(platform::PlatformError::callback_dropped()));
    }
    // Calls the completion once; later calls do nothing. Takers may race.
    void complete(std::expected<void, platform::PlatformError> result) {
        PlatformCompletion c;
        {
            std::lock_guard lock(mutex);
            c = std::exchange(callback, nullptr);
        }
        if (c) c(std::move(result));
    }
    std::mutex mutex;
};

}  // namespace orvane::shell::runtime::detail
