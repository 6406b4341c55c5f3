/*
 * Carries out the launch from the settings that the launch_config readers parse. apply_launch
 * fixes the home control app, records asides and main surfaces, then opens the initial surface or
 * the tray float, or just starts the home app's logic. The first failure is returned and ends the
 * run. What was recorded and the tasks waiting for the main window sit in one Recorded object
 * behind its mutex: when_main_window_shown adds tasks, and main_window_shown takes them out and
 * runs them.
 */
#include "host/launch.h"

#include <functional>
#include <mutex>
#include <utility>

#include <asio/post.hpp>

#include <fmt/format.h>

#include <ostrel/winsys/window_system.h>

#include "host/host_window.h"
#include "host/window_host.h"
#include "host/layout_pass.h"
#include "orvane/host/url_surfaces.h"
#include "orvane/host/shell_host.h"
#include "orvane/log/logging.h"
#include "orvane/ovapp/common/app_source.h"
#include "orvane/ovapp/common/async_runtime.h"
#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/open_requests.h"
#include "orvane/ovapp/session/session.h"
#include "orvane/ovapp/session/surface_state.h"
#include "orvane/shell/runtime/main_surface.h"
#include "orvane/windows/chrome/support.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;
using host::AppStartError;

// The mutex guards all three lists. Launch code writes them, while the getters and
// main_window_shown may come from other threads.
struct Recorded {
    std::mutex mutex;
    std::vector<chrome::HostSurfaceDeclaration> mains;
    std::vector<NativeAside> asides;
    std::vector<std::function<void()>> waiting_for_show;  // until the main window first shows
};
std::shared_ptr<Recorded> recorded() { return window_host()->own<Recorded>(); }

AppStartError error(AppStartError::Kind kind, std::string text) { return AppStartError::with_text(kind, std::move(text)); }

// The shell's home control slot: the chrome's events go to this app.
void set_home_control_app_id(const std::string& id) { chrome::set_home_control_app_id(id); }

// Starts the home mini-app's logic (onLaunch).
std::expected<void, AppStartError> start_home_ovapp() {
    if (auto started = host::start_home_ovapp_logic(); !started)
        return std::unexpected(
            AppStartError::runtime_error(host::HostServiceError::internal(std::move(started.error().text))));
    return {};
}

// Makes the app the home control mini-app and opens its session on `page`
// with `query`. Errors are the texts the launch wraps.
std::expected<void, std::string> open_home_control_ovapp(const std::string& app_id, const std::optional<std::string>& page,
                                                         const std::optional<nlohmann::json>& query) {
    // Set before the page is resolved or the app looked up, so it stays set when one of the later
    // steps fails.
    set_home_control_app_id(app_id);
    auto options = ovapp::resolve_configured_page(page, query);
    if (!options) return std::unexpected(std::move(options.error().message));
    // The app must be running already; nothing here starts it. Callers that need the home app's
    // logic first call start_home_ovapp before this.
    auto app = ovapp::lookup_ovapp(app_id);
    if (!app) return std::unexpected(fmt::format("ovapp '{}' is not running", app_id));
    if (auto opened = ovapp::open_ovapp_session(app, std::move(*options)); !opened)
        return std::unexpected(ovapp::to_string(opened.error()));
    return {};
}

std::optional<nlohmann::json> query_of(const chrome::HostSurfaceDeclaration& d) {
    return d.query ? std::optional<nlohmann::json>(*d.query) : std::nullopt;
}

