#pragma once
// Running the video tools (ffmpeg, ffprobe) as child processes: found on PATH,
// started without a shell, the file names passed as arguments.
//
// Threads: blocking; any thread.
#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::platform::video_tool {

struct ToolRun {
    std::optional<int> exit_code;  // none: killed or not started
    std::string out, err;          // out: the lines seen, at most 1 MiB; err: at most 16 KiB
};

struct ToolSinks {
    std::function<void(std::string_view)> line;            // each line of stdout
    std::function<void(std::span<const char>)> bytes;      // stdout as it comes, instead of lines
};

// Runs `name` to its end; kills it once `cancel` is set. The error of a tool
// that could not be started. `env` ("NAME=value") replaces or adds to the
// process environment the tool is given.
std::expected<ToolRun, std::string> run_tool(std::string_view name, std::vector<std::string> args,
                                             const std::shared_ptr<const std::atomic<bool>>& cancel,
                                             const ToolSinks& sinks = {}, std::span<const std::string> env = {});

std::string first_line(std::string_view text);

}  // namespace orvane::platform::video_tool
