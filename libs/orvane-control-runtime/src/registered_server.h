#pragma once
// The registered ControlServer that the free functions forward to.
namespace orvane::control_runtime {

class ControlServer;

// It serves the free functions until it goes (or a later one comes).
void register_control_server(ControlServer& server);
// Returns once no forwarded call uses `server` any more.
void unregister_control_server(ControlServer& server);

}  // namespace orvane::control_runtime
