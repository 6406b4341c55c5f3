#pragma once
// The surfaces the host declares at start-up, as ov.shell.openDeclared and
// ov.surface.openDeclared open them; the window host's presenters of native
// and of declared surface content; and its mover of a live mini-app between
// the window's main area and an aside (ov.shell.openApp).
//
// Threads: any; each slot's lock is held only to copy it, and a handler is
// called after it is released.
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

// A declared surface (mini-app or URL content) the window host is asked to
// open and show; role and edge are words ("main", "aside", "float"; "left",
// ...) when the caller chose them.
struct DeclaredSurfaceRequest {
    std::string surface_id;
    std::optional<std::string> role;
    std::optional<std::string> edge;
};
using SurfaceShown = std::function<void(std::expected<void, platform::PlatformError>)>;
// Calls `done` once, from any thread; a presenter that drops it uncalled
// fails the open (a refusal is an answer). Null: none, and such surfaces are refused as
// unsupported on this host.
using DeclaredSurfacePresenter = std::function<void(const DeclaredSurfaceRequest& request, SurfaceShown done)>;
void install_declared_surface_presenter(DeclaredSurfacePresenter presenter);
// Hands `request` to the installed presenter; `done` gets its answer once,
// or NotSupported at once when none is installed.
void request_declared_surface(const DeclaredSurfaceRequest& request, SurfaceShown done);

// Moves the live mini-app `app_id` into the main area (`to_main`) or out of
// it into an aside at `edge` (empty: the shell's choice); `done` gets
// whether the shell moved it, once, from any thread (dropped: false).
using OpenAppMover = std::function<void(std::string app_id, bool to_main, std::string edge, std::function<void(bool)> done)>;
// Null: none, and a live app is not moved.
void install_open_app_mover(OpenAppMover mover);

}  // namespace orvane::logic
