#include "launch.h"

#include <mutex>

#include <fmt/format.h>

#include <ostrel/winsys/window_system.h>

#include "host_window.h"
#include "orvane/base/json_text.h"
#include "orvane/host/url_surfaces.h"
#include "orvane/host/shell_host.h"
#include "orvane/ovapp/common/app_source.h"
#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/ovapp/core/open_requests.h"
#include "orvane/ovapp/session/session.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;
using host::AppStartError;

struct Recorded {
    std::mutex mutex;
    std::optional<std::string> home_control;
    std::vector<HostSurfaceDeclaration> mains;
    std::vector<NativeAside> asides;
};
Recorded& recorded() {
    static auto* r = new Recorded();
    return *r;
}

AppStartError error(AppStartError::Kind kind, std::string text) { return AppStartError::with_text(kind, std::move(text)); }

void set_home_control_app_id(const std::string& id) {
    std::lock_guard lock(recorded().mutex);
    recorded().home_control = id;
}

// Starts the home mini-app's logic (onLaunch).
std::expected<void, AppStartError> start_home_ovapp() {
    if (auto started = host::start_home_ovapp_logic(); !started)
        return std::unexpected(AppStartError::runtime_error(host::HostServiceError::internal(std::move(started.error()))));
    return {};
}

// Makes the app the home control mini-app and opens its session on `page`
// with `query`. Errors are the texts the launch wraps.
std::expected<void, std::string> open_home_control_ovapp(const std::string& app_id, const std::optional<std::string>& page,
                                                         const std::optional<nlohmann::json>& query) {
    set_home_control_app_id(app_id);
    auto options = ovapp::resolve_configured_page(page, query);
    if (!options) return std::unexpected(options.error());
    auto app = ovapp::lookup_ovapp(app_id);
    if (!app) return std::unexpected(fmt::format("ovapp '{}' is not running", app_id));
    if (auto opened = ovapp::open_ovapp_session(app, std::move(*options)); !opened)
        return std::unexpected(ovapp::to_string(opened.error()));
    return {};
}

// The home mini-app opened as a launch surface: its logic starts first, so
// that its onLaunch comes before the page's shown state.
std::expected<void, AppStartError> open_ovapp_main(const OvAppSurfaceContent& content,
                                                   const std::optional<std::string>& home_id) {
    if (!home_id) return std::unexpected(error(AppStartError::Kind::InvalidUi, "an ovapp main requires app.homeAppId"));
    if (content.app_id == *home_id) {
        if (auto started = start_home_ovapp(); !started) return started;
    }
    if (auto opened = open_home_control_ovapp(content.app_id, content.page, content.query); !opened)
        return std::unexpected(error(AppStartError::Kind::OpenOvApp, opened.error()));
    if (content.app_id != *home_id) return start_home_ovapp();
    return {};
}

// URL main surfaces need the shell's URL surface presentation, which this
// platform does not have yet.
std::expected<void, AppStartError> open_url_main(const std::string& url) {
    return std::unexpected(
        error(AppStartError::Kind::OpenBrowser, fmt::format("main URL surfaces are not supported on Linux: {}", url)));
}

std::expected<void, AppStartError> open_initial(const HostSurfaceDeclaration& d, const std::optional<std::string>& home_id) {
    if (const auto* ovapp = std::get_if<OvAppSurfaceContent>(&d.content)) return open_ovapp_main(*ovapp, home_id);
    if (const auto* url = std::get_if<UrlSurfaceContent>(&d.content)) return open_url_main(url->url);
    const auto& native = std::get<NativeSurfaceContent>(d.content);
    if (native.name == "terminal")
        return std::unexpected(
            error(AppStartError::Kind::OpenTerminal, "declared terminal main requires the terminal-runtime feature"));
    if (native.name == "browser") return open_url_main("about:blank");
    return std::unexpected(
        error(AppStartError::Kind::InvalidUi, "unsupported main surface content: " + debug_string(d.content)));
}

