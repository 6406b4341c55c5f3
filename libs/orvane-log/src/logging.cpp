#include "orvane/log/logging.h"

#include <atomic>
#include <new>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>
#include <spdlog/spdlog.h>

#include "orvane/base/text.h"
#include "orvane/log/event.h"
#include "orvane/log/log_sink.h"
#include "orvane/log/tagged_log.h"

namespace orvane::log {
namespace {

spdlog::level::level_enum to_spdlog(Level level) noexcept {
    switch (level) {
        case Level::Trace: return spdlog::level::trace;
        case Level::Debug: return spdlog::level::debug;
        case Level::Info: return spdlog::level::info;
        case Level::Warn: return spdlog::level::warn;
        case Level::Error: return spdlog::level::err;
    }
    return spdlog::level::err;
}

std::optional<Level> from_spdlog(spdlog::level::level_enum level) noexcept {
    switch (level) {
        case spdlog::level::trace: return Level::Trace;
        case spdlog::level::debug: return Level::Debug;
        case spdlog::level::info: return Level::Info;
        case spdlog::level::warn: return Level::Warn;
        case spdlog::level::err:
        case spdlog::level::critical: return Level::Error;
        default: return std::nullopt;
    }
}

std::string_view view(spdlog::string_view_t text) noexcept { return {text.data(), text.size()}; }

// The logger the facade writes to. spdlog's registry releases its loggers
// during static destruction while other threads may still log, so the
// facade's logger is held by a reference that is never released.
std::atomic<spdlog::logger*> g_logger{nullptr};

spdlog::logger* keep_logger(const std::shared_ptr<spdlog::logger>& logger) noexcept {
    auto* kept = new (std::nothrow) std::shared_ptr<spdlog::logger>(logger);
    if (!kept) return nullptr;
    g_logger.store(kept->get(), std::memory_order_release);
    return kept->get();
}

spdlog::logger* current_logger() noexcept {
    if (auto* logger = g_logger.load(std::memory_order_acquire)) return logger;
    // Before init_logging: spdlog's own default logger, kept alive the same way.
    static spdlog::logger* initial = keep_logger(spdlog::default_logger());
    return g_logger.load(std::memory_order_acquire) ? g_logger.load(std::memory_order_acquire) : initial;
}

// The only sink of the default logger once logging is set up: each message
// becomes a structured event (the logger name is its target), so the tagged
// layer prints it once. It keeps no state and no lock: a console writer that
// logs comes back through here and is stopped by the sink's re-entry flag.
class EventSink final : public spdlog::sinks::sink {
public:
    void log(const spdlog::details::log_msg& msg) override {
        const auto level = from_spdlog(msg.level);
        if (!level || !event_enabled(*level)) return;
        raise_event(*level, view(msg.logger_name), "log event",
                    {{"message", view(msg.payload)}});
    }
    void flush() override {}
    void set_pattern(const std::string&) override {}
    void set_formatter(std::unique_ptr<spdlog::formatter>) override {}
};

// Written by the first init_logging, then published by the flag.
constinit LogLevelSetting g_setting;
constinit std::atomic<bool> g_setting_recorded{false};
std::once_flag g_init_once;

}  // namespace

std::optional<Level> parse_log_level_word(std::string_view word) noexcept {
    std::string lowered(base::trim_white_space(word));
    for (auto& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (lowered == "verbose" || lowered == "trace") return Level::Trace;
    if (lowered == "debug") return Level::Debug;
    if (lowered == "info") return Level::Info;
    if (lowered == "warn" || lowered == "warning") return Level::Warn;
    if (lowered == "error") return Level::Error;
    return std::nullopt;
}

LogLevelSetting resolve_log_level(std::optional<std::string_view> value,
                                  bool dev_ws_enabled) noexcept {
    if (value) {
        if (const auto level = parse_log_level_word(*value)) return {*level, true};
    }
    return {dev_ws_enabled ? Level::Debug : Level::Info, false};
}

LogLevelSetting init_logging(bool dev_ws_enabled) {
    std::call_once(g_init_once, [&] {
        const char* value = std::getenv(std::string(kLogLevelVariable).c_str());
        const auto setting = resolve_log_level(
            value ? std::optional<std::string_view>(value) : std::nullopt, dev_ws_enabled);
        g_setting = setting;
        g_setting_recorded.store(true, std::memory_order_release);

        install_log_sink(create_log_sink());
        set_event_dispatcher(setting.level, &record_tracing_event);

        // The facade reads the logger through a plain pointer; the one being
        // replaced stays alive so a concurrent facade call never sees it freed.
        current_logger();
        auto logger =
            std::make_shared<spdlog::logger>(std::string(), std::make_shared<EventSink>());
        keep_logger(logger);
        spdlog::set_default_logger(std::move(logger));
        spdlog::set_level(to_spdlog(setting.level));
    });
    return g_setting;
}

std::optional<LogLevelSetting> log_level_setting() noexcept {
    if (!g_setting_recorded.load(std::memory_order_acquire)) return std::nullopt;
    return g_setting;
}

void set_log_level(Level level) noexcept {
    set_event_max_level(level);
    spdlog::set_level(to_spdlog(level));
}

bool enabled(Level level) noexcept {
    const auto* logger = current_logger();
    return logger && logger->should_log(to_spdlog(level));
}

void log(Level level, std::string_view target, std::string_view message) noexcept {
    auto* logger = current_logger();
    const auto spdlog_level = to_spdlog(level);
    if (!logger || !logger->should_log(spdlog_level)) return;
    // The target travels as the logger name, which spdlog's own formats show too.
    const spdlog::details::log_msg msg(spdlog::source_loc{},
                                       spdlog::string_view_t(target.data(), target.size()),
                                       spdlog_level,
                                       spdlog::string_view_t(message.data(), message.size()));
    const bool flush = spdlog_level >= logger->flush_level();
    for (const auto& sink : logger->sinks()) {
        try {
            if (!sink->should_log(spdlog_level)) continue;
            sink->log(msg);
            if (flush) sink->flush();
        } catch (...) {
            // A failing sink loses this message and nothing else.
        }
    }
}

}  // namespace orvane::log
