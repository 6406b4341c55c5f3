#pragma once
// The one registered ControlServer that the free functions forward to.
namespace orvane::control_runtime {

class ControlServer;

// False when another server is registered already.
bool register_control_server(ControlServer& server);
// Returns once no forwarded call uses `server` any more.
void unregister_control_server(ControlServer& server);

}  // namespace orvane::control_runtime
