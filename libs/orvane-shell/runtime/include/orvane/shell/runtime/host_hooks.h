#pragma once
// Handlers the shell runtime answers for the framework's hooks: UI-update
// requests (coalesced: an app id is queued once and one task drains the
// queue) and opening URLs in an in-app browser tab.
//
// Threads: the handlers run on their caller's thread; the tasks they start
// run on the shared asynchronous runtime.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "orvane/ovapp/page/host_surfaces.h"

namespace orvane::shell::runtime {

// ---- UI-update requests

// Queues the app id (once) and starts the UI-update task when none runs.
void handle_ui_update_request(std::string_view app_id);
// Where the UI-update task is started; the shared runtime by default (null
// restores it).
void install_ui_update_spawner(std::function<void(std::function<void()>)> spawn);

// The layout synchronisation of the app, then of the shell owner and the
// mini-app it shows in its main surface, each once.
void sync_shell_layout_for(std::string_view app_id);

// ---- opening URLs

// The open-URL request: target 0 external, 1 self, 2 new browser tab, 3 aside.
struct OpenUrlHookRequest {
    std::string app_id;
    std::string url;
    bool synchronous = false;
    std::uint8_t target = 0;
};

struct OpenUrlAnswer {
    enum class Kind : std::uint8_t { NotHandled, Handled, HandledInBackground, Failed };
    Kind kind = Kind::NotHandled;
    std::string tab_id;  // Handled
    std::string error;   // Failed: the Platform error's message
    friend bool operator==(const OpenUrlAnswer&, const OpenUrlAnswer&) = default;
};

// Whether a tab may show the URL: http and https, and the browser's own
// "orvane:" pages (which open only through its authority check). Anything
// else is left to the system opener and its allow-list.
bool opens_in_browser_tab(std::string_view url);

OpenUrlAnswer handle_open_url(const OpenUrlHookRequest& request);
// The background open of an asynchronous request.
void in_app_open_url_task(std::string owner_app_id, std::string url, bool present, bool aside);

// The shell as the mini-app pages' URL handler: a new-window request opens a
// new browser tab, any other goes where its target says (external: the system
// opener).
ovapp::UrlHandler shell_url_handler();

}  // namespace orvane::shell::runtime
