#pragma once
// The host as a desktop application on the session bus. While it runs it owns
// its application id there (the desktop-file id of its D-Bus activatable
// desktop entry) and answers the freedesktop application interface
// (org.freedesktop.Application) at the id's object path, so that a launcher
// or a notification server reaches the running host by the id, and the bus
// starts the host from the id's service file when it is not running:
//  - Activate (a{sv}): the handler, with no URIs;
//  - Open (as uris, a{sv}): the handler, with the URIs;
//  - ActivateAction (s action, av parameter, a{sv}): "default" with the
//    notification's launch text as its first parameter is a tap of one of the
//    program's notifications, handed to handle_toast_activation as a tap the
//    server signals is; any other action only brings the windows forward.
// Each call is answered before it is acted on, so that the caller never waits
// for a page to open. The platform data is not read.
//
// The name is asked for on the connection the notifications use, and again on
// each later one; a name another process holds (another host, on other
// state) stays with it, and its calls reach that one.
//
// Threads: any. The handler runs on the activator thread
// ("orvane-toast-activator") and must not block for long.
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "orvane/base/platform_error.h"

namespace orvane::platform {

// Whether `id` is a well-known bus name: at most 255 characters, two or more
// non-empty elements separated by dots, each of A-Z, a-z, 0-9, "_" and "-"
// and none starting with a digit. Only such an id can be D-Bus activatable.
bool is_application_bus_name(std::string_view id);

// The object path of an application's bus name: "/" and the name with its
// dots as slashes and its dashes as underscores ("/org/example/Foo_Bar").
std::string application_object_path(std::string_view bus_name);

// Receives Activate (no URIs) and Open (its URIs, as given).
using ApplicationActivationHandler = void (*)(std::span<const std::string> uris);

// Owns `bus_name` while the process runs and serves the interface above; a
// later call replaces the name and the handler. Errors (Platform): "<name> is
// not a bus name", "no session bus: <why>" (no bus, or no activator thread).
std::expected<void, PlatformError> serve_application_id(std::string_view bus_name,
                                                        ApplicationActivationHandler handler);

}  // namespace orvane::platform
