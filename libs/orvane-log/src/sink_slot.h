#pragma once
#include "orvane/log/log_sink.h"

namespace orvane::log {

// The installed sink without taking a reference (it is never released), or
// null before installation: the check on every event's path.
LogSink* installed_log_sink_raw() noexcept;

}  // namespace orvane::log