// The home mini-app opened as a launch surface: its logic starts first, so
// that its onLaunch comes before the page's shown state.
std::expected<void, AppStartError> open_ovapp_main(const chrome::HostSurfaceDeclaration& d, const std::string& app_id,
                                                   const std::optional<std::string>& home_id) {
    if (!home_id) return std::unexpected(error(AppStartError::Kind::InvalidUi, "an ovapp main requires app.homeAppId"));
    // Only the home app itself is started ahead of its page. For another app the home logic starts
    // at the end, once that app's session is open, so a failed open leaves the home logic
    // unstarted.
    if (app_id == *home_id) {
        if (auto started = start_home_ovapp(); !started) return started;
    }
    if (auto opened = open_home_control_ovapp(app_id, d.page, query_of(d)); !opened) {
        // Most often the two files name different home apps: say which key differs.
        if (app_id == *home_id) return std::unexpected(error(AppStartError::Kind::OpenOvApp, opened.error()));
        return std::unexpected(error(
            AppStartError::Kind::OpenOvApp,
            fmt::format("ui.json surface '{}' shows content.appId '{}', but app.json homeAppId is '{}' and '{}' is not "
                        "running ({}); name the same app in both files",
                        d.id, app_id, *home_id, app_id, opened.error())));
    }
    if (app_id != *home_id) return start_home_ovapp();
    return {};
}

bool main_window_visible() {
    const auto main = main_window_handle();
    return main && ws::is_window_visible(to_hwnd(*main));
}

// Runs `task` once the main window shows (at once when it does already).
void when_main_window_shown(std::function<void()> task) {
    {
        // Visibility is tested and the task queued under one lock, the one main_window_shown
        // takes. A window that shows just after the test therefore finds the task in the list;
        // with the test outside the lock, the show could slip in between and the task would wait
        // on.
        const auto r = recorded();
        std::lock_guard lock(r->mutex);
        if (!main_window_visible()) {
            r->waiting_for_show.push_back(std::move(task));
            return;
        }
    }
    // Runs on the caller's thread with the lock released, so the task may itself use the recorded
    // state.
    task();
}

// A URL main: the home control mini-app shows the page in a browser tab of
// its own, presented as its main surface in the app's window. The app opens
// first (its logic, onLaunch and its window with the chrome); the tab is
// presented once that window shows.
std::expected<void, AppStartError> open_url_main(const chrome::HostSurfaceDeclaration& d, const std::string& url,
                                                 const std::optional<std::string>& home_id) {
    // apply_launch has set the home control id by now; the constant only stands in when none is
    // set.
    const auto owner = chrome::home_control_app_id().value_or(std::string(kHostSurfaceOwnerId));
    // With no home app there is no page to compete for the window, so the tab is presented at once
    // and a failure ends the launch. In the other branch the tab comes after the launch has
    // returned, and a failure can only be logged.
    if (!home_id) {
        if (auto failed = shell::runtime::present_browser_main(owner, d.id, url, {}))
            return std::unexpected(error(AppStartError::Kind::OpenBrowser, *failed));
        return {};
    }
    if (auto started = start_home_ovapp(); !started) return started;
    if (auto opened = open_home_control_ovapp(owner, std::nullopt, std::nullopt); !opened)
        return std::unexpected(error(AppStartError::Kind::OpenOvApp, opened.error()));
    // The app's page presents itself as the window's main when the window
    // shows, and would cover a tab presented before.
    when_main_window_shown([owner, surface_id = d.id, url] {
        // The waiting task may run on the window's thread, from main_window_shown, so it only
        // hands the presenting over to the shared runtime. Owner, id and URL are captured by value
        // because the declaration may be gone by then.
        asio::post(ovapp::shared_runtime(), [owner, surface_id, url] {
            if (auto failed = shell::runtime::present_browser_main(owner, surface_id, url, {}))
                log::warn(kWindowHostTarget, "URL main surface '{}' could not be shown: {}", surface_id, *failed);
        });
    });
    return {};
}

