/*
 * Checks how events and built records become LogRecords and reach the installed sink.
 * record_from_event maps an event's fields to tag, texts and level, or yields nothing for an event
 * that echoes an emitted record. record_tracing_event delivers the mapped events, while
 * emit_log_record and PendingLogRecord deliver built records. The sink tests share one
 * process-wide sink, so each subscribes its own receiver before sending and counts on seeing only
 * records sent after that.
 */
#include "orvane/log/tagged_log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "orvane/log/log_sink.h"
#include "tagged_record.h"

namespace orvane::log {
namespace {

using Fields = std::vector<EventField>;

// The default name matters: it becomes the message of an event that has no message field.
Event make_event(std::string_view target, const Fields& fields, Level level = Level::Info,
                 std::string_view name = "event at page.cpp:10") {
    return Event{EventMetadata{name, target, level}, fields};
}

TEST(FieldValueTest, ValuesBecomeText) {
    struct Case {
        FieldValue value;
        std::string text;
    };
    const std::string owned = "owned";
    // Whole doubles keep ".0", exponents carry no plus sign or padding (1e20, 1.5e-7), and
    // negative zero keeps its sign. The integer limits show that signed and unsigned values both
    // keep their full range: 18446744073709551615 would not fit in an int64_t.
    const Case cases[] = {
        {"plain text", "plain text"},
        {owned, "owned"},
        {true, "true"},
        {false, "false"},
        {-42, "-42"},
        {std::int64_t{std::numeric_limits<std::int64_t>::min()}, "-9223372036854775808"},
        {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
        {7u, "7"},
        {1.0, "1.0"},
        {0.25, "0.25"},
        {-0.0, "-0.0"},
        {123456.5, "123456.5"},
        {1e20, "1e20"},
        {1.5e-7, "1.5e-7"},
        {std::nan(""), "NaN"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {DebugText{"Some(3)"}, "Some(3)"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.value.to_text(), c.text);
}

// An empty optional means the record must lack that text; an empty string would not match it. The
// level is not listed because expect_record takes it from the event.
struct Expected {
    LogTag tag;
    std::optional<std::string> appid;
    std::optional<std::string> path;
    std::optional<std::string> target;
    std::string message;
};

void expect_record(const Event& event, const Expected& expected) {
    const auto record = record_from_event(event);
    // On failure this leaves only the helper, before the empty optional is dereferenced; the
    // caller's loop goes on with the next case.
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->tag(), expected.tag);
    EXPECT_EQ(record->appid(), expected.appid);
    EXPECT_EQ(record->path(), expected.path);
    EXPECT_EQ(record->target(), expected.target);
    EXPECT_EQ(record->message(), expected.message);
    EXPECT_EQ(record->level(), event.metadata.level);
}

TEST(TaggedEventTest, TagAndTextsComeFromTheFields) {
    struct Case {
        const char* what;
        std::string_view target;
        Fields fields;
        Expected expected;
    };
    // Texts are trimmed and blank ones count as absent, so a target field of "  " leaves no
    // target, while a missing field falls back on the event's target. When a field repeats, the
    // last one wins: "first" then "second" gives "second". Script console events differ: the scope
    // alone sets the tag, so log_tag "OVView" with scope "page" still gives Native, and the
    // event's own target is never used as a fallback.
    const Case cases[] = {
        {"page view with padded app id and empty path", "webview",
         {{"log_tag", "OVView"}, {"appid", "  demo  "}, {"path", ""}, {"message", "hi"}},
         {LogTag::OVView, "demo", std::nullopt, "webview", "hi"}},
        {"tag compared exactly", "webview",
         {{"log_tag", "ovview"}, {"message", "hi"}},
         {LogTag::Native, std::nullopt, std::nullopt, "webview", "hi"}},
        {"every tag name", "t",
         {{"log_tag", "Automation"}, {"message", "m"}},
         {LogTag::Automation, std::nullopt, std::nullopt, "t", "m"}},
        {"namespace stands in for a missing app id", "t",
         {{"namespace", "x"}, {"message", "m"}},
         {LogTag::Native, "x", std::nullopt, "t", "m"}},
        {"app id wins over namespace", "t",
         {{"namespace", "x"}, {"appid", "y"}, {"message", "m"}},
         {LogTag::Native, "y", std::nullopt, "t", "m"}},
        {"target field wins over the event target", "orvane::bootstrap",
         {{"target", " Shell "}, {"path", " pages/a "}, {"message", "m"}},
         {LogTag::Native, std::nullopt, "pages/a", "Shell", "m"}},
        {"blank target field is absent, not the event target", "orvane::bootstrap",
         {{"target", "  "}, {"message", "m"}},
         {LogTag::Native, std::nullopt, std::nullopt, std::nullopt, "m"}},
        {"no message: the event name", "t", {},
         {LogTag::Native, std::nullopt, std::nullopt, "t", "event at page.cpp:10"}},
        {"later field wins, numbers become text", "t",
         {{"message", "first"}, {"appid", 42}, {"message", "second"}, {"log_tag", "Browser"}},
         {LogTag::Browser, "42", std::nullopt, "t", "second"}},
        {"unknown fields ignored, ov_emitted other than true", "t",
         {{"ov_emitted", false}, {"extra", "x"}, {"message", "m"}},
         {LogTag::Native, std::nullopt, std::nullopt, "t", "m"}},
        {"script console in the logic scope", kScriptConsoleTarget,
         {{"scope", "appservice"}, {"message", "console.log"}},
         {LogTag::OVLogic, std::nullopt, std::nullopt, std::nullopt, "console.log"}},
        {"script console in another scope", kScriptConsoleTarget,
         {{"scope", "page"}, {"log_tag", "OVView"}, {"target", "app.js"}, {"message", "m"}},
         {LogTag::Native, std::nullopt, std::nullopt, "app.js", "m"}},
        {"script console without scope", kScriptConsoleTarget,
         {{"message", "m"}, {"namespace", "demo"}},
         {LogTag::Native, "demo", std::nullopt, std::nullopt, "m"}},
    };
    for (const auto& c : cases) {
        // Names the case in a failure message, which would otherwise point only at the shared
        // lines of expect_record.
        SCOPED_TRACE(c.what);
        // Warn differs from the Info a new record starts with, so a level not taken over from the
        // event would be noticed.
        expect_record(make_event(c.target, c.fields, Level::Warn), c.expected);
    }
}

TEST(TaggedEventTest, EventsRaisedForEmittedRecordsBuildNothing) {
    // The record behind such an event has already been sent, so building another from it would
    // deliver the same message twice.
    const Fields emitted = {{"ov_emitted", true}, {"message", "m"}};
    EXPECT_EQ(record_from_event(make_event(kEmittedRecordTarget, emitted)), std::nullopt);
    // The text "true" counts like the boolean, and the mark works under any target, here "t".
    const Fields as_text = {{"ov_emitted", "true"}};
    EXPECT_EQ(record_from_event(make_event("t", as_text)), std::nullopt);
    // The last value wins here too: false after true makes this an ordinary event, and a record is
    // built.
    const Fields overridden = {{"ov_emitted", true}, {"ov_emitted", false}};
    EXPECT_NE(record_from_event(make_event("t", overridden)), std::nullopt);
}

// In this process no dispatcher is installed; the installed sink has no console.
std::shared_ptr<LogSink> quiet_installed_sink() {
    // The first sink installed in the process stays, and later calls get that one back while their
    // new sink is dropped. Callers must therefore use the returned pointer.
    return install_log_sink(std::make_shared<LogSink>(kLogChannelCapacity, kRecentProblemLimit, nullptr));
}

TEST(TaggedLogTest, InstalledSinkReceivesEventsAndRecordsOnce) {
    auto sink = quiet_installed_sink();
    ASSERT_EQ(installed_log_sink(), sink);
    auto receiver = sink->subscribe();

    const Fields fields = {{"log_tag", "OVView"}, {"appid", "demo"}, {"message", "from page"}};
    record_tracing_event(make_event("webview", fields, Level::Error));
    const Fields emitted = {{"ov_emitted", true}, {"message", "echo"}};
    // Carries the mark of an emitted record, so "echo" must not show up among the records read
    // below.
    record_tracing_event(make_event(kEmittedRecordTarget, emitted));

    LogRecord built(LogTag::OVLogic, "built");
    built.set_appid("demo").set_level(Level::Trace);
    emit_log_record(built);

    auto first = receiver.try_recv();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->message(), "from page");
    EXPECT_EQ(first->tag(), LogTag::OVView);
    EXPECT_EQ(first->level(), Level::Error);
    // Compares the whole record, so app id, tag and level must arrive unchanged. It comes second
    // because the receiver hands records out in sending order.
    EXPECT_EQ(receiver.try_recv(), built) << "a trace record is pushed whatever its level";
    EXPECT_FALSE(receiver.try_recv().has_value());
}

TEST(TaggedLogTest, PendingRecordIsEmittedExactlyOnce) {
    auto receiver = quiet_installed_sink()->subscribe();
    {
        PendingLogRecord pending(LogTag::Browser, "tab closed");
        pending.record().set_path(" about:blank ").set_level(Level::Warn);
        // The move hands over the duty to emit. Both objects are destroyed at the closing brace,
        // but only the new owner sends the record, with its path trimmed to "about:blank".
        PendingLogRecord moved(std::move(pending));
        EXPECT_FALSE(receiver.try_recv().has_value()) << "nothing before completion";
    }
    auto record = receiver.try_recv();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->tag(), LogTag::Browser);
    EXPECT_EQ(record->path(), "about:blank");
    EXPECT_EQ(record->level(), Level::Warn);
    EXPECT_FALSE(receiver.try_recv().has_value()) << "the moved-from record emits nothing";

    {
        PendingLogRecord pending(LogTag::Native, "early");
        // Two calls and the destructor make three chances to emit; the first sends the record and
        // the other two do nothing.
        pending.emit();
        pending.emit();
    }
    EXPECT_EQ(receiver.try_recv()->message(), "early");
    EXPECT_FALSE(receiver.try_recv().has_value());
}

}  // namespace
}  // namespace orvane::log
