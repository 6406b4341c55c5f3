#pragma once
#include <optional>

#include "orvane/log/event.h"
#include "orvane/log/log_record.h"

namespace orvane::log {

// The record the tagged log handler builds from `event`, or none for an event
// raised by emit_log_record (its record was delivered already).
std::optional<LogRecord> record_from_event(const Event& event);

}  // namespace orvane::log
