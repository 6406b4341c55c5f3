#pragma once
// Logging before the window host sets it up, for `ostrel` and its launcher.
#include <memory>
#include <string>

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

namespace ostrel {

// Log lines must stay off standard output: that belongs to the command-line
// run's results.
inline void keep_early_logs_off_stdout() {
    auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
    spdlog::set_default_logger(std::make_shared<spdlog::logger>(std::string(), std::move(sink)));
}

}  // namespace ostrel
