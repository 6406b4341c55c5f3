#pragma once
// The tagged log layer: turns structured events into LogRecords and delivers
// records built by framework code, each to the installed LogSink exactly once.
#include <string>
#include <string_view>
#include <utility>

#include "orvane/log/event.h"
#include "orvane/log/log_record.h"

namespace orvane::log {

// Target of the JavaScript runtime's console output.
inline constexpr std::string_view kScriptConsoleTarget = "vesk.js.console";
// `scope` value that marks script console output as mini-app logic.
inline constexpr std::string_view kLogicScope = "appservice";
// Target of the events raised for records emitted by emit_log_record.
inline constexpr std::string_view kEmittedRecordTarget = "orvane.log";

// The dispatcher's event handler (init_logging installs it). With no sink
// installed it returns at once. Otherwise it builds a record from the event and
// pushes it, except for events raised by emit_log_record (field `ov_emitted`
// "true"), whose record was pushed already.
//
// Fields read: `message` (else the event's name), `appid` (else `namespace`),
// `path`, `target` (else the event's target; for kScriptConsoleTarget only the
// field), `log_tag` (exact tag name, else Native; for kScriptConsoleTarget the
// tag is OVLogic when `scope` is kLogicScope, else Native). Optional texts are
// trimmed and blank ones dropped. Any thread.
void record_tracing_event(const Event& event) noexcept;

// Completes a record built by framework code: raises an event for it (target
// kEmittedRecordTarget, marked `ov_emitted` so the handler skips it) when the
// record's level is enabled, then pushes the record to the installed sink
// whatever its level, or drops it when no sink is installed. Any thread.
void emit_log_record(LogRecord record) noexcept;

// A record of `tag` at `level` with `message` and nothing else, emitted at once.
void emit_tagged(LogTag tag, Level level, std::string message) noexcept;

// A record being built: emitted exactly once, when it is completed with emit()
// or, failing that, when it is destroyed. A moved-from PendingLogRecord emits
// nothing.
//
//   PendingLogRecord entry(LogTag::Native, "app restarted");
//   entry.record().set_appid(app_id).set_level(Level::Warn);
//   // emitted at the end of the scope
class PendingLogRecord {
public:
    PendingLogRecord(LogTag tag, std::string message) : record_(tag, std::move(message)) {}
    PendingLogRecord(PendingLogRecord&& other) noexcept
        : record_(std::move(other.record_)), pending_(other.pending_) {
        other.pending_ = false;
    }
    PendingLogRecord& operator=(PendingLogRecord&&) = delete;
    PendingLogRecord(const PendingLogRecord&) = delete;
    PendingLogRecord& operator=(const PendingLogRecord&) = delete;
    ~PendingLogRecord() { emit(); }

    LogRecord& record() noexcept { return record_; }

    // Emits the record now; later calls, and the destructor, do nothing.
    void emit() noexcept {
        if (!pending_) return;
        pending_ = false;
        emit_log_record(std::move(record_));
    }

private:
    LogRecord record_;
    bool pending_ = true;
};

}  // namespace orvane::log
