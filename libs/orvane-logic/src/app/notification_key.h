#pragma once
// Who owns a notification or banner, and the key it is stored and shown
// under: two mini-apps may pick the same id, so a guest's id is hashed
// together with its app id, while the Control app's id is used as it is.
//
// Threads: pure functions, any thread.
#include <optional>
#include <string>
#include <string_view>

#include "orvane/ovapp/bridge/session.h"

namespace orvane::logic {

// None for the Control app (and callers without an app); else the app id.
std::optional<std::string> notification_owner(const ovapp::bridge::HostCallContext& caller);

// `id` itself without an owner; else "ovapp-" and the first 20 bytes, in
// lower-case hex, of SHA-256("orvane.attention.v1" NUL owner NUL id).
std::string notification_key(const std::optional<std::string>& owner, std::string_view id);

}  // namespace orvane::logic