// Chooses the opener by the kind of content. A native "browser" is treated as a URL main on
// about:blank; a native "terminal" and any other capability end in an error.
std::expected<void, AppStartError> open_initial(const chrome::HostSurfaceDeclaration& d,
                                                const std::optional<std::string>& home_id) {
    if (const auto* ovapp = std::get_if<chrome::OvappContent>(&d.content)) return open_ovapp_main(d, ovapp->app_id, home_id);
    if (const auto* url = std::get_if<chrome::BrowserContent>(&d.content)) return open_url_main(d, url->initial_url, home_id);
    if (const auto* native = std::get_if<chrome::NativeContent>(&d.content)) {
        if (native->capability == "terminal")
            return std::unexpected(
                error(AppStartError::Kind::OpenTerminal, "declared terminal main requires the terminal-runtime feature"));
        if (native->capability == "browser") return open_url_main(d, "about:blank", home_id);
    }
    return std::unexpected(
        error(AppStartError::Kind::InvalidUi, "unsupported main surface content: " + chrome::debug_string(d.content)));
}

// A declaration as the window's surface graph holds it: its content (the
// page is the open's business, not the surface's) and its title.
ovapp::HostMainSurface host_main_of(const chrome::HostSurfaceDeclaration& d) {
    // The title starts as the surface id and is replaced in each branch below, so content of
    // another kind keeps the id as its title.
    ovapp::HostMainSurface main{d.id, {}, d.id};
    if (const auto* ovapp = std::get_if<chrome::OvappContent>(&d.content)) {
        main.content = ovapp::SurfaceContent::ovapp(ovapp->app_id);
        const auto app = ovapp::lookup_ovapp(ovapp->app_id);
        // An app that is not running has no display name to give, so its id serves as the title.
        main.title = app ? ovapp::ovapp_display_name(*app) : ovapp->app_id;
    } else if (const auto* url = std::get_if<chrome::BrowserContent>(&d.content)) {
        main.content = ovapp::SurfaceContent::browser(url->initial_url);
        main.title = url->initial_url;
    } else if (const auto* native = std::get_if<chrome::NativeContent>(&d.content)) {
        main.content = ovapp::SurfaceContent::declared(native->capability, native->instance_key);
        main.title = native->capability == "terminal" ? "Terminal"
                     : native->capability == "browser" ? "Browser"
                                                       : native->capability;
    }
    return main;
}

// The main surfaces as the home control mini-app declares them: they enter the
// window's surface graph, a declared main of an app in place of its own.
std::expected<void, AppStartError> declare_main_surfaces(const std::vector<chrome::HostSurfaceDeclaration>& list,
                                                         const std::string& home_control) {
    // Checks the whole list before anything is declared, so a bad entry leaves the surface graph
    // and the record as they were. Only app mains with a page or query are looked at, as only
    // those need the home app to resolve them.
    for (const auto& d : list) {
        const auto* ovapp = std::get_if<chrome::OvappContent>(&d.content);
        if (!ovapp || (!d.page && !d.query)) continue;
        if (ovapp->app_id != home_control)
            return std::unexpected(error(
                AppStartError::Kind::InvalidUi,
                fmt::format("ovapp main '{}' must match the ready home app '{}' before its page can be resolved", d.id,
                            home_control)));
        // The resolved page is thrown away: this only brings the error forward.
        // open_home_control_ovapp resolves it again for the surface that is really opened.
        if (auto page = ovapp::resolve_configured_page(d.page, query_of(d)); !page)
            return std::unexpected(error(AppStartError::Kind::InvalidUi, page.error().message));
    }
    if (auto checked = check_main_declarations(list); !checked) return checked;
    std::vector<ovapp::HostMainSurface> mains;
    for (const auto& d : list) mains.push_back(host_main_of(d));
    const auto home = ovapp::lookup_ovapp(home_control);
    if (auto declared = ovapp::declare_host_main_surfaces(home ? home->app_context() : nullptr, std::move(mains));
        !declared)
        return std::unexpected(error(AppStartError::Kind::InvalidUi, declared.error().message));
    // Recorded last, so declared_main_surfaces reports only a list that passed the checks and was
    // declared.
    const auto r = recorded();
    std::lock_guard lock(r->mutex);
    r->mains = list;
    return {};
}

}  // namespace

