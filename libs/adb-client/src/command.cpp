#include "ostrel/adb/command.h"

#include <charconv>
#include <random>
#include <vector>

#include <fmt/format.h>

#include "orvane/base/text.h"

namespace ostrel::adb {

std::string command_with_exit_marker(std::string_view program, std::span<const std::string> args) {
    return fmt::format("{}; echo {}$?", shell_command(program, args), quote_for_shell(kExitMarker));
}

AdbResult<CommandOutput> split_exit_marker(std::string_view marked, std::string_view command_line) {
    const auto at = marked.rfind(kExitMarker);
    auto missing = [&] {
        return std::unexpected(AdbError(AdbErrorKind::Protocol, fmt::format("no exit status from {}", command_line)));
    };
    if (at == std::string_view::npos) return missing();
    const auto tail = orvane::base::trim_white_space(marked.substr(at + kExitMarker.size()));
    CommandOutput out;
    const auto parsed = std::from_chars(tail.data(), tail.data() + tail.size(), out.status);
    if (tail.empty() || parsed.ec != std::errc() || parsed.ptr != tail.data() + tail.size()) return missing();
    out.output = std::string(marked.substr(0, at));
    return out;
}

AdbResult<std::string> run_command(Device& device, std::string_view program, std::span<const std::string> args,
                                   std::chrono::milliseconds timeout) {
    const std::string line = shell_command(program, args);
    auto marked = device.shell_line(command_with_exit_marker(program, args), timeout);
    if (!marked) return std::unexpected(std::move(marked.error()));
    auto done = split_exit_marker(*marked, line);
    if (!done) return std::unexpected(std::move(done.error()));
    if (done->status != 0)
        return std::unexpected(AdbError(AdbErrorKind::Rejected,
                                        fmt::format("{} exited with status {}: {}", line, done->status,
                                                    orvane::base::trim_white_space(done->output))));
    return std::move(done->output);
}

}  // namespace ostrel::adb

namespace ostrel::adb {

AdbResult<void> Device::install_package(int fd, const PushProgress& progress, const std::atomic<bool>* stop) {
    thread_local std::mt19937_64 random{std::random_device{}()};
    const std::string remote = fmt::format("/data/local/tmp/ostrel-{:016x}.apk", random());
    if (auto pushed = push(fd, remote, progress, stop); !pushed) return pushed;
    if (stop && stop->load()) return std::unexpected(AdbError(AdbErrorKind::Cancelled, "install cancelled"));
    const std::vector<std::string> install_args{"install", "-r", remote};
    auto output = run_command(*this, "pm", install_args, kTransferTimeout);
    // The temporary file goes whatever the package manager said.
    const std::vector<std::string> remove_args{"-f", remote};
    (void)run_command(*this, "rm", remove_args);
    if (!output) return std::unexpected(std::move(output.error()));
    const auto said = orvane::base::trim_white_space(*output);
    if (said.find("Success") == std::string_view::npos)
        return std::unexpected(AdbError(AdbErrorKind::InstallFailed, fmt::format("pm install failed: {}", said)));
    return {};
}

}  // namespace ostrel::adb
