#pragma once
// The host operations behind the members of `ov`.
//
// install_ov_api puts every member of the API on `ov` in every logic context;
// what a member does is registered here, by the subsystem that implements it,
// under the member's path relative to `ov` ("getAppInfo", "host.cache.size",
// "fs.write") or, for methods of the script classes, "<Class>.<method>"
// ("JSVideoContext.play"). A member whose operation is not registered (yet) is
// still installed with its name and `length`; calling it throws business
// error 6000 (E_NOT_SUPPORTED) "<path> is not available in this build". A
// member guarded by a logic route (authorization/logic_route.h) checks its
// caller first: a refused caller gets the route's error 3000 either way.
//
// Threads: register before logic contexts start; operations run on the
// worker thread of the calling context.
#include <functional>
#include <string_view>

#include <vesk/context.h>
#include <vesk/value.h>

namespace orvane::logic {

using OvOperation = std::function<vesk::Result<vesk::Value>(const vesk::CallInfo&)>;

// Registers (or replaces) the operation of `path`; an empty function removes it.
void register_ov_operation(std::string_view path, OvOperation operation);

// A script function for the member at `path`, named `name`: the registered
// operation, or the "not supported" one.
vesk::Value new_ov_member_function(const vesk::Context& context, std::string_view path, std::string_view name,
                                   int length);
vesk::HostFunction ov_member_operation(std::string_view path);

// Keeps the operations registered now as the ones the members defined in
// `context` run (install_ov_api does this first; a later registration
// reaches the context at its next installation).
void pin_ov_operations(const vesk::Context& context);

// target[name] = the member at `path`, as `target.set(name,
// new_ov_member_function(...))` does, except that the script function is
// made only when a script first reads it (one shared function per path for
// the process). It runs the operation pinned in the context (pinned now when
// none is).
vesk::Result<void> define_ov_member(const vesk::Context& context, const vesk::Value& target, std::string_view path,
                                    std::string_view name, int length);

// The shared function of the member at `path` that define_ov_member defines,
// made at its first request; null where that member is made per context
// instead (the name or length differ from the path's first, or the process
// has no more shared functions).
const vesk::LazyFunction* shared_ov_member(std::string_view path, std::string_view name, int length);

// define_ov_member with the member's shared function found beforehand (null:
// a function of the context's own), for an installer that pinned the
// operations itself.
vesk::Result<void> define_ov_member(const vesk::Context& context, const vesk::Value& target, std::string_view path,
                                    std::string_view name, int length, const vesk::LazyFunction* shared);

}  // namespace orvane::logic
