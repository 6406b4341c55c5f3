#pragma once
// ov.shell.openApp: the Control app shows another mini-app in the window.
//
// Threads: the worker thread of the calling context.
#include <vesk/context.h>
#include <vesk/value.h>

namespace orvane::logic::surface {

// The body past the Control app's route check.
vesk::Result<vesk::Value> shell_open_app_call(const vesk::CallInfo& call);

void register_open_app_operation();

}  // namespace orvane::logic::surface
