#pragma once
// The program's one connection to the notification server and the thread that
// takes the server's signals. Shared by the notifier and the activator.
#include <gio/gio.h>

#include <expected>
#include <string>

#include "orvane/platform/application_bus.h"

namespace orvane::platform::toast_bus {

inline constexpr const char* kServerName = "org.freedesktop.Notifications";
inline constexpr const char* kServerPath = "/org/freedesktop/Notifications";
inline constexpr const char* kServerInterface = "org.freedesktop.Notifications";
// What a server calls on the activator's name to hand a tap to a program it
// started: ActivateAction("default", [<launch text>], {}).
inline constexpr const char* kActivationInterface = "org.freedesktop.Application";

// Starts the activator thread (once), connects to the current session bus and
// takes `bus_name` there (on every later connection too), serving the
// activation interface at the name's path. The failure's text, already in the
// caller's words: "toast activator thread: ..." or "toast activator
// registration failed: ...".
std::expected<void, std::string> start_activator(const std::string& bus_name);

// Takes `bus_name` as the host's application id there (on every later
// connection too), serving the activation interface at its object path, with
// `handler` for its Activate and Open. Error: the bus's text, or the
// activator thread's failure.
std::expected<void, std::string> serve_application(const std::string& bus_name, ApplicationActivationHandler handler);

// "/" and the activator's bus name with its dots as slashes; empty before
// start_activator.
std::string activator_object_path();

// A new reference to the connection to the current session bus, made (again)
// when there is none, it closed, or the session bus changed; the activator
// thread is started with it. Error: the bus's text.
std::expected<GDBusConnection*, std::string> connection();

// A GError's message, or "unknown error".
std::string error_text(GError* error);

}  // namespace orvane::platform::toast_bus
