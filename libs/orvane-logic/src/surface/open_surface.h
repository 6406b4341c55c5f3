#pragma once
// Opening surfaces from scripts: the surface core that turns a surface
// description into an open surface of the calling mini-app with its linked
// handles, and `ov.surface.openPage`, which opens one of the app's own pages
// as a float or window surface.
//
// Threads: the worker thread of the context; the surface layer is asked on
// the blocking pool, never on the worker.
#include <expected>
#include <string>

#include <asio/awaitable.hpp>
#include <vesk/context.h>
#include <vesk/value.h>

#include "orvane/logic/api_error.h"

namespace orvane::logic::surface {

// Opens the surface `options` describe under a fresh "surface-" id and
// resolves with the opener's handle. A failure after the surface opened
// closes it with "failed" (E_INTERNAL {code: "failed"}). When the surface
// layer answers with another (reused) id, the close waiter and the handles
// follow that id.
asio::awaitable<std::expected<vesk::Value, ApiError>> open_surface_from_options(vesk::Context context,
                                                                                vesk::Value options);

// Settles `capability` with what `task` gives (a value or the error); nothing
// when the context went meanwhile.
asio::awaitable<void> settle_opened(vesk::PromiseCapability capability,
                                    asio::awaitable<std::expected<vesk::Value, ApiError>> task);

// A promise that `task` settles (see settle_opened).
vesk::Result<vesk::Value> settle_with(const vesk::Context& context,
                                      asio::awaitable<std::expected<vesk::Value, ApiError>> task);

// A surface opener's call: its first argument converted to text, its options
// an object or nullish (else the binding's TypeError, thrown); `body` runs as
// a task of the worker and settles the promise returned.
using SurfaceCallBody = asio::awaitable<std::expected<vesk::Value, ApiError>> (*)(vesk::Context, std::string,
                                                                                  vesk::Value);
vesk::Result<vesk::Value> run_surface_call(const vesk::CallInfo& call, SurfaceCallBody body);

// Sets `size` on `target` when a size is given.
vesk::Result<void> set_surface_size_option(const vesk::Value& target, const vesk::Value& size);

// "surface-" and the 32 lower-case hex digits of a fresh version-4 UUID.
std::string new_surface_id();

// ov.surface.openPage and the members that hand out surface handles.
void register_surface_open_operations();

}  // namespace orvane::logic::surface
