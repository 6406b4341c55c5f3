#pragma once
// The app registry's gate before a mini-app is opened from outside (App
// Links): whether the app's listing allows opening it.
//
// This build has no app registry service configured, so every check succeeds
// at once.
//
// Threads: a coroutine; run it on any Asio executor (normally the shared
// runtime). It never blocks the executor.
#include <expected>
#include <string>

#include <asio/awaitable.hpp>

#include "orvane/ovapp/common/error.h"
#include "orvane/update/channel.h"

namespace orvane::service {

// Completes with success when the app's listing on `channel` allows opening
// it; otherwise with the refusal (a blocking listing status, a failed check
// or its time-out) as an OvAppError.
asio::awaitable<std::expected<void, ovapp::OvAppError>> check_registry_status(std::string app_id,
                                                                              update::ReleaseType channel);

}  // namespace orvane::service
