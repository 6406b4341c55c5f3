#pragma once
// The program's notification identity and the hook-up that lets a tap on one
// of its notifications reach the host.
//
// Threads: any thread; nothing here keeps state.
#include <expected>
#include <string>
#include <string_view>

#include "orvane/base/platform_error.h"
#include "orvane/platform/windows_app_config.h"

namespace orvane::platform {

// The app id under which notifications, shortcuts and the process present
// themselves: the configured app id unchanged, or for the default app id
// ("app.orvane.windows") that id, "." and the product name, so that builds of
// different products never share the default identity.
std::string app_user_model_id(const WindowsAppConfig& config);

// Makes sure taps on the program's notifications are delivered to it. On this
// platform a notification's actions come back over the connection of the
// process that showed it, so there is no activator to register: the call
// succeeds and does nothing. Never fails.
std::expected<void, PlatformError> ensure_toast_activator_registered(std::string_view app_user_model_id);

}  // namespace orvane::platform
