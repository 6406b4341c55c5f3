#pragma once
// Runs a short-lived child process to its end with its standard output
// captured: the child gets the null device as standard input, its own
// process group, and dies with the host (parent-death signal). Past the time
// limit the whole group is killed and the child reaped, so nothing is left
// running.
#include <chrono>
#include <optional>
#include <string>

#include "ostrel/agent/locate.h"

namespace ostrel::agent {

// What a finished run printed on standard output (at most kMaxCapturedBytes;
// standard error is read and dropped); none when the child could not be
// started, a read failed, or it did not exit and close both streams within
// `limit` from its start. Blocks the calling thread.
std::optional<std::string> run_captured(const ProcessCommand& command, std::chrono::milliseconds limit);

// Standard output kept of one run: a version line needs far less.
inline constexpr std::size_t kMaxCapturedBytes = 1 << 20;

}  // namespace ostrel::agent