// The main surfaces as the home control mini-app declares them.
std::expected<void, AppStartError> declare_main_surfaces(const std::vector<HostSurfaceDeclaration>& list,
                                                         const std::string& home_control) {
    for (const auto& d : list) {
        const auto* ovapp = std::get_if<OvAppSurfaceContent>(&d.content);
        if (!ovapp || (!ovapp->page && !ovapp->query)) continue;
        if (ovapp->app_id != home_control)
            return std::unexpected(error(
                AppStartError::Kind::InvalidUi,
                fmt::format("ovapp main '{}' must match the ready home app '{}' before its page can be resolved", d.id,
                            home_control)));
        if (auto page = ovapp::resolve_configured_page(ovapp->page, ovapp->query); !page)
            return std::unexpected(error(AppStartError::Kind::InvalidUi, page.error()));
    }
    if (auto checked = check_main_declarations(list); !checked) return checked;
    std::lock_guard lock(recorded().mutex);
    recorded().mains = list;
    return {};
}

}  // namespace

std::string debug_string(const HostSurfaceContent& content) {
    auto optional_text = [](const std::optional<std::string>& t) {
        return t ? fmt::format("Some({})", json::debug_quote(*t)) : std::string("None");
    };
    if (const auto* o = std::get_if<OvAppSurfaceContent>(&content))
        return fmt::format("OvApp {{ app_id: {}, page: {}, query: {} }}", json::debug_quote(o->app_id),
                           optional_text(o->page), o->query ? fmt::format("Some({})", o->query->dump()) : "None");
    if (const auto* u = std::get_if<UrlSurfaceContent>(&content))
        return fmt::format("Url {{ url: {} }}", json::debug_quote(u->url));
    const auto& n = std::get<NativeSurfaceContent>(content);
    return fmt::format("Native {{ name: {}, instance_key: {} }}", json::debug_quote(n.name), optional_text(n.instance_key));
}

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
    auto require_ready = [&]() -> std::expected<void, AppStartError> {
        if (ovapp::lookup_ovapp(home_control)) return {};
        return std::unexpected(
            error(AppStartError::Kind::InvalidUi, fmt::format("home control ovapp is not ready: {}", home_control)));
    };

    auto asides = read_native_asides(asset_dir);
    if (!asides) return std::unexpected(asides.error());
    if (!asides->empty()) {
        if (auto ready = require_ready(); !ready) return ready;
        std::lock_guard lock(recorded().mutex);
        recorded().asides = std::move(*asides);
    }
    if (!section->declarations.empty()) {
        if (auto ready = require_ready(); !ready) return ready;
        if (auto declared = declare_main_surfaces(section->declarations, home_control); !declared) return declared;
    }

    if (section->initial_surface) {
        for (const auto& d : section->declarations)
            if (d.id == *section->initial_surface) return open_initial(d, home_id);
    }

    auto tray = read_tray_float(asset_dir, home_id);
    if (!tray) return std::unexpected(tray.error());
    if (*tray) {
        const auto& t = **tray;
        if (t.size) host::set_default_window_size(t.size->first, t.size->second);
        if (auto opened = open_home_control_ovapp(t.content.app_id, t.content.page, t.content.query); !opened)
            return std::unexpected(error(AppStartError::Kind::OpenOvApp, opened.error()));
        if (auto main = main_window_handle())
            post_window_task(*main, [w = to_hwnd(*main)] { ws::show_window(w, ws::SW_HIDE); });
        return {};
    }
    if (home_id) return start_home_ovapp();
    return {};
}

std::optional<std::string> home_control_app_id() {
    std::lock_guard lock(recorded().mutex);
    return recorded().home_control;
}

std::vector<HostSurfaceDeclaration> declared_main_surfaces() {
    std::lock_guard lock(recorded().mutex);
    return recorded().mains;
}

std::vector<NativeAside> declared_native_asides() {
    std::lock_guard lock(recorded().mutex);
    return recorded().asides;
}

}  // namespace orvane::windows
