#pragma once
// The surfaces the host declares at start-up, as ov.shell.openDeclared and
// ov.surface.openDeclared open them, and the window host's presenter of
// native surface content.
//
// Threads: any; each slot's lock is held only to copy it.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "orvane/base/platform_error.h"

namespace orvane::logic {

// One declared surface: role 0 main, 1 aside, 2 float; edge 0 left, 1 right,
// 2 top, 3 bottom, 4 none; content "ovapp" (app id), "native" (name) or "url".
struct HostSurfaceDeclaration {
    std::string id;
    std::uint8_t role = 1;
    std::uint8_t edge = 4;
    std::string content_kind;
    std::string app_id;
    std::string native_name;
};

// The declarations: the installed configuration's side panels (a terminal
// panel is native content "terminal"), unless a list was handed in.
std::vector<HostSurfaceDeclaration> host_surface_declarations();
// Replaces the configuration's list (none: read the configuration again).
void use_host_surface_declarations(std::optional<std::vector<HostSurfaceDeclaration>> declarations);

// A native surface the window host is asked to show.
struct NativeSurfaceRequest {
    std::string surface_id;
    std::string native_name;
    std::optional<std::string> key;
    std::uint8_t role = 1;
    std::uint8_t edge = 4;
    std::string title;
};
using NativeSurfacePresenter =
    std::function<std::expected<void, platform::PlatformError>(const NativeSurfaceRequest& request)>;
// Null: none, and native surfaces are refused as unsupported on this host.
void install_native_surface_presenter(NativeSurfacePresenter presenter);

}  // namespace orvane::logic
