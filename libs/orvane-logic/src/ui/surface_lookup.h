#pragma once
// `ov.surface.getByKey(key)`: the live surface handle the logic's surface
// openers registered under a key, pruning dead entries on the way.
//
// Threads: the worker thread of the calling context.
namespace orvane::logic::ui {

void register_surface_lookup_operations();

}  // namespace orvane::logic::ui
