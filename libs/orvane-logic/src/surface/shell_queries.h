#pragma once
// The least forms of the members that hand out surface handles outside the
// page surfaces: ov.shell.getApp and ov.shell.getDeclared (records of
// presented mini-apps and of the caller's declared surfaces, kept per context
// so that asking again gives the same object) and ov.surface.openUrl (a URL
// surface docked as an aside, or the URL handed to the browser).
//
// Threads: the worker thread of the context.

#include <vesk/context.h>
#include <vesk/value.h>

namespace orvane::logic::surface {

// The bodies behind the Control app's route check.
vesk::Result<vesk::Value> shell_get_app(const vesk::CallInfo& call);
vesk::Result<vesk::Value> shell_get_declared(const vesk::CallInfo& call);
// ov.shell.openBuiltin past its route check: "downloads" (trimmed) opens the
// in-app browser's downloads page when the host has the browser capability
// and a handler that opens it; resolves with a record labelled "builtin", "main".
vesk::Result<vesk::Value> shell_open_builtin(const vesk::CallInfo& call);

void register_shell_query_operations();

}  // namespace orvane::logic::surface
