#pragma once
// Test-only hooks that put the service library's process-wide slots back
// between tests. Never call them from product code.
namespace orvane::service::testing {

// Empties the App Link handler slot (app_link.h).
void reset_app_link_handler();
// Empties the native runtime and app data directory slots (native_runtime.h).
void reset_native_runtime();
// Empties the navigation slots and queues and marks the host not ready
// (navigation.h).
void reset_navigation_dispatch();
// Replaces the intent store by an empty, unconfigured one (navigation_intents.h).
void reset_navigation_intents();
// Empties the route registry and allows a new installation (navigation_routes.h).
void reset_navigation_routes();

}  // namespace orvane::service::testing
