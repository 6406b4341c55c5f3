#pragma once
// The location service: one position from GeoClue2 on the system bus, as the
// text of a JSON object with the keys latitude, longitude, speed, accuracy,
// altitude, vertical_accuracy and horizontal_accuracy (unusable readings,
// including what GeoClue reports as unknown, are 0).
//
// Refusals: access denied → BusinessError 3002; no location service →
// BusinessError 4001; no position within the request's bound (30 s, or the
// caller's shorter limit) → Platform "location request failed: timed out",
// or BusinessError 5002 when the caller's own limit ended it.
//
// Threads: any thread; the call blocks it, running a main context of its own.
#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include "orvane/base/platform_error.h"

namespace orvane::platform {

struct LocationRequest {
    std::optional<std::chrono::milliseconds> time_limit;  // the caller's own limit, none = the service's bound
    bool is_high_accuracy = false;
    bool altitude = false;
};

std::expected<std::string, PlatformError> get_location(const LocationRequest& request);

}  // namespace orvane::platform
