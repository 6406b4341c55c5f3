// The shell's questions to the host configuration, the shell state and host services.
#include "shell/shell_services_host.h"

#include "host/launch.h"
#include "orvane/app_context/app_context.h"
#include "orvane/ovapp/common/platform_handle.h"
#include "orvane/service/native_runtime.h"
#include "orvane/shell/shell_runtime.h"
#include "chrome_ui/window_appearance.h"

namespace orvane::windows {
namespace {

// The declared aside's edge byte (0 leading, 1 top, 2 trailing, 3 bottom) as
// the shell numbers edges (0 left, 1 right, 2 top, 3 bottom).
std::uint8_t shell_edge(std::uint8_t declared) {
    switch (declared) {
        case 0: return 0;
        case 1: return 2;
        case 2: return 1;
        default: return 3;
    }
}

SurfaceTarget native_target(const NativeAside& aside) {
    SurfaceTarget target;
    target.kind = SurfaceTarget::Kind::Native;
    target.id = aside.id;
    target.title = aside.name;
    target.edge = shell_edge(aside.edge);
    return target;
}

}  // namespace

std::string HostShellState::assets_dir() {
    // The start configuration the bootstrap installed; before it, the platform
    // handle the mini-app manager's start published with the same folder.
    if (const auto runtime = service::native_runtime()) return (*runtime)->assets_dir.string();
    if (const auto platform = ovapp::current_platform()) return platform->assets_dir.string();
    return {};
}

bool HostShellState::bookmarks_enabled() {
    // Without a configuration the bookmark commands stay offered.
    const auto* config = app_context::installed_app_config();
    return !config || config->browser.bookmarks;
}

bool HostShellState::platform_installed() { return ovapp::current_platform() != nullptr; }

std::optional<SurfaceTarget> HostShellState::declared_surface(std::string_view id) {
    for (const auto& aside : declared_native_asides())
        if (aside.id == id) return native_target(aside);
    // A declared panel that shows a mini-app.
    const auto* config = app_context::installed_app_config();
    if (!config || !config->panels) return std::nullopt;
    for (const auto& item : config->panels->items) {
        if (item.id != id || item.content.kind != app_context::PanelContentKind::Ovapp || item.content.app_id.empty())
            continue;
        SurfaceTarget target;
        target.kind = SurfaceTarget::Kind::DeclaredOvapp;
        target.id = item.id;
        target.title = item.label;
        target.app_id = item.content.app_id;
        target.page_path = item.content.path.value_or("");
        target.page_name = item.content.page;
        if (item.content.query) target.query = item.content.query->dump();
        target.edge = static_cast<std::uint8_t>(item.position);
        return target;
    }
    return std::nullopt;
}

std::vector<SurfaceTarget> HostShellState::declared_terminal_panels() {
    std::vector<SurfaceTarget> out;
    for (const auto& aside : declared_native_asides()) out.push_back(native_target(aside));
    return out;
}

bool HostShellState::terminal_capability() {
    const auto* config = app_context::installed_app_config();
    return config && config->capabilities && config->capabilities->terminal;
}

std::uint8_t HostShellState::current_host_appearance() { return host_appearance_preference(); }

std::expected<void, shell::ShellError> HostShellState::mutate_pins(const shell::ShellPinTarget& target,
                                                                     bool pinned) {
    auto changed = shell::mutate_pins(target, pinned);
    if (!changed) return std::unexpected(changed.error());
    return {};
}

}  // namespace orvane::windows