// The order matters: the home control id is set before anything is opened, as open_url_main reads
// it back, and the surfaces are declared before the first one opens. A failure returns at once
// without undoing earlier steps.
std::expected<void, AppStartError> apply_launch(const std::filesystem::path& asset_dir,
                                                const std::optional<std::string>& home_id) {
    auto section = read_launch_section(asset_dir, home_id);
    if (!section) return std::unexpected(section.error());

    std::string home_control;
    if (home_id) {
        home_control = *home_id;
    } else {
        home_control = std::string(kHostSurfaceOwnerId);
        ovapp::set_app_source_override(home_control);
    }
    set_home_control_app_id(home_control);
    // Asked only when there are asides or main surfaces to declare, since those need a running
    // owner. A ui.json with neither gets past this point without the app being looked up.
    auto require_ready = [&]() -> std::expected<void, AppStartError> {
        if (ovapp::lookup_ovapp(home_control)) return {};
        return std::unexpected(
            error(AppStartError::Kind::InvalidUi, fmt::format("home control ovapp is not ready: {}", home_control)));
    };

    auto asides = read_native_asides(asset_dir);
    if (!asides) return std::unexpected(asides.error());
    if (!asides->empty()) {
        if (auto ready = require_ready(); !ready) return ready;
        const auto r = recorded();
        std::lock_guard lock(r->mutex);
        r->asides = std::move(*asides);
    }
    if (!section->declarations.empty()) {
        if (auto ready = require_ready(); !ready) return ready;
        if (auto declared = declare_main_surfaces(section->declarations, home_control); !declared) return declared;
    }

    // read_launch_section sets initial_surface only to the id of a listed declaration, so when it
    // is set the launch ends in this loop. The tray float is reached when openOnLaunch is false,
    // or when ui.json can't be read and there is no home app.
    if (section->initial_surface) {
        for (const auto& d : section->declarations)
            if (d.id == *section->initial_surface) return open_initial(d, home_id);
    }

    auto tray = read_tray_float(asset_dir, home_id);
    if (!tray) return std::unexpected(tray.error());
    if (*tray) {
        const auto& t = **tray;
        // Recorded before the open, because a new host window takes its size from this setting.
        if (t.size) host::set_default_window_size(t.size->first, t.size->second);
        if (auto opened = open_home_control_ovapp(t.content.app_id, t.content.page, t.content.query); !opened)
            return std::unexpected(error(AppStartError::Kind::OpenOvApp, opened.error()));
        // The float's window starts out hidden. The hide is posted because the window belongs to
        // its own thread, and it is skipped while there is no main window.
        if (auto main = main_window_handle())
            post_window_task(*main, [w = to_hwnd(*main)] { ws::show_window(w, ws::SW_HIDE); });
        return {};
    }
    // Nothing to show: the home app's logic still runs, without a session being opened here.
    if (home_id) return start_home_ovapp();
    return {};
}

// Returns early unless tasks are waiting and this is the main window and visible, so it can be
// called after the show of any host window.
void main_window_shown(WindowHandle window) {
    std::vector<std::function<void()>> ready;
    {
        const auto r = recorded();
        std::lock_guard lock(r->mutex);
        if (r->waiting_for_show.empty() || main_window_handle() != window || !main_window_visible()) return;
        // Swapping in an empty list makes each task run once, however often the window is shown
        // again. They run below after the lock is released, so a task that calls
        // when_main_window_shown doesn't block on the mutex.
        ready = std::exchange(r->waiting_for_show, {});
    }
    for (auto& task : ready) task();
}

std::optional<std::string> home_control_app_id() { return chrome::home_control_app_id(); }

// Hands out a copy made under the lock, so the caller can keep it without holding the mutex. It is
// empty until declare_main_surfaces has succeeded.
std::vector<chrome::HostSurfaceDeclaration> declared_main_surfaces() {
    const auto r = recorded();
    std::lock_guard lock(r->mutex);
    return r->mains;
}

std::vector<NativeAside> declared_native_asides() {
    const auto r = recorded();
    std::lock_guard lock(r->mutex);
    return r->asides;
}

}  // namespace orvane::windows
