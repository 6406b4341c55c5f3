#pragma once
// The close of a URL-surface handle (the plain object ov.surface.openUrl
// gives for a browser tab): its close callbacks, the browser's tab-closed
// event that ends it at most once, and its `activate`.
//
// Threads: the worker thread of the handle's context.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <vesk/context.h>
#include <vesk/value.h>

#include "orvane/logic/api_error.h"

namespace orvane::logic::surface {

// The event the in-app browser sends with {id, reason} when a tab closes.
inline constexpr std::string_view kBrowserTabClosedEvent = "__orvaneBrowserTabClosed";

// Object.is of the two values.
vesk::Result<bool> same_script_value(const vesk::Context& context, const vesk::Value& a, const vesk::Value& b);

// With a surface id, drops its `__ovSurfaces` entry when that entry is this
// very handle. Then, unless the handle's "alive" is already not true: "alive"
// and "visible" become false and each of `callbacks` (a script array, read
// as it is now) is called in order with {reason} and no `this`; what a
// callback throws is ignored.
vesk::Result<void> finish_url_surface_close(const vesk::Context& context, const vesk::Value& handle,
                                            const vesk::Value& callbacks, std::optional<std::string_view> surface_id,
                                            std::string_view reason);

// Subscribes `handle` to the tab-closed event of `surface_id`: an event of
// another id is ignored; a missing or non-text reason counts as "user"; once
// the close finished, the subscription is released. The registry entry the
// close drops is `registry_key`'s when given, else the surface id's. Gives the
// subscription id.
vesk::Result<std::uint64_t> watch_url_surface_close(const vesk::Context& context, const vesk::Value& handle,
                                                    const vesk::Value& callbacks, std::string surface_id,
                                                    std::optional<std::string> registry_key = std::nullopt);

// The handle's `activate`: calls its "show" on it and gives a promise that
// settles as that result does; a failure to read or call "show" rejects.
vesk::Value new_url_surface_activate(const vesk::Context& context);

}  // namespace orvane::logic::surface
