#pragma once
// ov.shell.openDeclared and ov.surface.openDeclared: the caller opens or
// shows a surface the host declared. A native declaration opened with a key
// gets its own instance "native:{name}:{n}", found again by (name, key) while
// it stays in the window; the shell variant may also choose the role and an
// aside's edge.
//
// Threads: the worker thread of the calling context.
#include <vesk/context.h>
#include <vesk/value.h>

namespace orvane::logic::surface {

// The bodies (the shell variant past the Control app's route check).
vesk::Result<vesk::Value> shell_open_declared_call(const vesk::CallInfo& call);
vesk::Result<vesk::Value> surface_open_declared_call(const vesk::CallInfo& call);

void register_open_declared_operations();

}  // namespace orvane::logic::surface
