#pragma once
// The least forms of the members that hand out surface handles outside the
// page surfaces: ov.shell.getApp and ov.shell.getDeclared (records of
// presented mini-apps and of the caller's declared surfaces, kept per context
// so that asking again gives the same object) and ov.surface.openUrl (a URL
// surface docked as an aside, or the URL handed to the browser).
//
// Threads: the worker thread of the context.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <vesk/context.h>
#include <vesk/value.h>

namespace orvane::ovapp {
class OvApp;
}

namespace orvane::logic::surface {

// The bodies behind the Control app's route check.
vesk::Result<vesk::Value> shell_get_app(const vesk::CallInfo& call);
vesk::Result<vesk::Value> shell_get_declared(const vesk::CallInfo& call);
// The caller's record of the running mini-app `app_id` (trimmed) while the
// window places it, labelled "app"; undefined otherwise. A record handed out
// before takes the visibility now seen, telling `reason` as the source.
vesk::Result<vesk::Value> app_surface_record(const vesk::Context& context, const std::shared_ptr<ovapp::OvApp>& caller,
                                             const std::string& app_id, std::string_view reason = "shell");
// The caller's record of its declared surface `surface_id` (role 0 main, 1
// aside, 2 float), labelled "declared" with the key when given; the same
// object while it lives.
vesk::Result<vesk::Value> declared_surface_record(const vesk::Context& context,
                                                  const std::shared_ptr<ovapp::OvApp>& caller,
                                                  const std::string& surface_id, std::uint8_t role,
                                                  const std::optional<std::string>& key);
// ov.shell.openBuiltin past its route check: "downloads" (trimmed) opens the
// in-app browser's downloads page when the host has the browser capability
// and a handler that opens it; resolves with a record labelled "builtin", "main".
vesk::Result<vesk::Value> shell_open_builtin(const vesk::CallInfo& call);

void register_shell_query_operations();

}  // namespace orvane::logic::surface
