#pragma once
// Who calls from a logic context: the mini-app bound to it, for host APIs
// that decide by the caller's app id.
//
// Threads: on the context's worker thread.
#include <cstdint>
#include <optional>
#include <string>

#include <vesk/context.h>
#include <vesk/value.h>

namespace orvane::ovapp::appservice {

struct ScriptCaller {
    std::string app_id;
    std::uint64_t session_id = 0;
};

// None when the context belongs to no mini-app (it has no runtime context);
// the lookup's error (ovapp_from_js_context) when its binding is no longer
// active or its mini-app is gone; else the app id and session id.
vesk::Result<std::optional<ScriptCaller>> script_caller(const vesk::Context& context);

}  // namespace orvane::ovapp::appservice
