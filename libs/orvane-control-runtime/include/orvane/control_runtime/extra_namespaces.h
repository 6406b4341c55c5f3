#pragma once
// Extra control namespaces: the product adds method families of its own by
// registering a handler for a namespace (the text before the first "." of a
// method name). The names the control runtime serves itself are reserved.
// The registry is the registered control server's (control_server.h,
// ControlRoutes); while none is registered a registration is dropped with a
// warning and no name is found.
//
// Threads: any thread; one lock guards the registry and is never held while a
// handler runs.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/control_runtime/router.h"

namespace orvane::control_runtime {

// A plain function: no captured state.
using ControlNamespaceHandler = HandlerResult (*)(std::string_view method, std::optional<control::JsonValue> params);

// "app", "browser", "control", "desktop", "echo", "ovapp", "runner", "session"
// (exact, case-sensitive).
bool is_reserved_control_namespace(std::string_view name);

// Registers `handler` for `name`; a name registered again keeps its place and
// takes the new handler. A reserved name is a programming error: the program
// stops (abort) after writing "control namespace `{name}` is reserved by Orvane"
// to standard error.
void register_control_namespace(std::string_view name, ControlNamespaceHandler handler);

// The registered names, in registration order.
std::vector<std::string> registered_control_namespaces();

// Not reserved and registered.
bool is_extra_control_namespace(std::string_view name);

// The handler of the first entry named `name`, if any.
std::optional<ControlNamespaceHandler> find_control_namespace(std::string_view name);

}  // namespace orvane::control_runtime
