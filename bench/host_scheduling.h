#pragma once
// The scheduler settings the host asks for at its start (app/main.cpp),
// applied to a benchmark program before its main, so that every thread and
// process it starts inherits them as the host's do: its browsers, their
// renderers and our threads. Without them a loaded run measured scheduling
// the product never has. The bare anchors' browsers and client run under the
// same settings, so a row's ratio compares the work on each side, not the
// slices. Include it in one source file of a program.
#include <ostrel/pal/scheduling.h>

namespace bench {

inline const bool kHostSchedulingApplied = ostrel::pal::request_short_time_slices();

}  // namespace bench
