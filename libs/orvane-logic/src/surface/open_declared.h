#pragma once
// ov.shell.openDeclared and ov.surface.openDeclared: the caller opens or
// shows a surface the host declared. A native declaration opened with a key
// gets its own instance "native:{name}:{n}", found again by (name, key) while
// it stays in the window; the shell variant may also choose the role and an
// aside's edge.
//
// A declaration whose content is a mini-app first makes that app available,
// then asks the window host to present the surface and waits (250 rounds of
// 20 ms) for the app to be presented: its app record answers then, else the
// declared record.
//
// Threads: the worker thread of the calling context.
#include <chrono>
#include <expected>
#include <functional>

#include <asio/awaitable.hpp>
#include <vesk/context.h>
#include <vesk/value.h>

#include "orvane/base/platform_error.h"
#include "orvane/logic/declared_surfaces.h"

namespace orvane::logic::surface {

// One round of the wait for a mini-app's presentation; null: the worker's timer.
using RoundWait = std::function<asio::awaitable<void>(std::chrono::milliseconds)>;
void use_presentation_round_wait(RoundWait wait);

// The installed presenter's answer for `request`: NotSupported "managed
// surfaces are not supported on this Linux host" without one, Platform
// "managed surface provider completion dropped" when it dropped the request.
asio::awaitable<std::expected<void, platform::PlatformError>> present_declared_surface(DeclaredSurfaceRequest request);

// The bodies (the shell variant past the Control app's route check).
vesk::Result<vesk::Value> shell_open_declared_call(const vesk::CallInfo& call);
vesk::Result<vesk::Value> surface_open_declared_call(const vesk::CallInfo& call);

void register_open_declared_operations();

}  // namespace orvane::logic::surface
