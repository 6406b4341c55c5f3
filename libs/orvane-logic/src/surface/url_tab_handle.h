#pragma once
// The handle ov.surface.openUrl gives for an in-app browser tab: a plain
// object with `alive`, `visible`, `close`, `activate` and `onClose`. It ends
// once, when its own close succeeds ("programmatic") or when the browser
// reports the tab closed (the event's reason, else "user").
//
// Threads: the worker thread of the handle's context; the browser's close is
// asked on the blocking pool.
#include <optional>
#include <string>

#include <vesk/context.h>
#include <vesk/value.h>

namespace orvane::logic::surface {

// The handle of tab `tab_id`; with a key, its close drops the key's
// `__ovSurfaces` entry when that entry is this handle.
vesk::Result<vesk::Value> make_url_tab_handle(const vesk::Context& context, std::string tab_id,
                                              std::optional<std::string> key);

}  // namespace orvane::logic::surface
