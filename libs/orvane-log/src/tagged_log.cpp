/*
 * Converts between structured events and log records and hands the records to the installed sink.
 * Events raised elsewhere come in through record_tracing_event, which builds a record from their
 * fields. Records made directly go the other way: emit_log_record first raises an event describing
 * the record, then pushes the record itself. The ov_emitted field joins the two paths, since an
 * event carrying it yields no record and the sink is not given the same record twice.
 */
#include "orvane/log/tagged_log.h"

#include <optional>
#include <string>

#include "orvane/log/log_sink.h"
#include "sink_slot.h"
#include "tagged_record.h"

namespace orvane::log {
namespace {

// The event fields the handler reads; any other field is ignored.
struct CollectedFields {
    std::optional<std::string> message;
    std::optional<std::string> appid;
    std::optional<std::string> path;
    std::optional<std::string> target;
    std::optional<std::string> log_tag;
    std::optional<std::string> namespace_;
    std::optional<std::string> scope;
    std::optional<std::string> ov_emitted;

    std::optional<std::string>* slot(std::string_view name) noexcept {
        if (name == "message") return &message;
        if (name == "appid") return &appid;
        if (name == "path") return &path;
        if (name == "target") return &target;
        if (name == "log_tag") return &log_tag;
        if (name == "namespace") return &namespace_;
        if (name == "scope") return &scope;
        if (name == "ov_emitted") return &ov_emitted;
        return nullptr;
    }
};

}  // namespace

std::optional<LogRecord> record_from_event(const Event& event) {
    CollectedFields fields;
    for (const auto& field : event.fields) {
        if (auto* slot = fields.slot(field.name)) *slot = field.value.to_text();  // later wins
    }
    if (fields.ov_emitted == "true") return std::nullopt;

    // For script console events only the scope decides the tag, and a log_tag field is ignored.
    // Other events may name a tag; an unknown name falls back to Native.
    const bool script_console = event.metadata.target == kScriptConsoleTarget;
    LogTag tag = LogTag::Native;
    if (script_console) {
        if (fields.scope == kLogicScope) tag = LogTag::OVLogic;
    } else if (fields.log_tag) {
        tag = parse_log_tag(*fields.log_tag).value_or(LogTag::Native);
    }

    LogRecord record(tag, fields.message ? std::move(*fields.message)
                                         : std::string(event.metadata.name));
    // A present appid field wins over namespace even when its text is blank.
    if (const auto& appid = fields.appid ? fields.appid : fields.namespace_) record.set_appid(*appid);
    if (fields.path) record.set_path(*fields.path);
    if (fields.target) {
        record.set_target(*fields.target);
    } else if (!script_console) {
        // Without a target field the event's own target is used, except for the script console,
        // whose records then carry no target.
        record.set_target(event.metadata.target);
    }
    record.set_level(event.metadata.level);
    return record;
}

void record_tracing_event(const Event& event) noexcept {
    auto* sink = installed_log_sink_raw();
    if (!sink) return;
    try {
        if (auto record = record_from_event(event)) push_log_record(*sink, std::move(*record));
    } catch (...) {
        // Logging never fails its caller.
    }
}

void emit_log_record(LogRecord record) noexcept {
    const Level level = record.level();
    if (event_enabled(level)) {
        // Absent texts are sent as empty strings, so the event has the same six fields for every
        // record.
        const std::string_view none;
        raise_event(level, kEmittedRecordTarget, "log record",
                    {
                        {"ov_emitted", true},
                        {"log_tag", to_string(record.tag())},
                        {"appid", record.appid() ? std::string_view(*record.appid()) : none},
                        {"path", record.path() ? std::string_view(*record.path()) : none},
                        {"target", record.target() ? std::string_view(*record.target()) : none},
                        {"message", std::string_view(record.message())},
                    });
    }
    // The push does not depend on event_enabled: a record below the event level still reaches the
    // sink. It must come last, because the event's fields are views into the record that is moved
    // away here.
    if (auto* sink = installed_log_sink_raw()) push_log_record(*sink, std::move(record));
}

}  // namespace orvane::log

namespace orvane::log {

void emit_tagged(LogTag tag, Level level, std::string message) noexcept {
    try {
        LogRecord record(tag, std::move(message));
        record.set_level(level);
        emit_log_record(std::move(record));
    } catch (...) {
        // Out of memory: the record is lost, nothing else.
    }
}

}  // namespace orvane::log
