#pragma once
// `ostrel --cli function ...`: lists, describes, invokes and uploads to the
// cloud functions of one mini-app through the identity signed in in the
// running host. Each subcommand is one control request (function.list,
// function.info, function.invoke, function.upload) answered by the host.
#include <cstdint>
#include <span>
#include <string>

namespace orvane::control {
class ControlClient;
}

namespace ostrel::native {

// Gives the exit code: 0, 2 for usage, else the kind found in the error text.
std::int32_t run_function_command(const orvane::control::ControlClient& client, std::span<const std::string> args);

}  // namespace ostrel::native
