#pragma once
// Shell commands whose exit status matters. The device's banner offers no
// shell protocol that carries the status, so the command line ends with an
// echo of a marker and `$?`, and the status is read back from the output.
//
// Blocks like the Device calls it is made of: run it on a blocking pool.
#include <chrono>
#include <span>
#include <string>
#include <string_view>

#include "ostrel/adb/device.h"
#include "ostrel/adb/error.h"

namespace ostrel::adb {

// Printed right after the command's own output, followed by its exit status.
inline constexpr std::string_view kExitMarker = "\x1eostrel-exit:";

// shell_command(program, args) + "; echo '<marker>'$?".
std::string command_with_exit_marker(std::string_view program, std::span<const std::string> args);

// What the command printed and how it ended, read from the marked output:
// the text before the last marker, and the status after it. Error: Protocol
// "no exit status from <command line>" when the marker or its number is missing.
struct CommandOutput {
    std::string output;
    int status = 0;
};
AdbResult<CommandOutput> split_exit_marker(std::string_view marked, std::string_view command_line);

// Runs `program` with `args` (each quoted for sh) and gives its output when
// it exits with status 0. Errors: the Device call's; Rejected
// "<command line> exited with status <n>: <output trimmed>".
AdbResult<std::string> run_command(Device& device, std::string_view program, std::span<const std::string> args,
                                   std::chrono::milliseconds timeout = kDefaultTimeout);

}  // namespace ostrel::adb
