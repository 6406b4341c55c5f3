/*
 * Checks the log level rules and the start-up of logging. Plain messages, built records, direct
 * spdlog calls and raised events are sent and compared with what a receiver of the installed sink
 * gets and, in one test, with the exact text on standard error. Bodies that touch global state are
 * plain functions run under EXPECT_EXIT, where a Checker gathers the failures. A StderrCapture
 * must be finished before the Checker, or the failure lines would land in the temporary file.
 */
#include "orvane/log/logging.h"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "orvane/log/log_sink.h"
#include "orvane/log/tagged_log.h"

namespace orvane::log {
namespace {

TEST(LogLevelTest, WordsNameLevels) {
    struct Case {
        std::string_view word;
        std::optional<Level> level;
    };
    // Words match whole, ignoring case and outer blanks: "  WARNING\t" gives Warn, but "de bug"
    // and "errors" give nothing. "off" names no level either.
    const Case cases[] = {
        {"verbose", Level::Trace}, {"trace", Level::Trace}, {"debug", Level::Debug},
        {"info", Level::Info},     {"warn", Level::Warn},   {"warning", Level::Warn},
        {"error", Level::Error},   {"  WARNING\t", Level::Warn}, {"Error", Level::Error},
        {"", std::nullopt},        {"errors", std::nullopt}, {"off", std::nullopt},
        {"fatal", std::nullopt},   {"de bug", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_log_level_word(c.word), c.level) << c.word;
}

// The flag picks the fallback, Debug when true and Info when false, and has no say once a word
// parses. An unknown word such as "loud" counts as unset, so the setting's second member is false.
TEST(LogLevelTest, UnsetOrUnknownFallsBackOnTheDevelopmentEndpoint) {
    EXPECT_EQ(resolve_log_level("trace", false), (LogLevelSetting{Level::Trace, true}));
    EXPECT_EQ(resolve_log_level("error", true), (LogLevelSetting{Level::Error, true}));
    EXPECT_EQ(resolve_log_level(std::nullopt, false), (LogLevelSetting{Level::Info, false}));
    EXPECT_EQ(resolve_log_level(std::nullopt, true), (LogLevelSetting{Level::Debug, false}));
    EXPECT_EQ(resolve_log_level("loud", false), (LogLevelSetting{Level::Info, false}));
    EXPECT_EQ(resolve_log_level("loud", true), (LogLevelSetting{Level::Debug, false}));
}

// The tests below change process-wide state (the installed sink, the event
// dispatcher, spdlog's default logger), so each runs in a fresh child process
// and reports through its exit code and standard error.

class Checker {
public:
    // Gathers instead of stopping, so one run of the child can report several failed checks.
    // Failures of gtest's own expectations inside the child would not reach the parent's result.
    void expect(bool ok, const std::string& what) {
        if (!ok) failures_.push_back(what);
    }
    // _Exit runs no destructors or exit handlers and need not flush stdio, hence the explicit
    // fflush before it.
    [[noreturn]] void finish() {
        for (const auto& f : failures_) std::fprintf(stderr, "FAILED: %s\n", f.c_str());
        std::fflush(stderr);
        std::_Exit(failures_.empty() ? 0 : 1);
    }

private:
    std::vector<std::string> failures_;
};

// Sends standard error to a temporary file until the capture is read.
class StderrCapture {
public:
    // saved_ must be duplicated before descriptor 2 is replaced. The flush sends earlier text to
    // the real standard error rather than into the file.
    StderrCapture() : file_(std::tmpfile()), saved_(::dup(2)) {
        std::fflush(stderr);
        ::dup2(::fileno(file_), 2);
    }
    // Call this once: it closes both handles, and no destructor restores standard error. The flush
    // must come before dup2, so that buffered text still reaches the file.
    std::string finish() {
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        std::string text;
        // Descriptor 2 shared this file's offset, which now stands after the last write; without
        // the rewind the read would find nothing.
        std::rewind(file_);
        char buffer[4096];
        while (auto n = std::fread(buffer, 1, sizeof buffer, file_)) text.append(buffer, n);
        std::fclose(file_);
        return text;
    }

private:
    std::FILE* file_;
    int saved_;
};

class InitLoggingDeathTest : public ::testing::Test {
protected:
    // This style starts the test binary anew for the child instead of going on from a fork of the
    // running process, so state left by earlier tests is not inherited.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

void plain_and_tagged_records_print_once() {
    Checker check;
    ::unsetenv("ORVANE_LOG_LEVEL");
    // Opened before init_logging, so a stray start-up line would also break the exact comparison
    // below.
    StderrCapture capture;
    const auto setting = init_logging(false);
    check.expect(setting == LogLevelSetting{Level::Info, false}, "level info, not explicit");
    auto sink = installed_log_sink();
    check.expect(sink != nullptr, "sink installed");
    auto receiver = sink->subscribe();

    error("orvane_settings", "corrupt {}: {}; using defaults", "/tmp/settings.json", "bad JSON");
    debug("orvane_settings", "below the level {}", 1);
    LogRecord built(LogTag::OVView, "page ready");
    built.set_appid(" demo ").set_path("pages/index");
    emit_log_record(built);
    // Uses spdlog's default logger, which must lead to the sink after init_logging. The resulting
    // record is tagged Native and has no target.
    spdlog::warn("direct {}", "spdlog");
    // The script console target with scope "appservice" gives the tag OVLogic, and that target is
    // not itself kept in the record.
    raise_event(Level::Info, kScriptConsoleTarget, "console",
                {{"scope", "appservice"}, {"message", "from logic"}, {"appid", "demo"}});

    const std::string printed = capture.finish();
    // The debug message is missing because the level is Info. The brackets hold the tag, then the
    // target or the app id and path; " demo " comes out trimmed.
    const std::string expected_lines =
        "[Native][orvane_settings] corrupt /tmp/settings.json: bad JSON; using defaults\n"
        "[OVView:demo:pages/index] page ready\n"
        "[Native] direct spdlog\n"
        "[OVLogic:demo] from logic\n";
    check.expect(printed == expected_lines, "console lines were:\n" + printed);

    std::vector<std::string> received;
    while (auto r = receiver.try_recv()) {
        received.push_back(fmt::format("{}|{}|{}|{}", to_string(r->tag()), to_string(r->level()),
                                       r->target().value_or("-"), r->message()));
    }
    const std::vector<std::string> expected_records = {
        "Native|error|orvane_settings|corrupt /tmp/settings.json: bad JSON; using defaults",
        "OVView|info|-|page ready",
        "Native|warn|-|direct spdlog",
        "OVLogic|info|-|from logic",
    };
    check.expect(received == expected_records, "records received: " + fmt::format("{}", fmt::join(received, " / ")));
    // Two matches the one error and the one warning; the two info records are not kept as
    // problems.
    check.expect(sink->recent_problems().size() == 2, "two problems kept");
    check.finish();
}

TEST_F(InitLoggingDeathTest, PlainMessagesAndRecordsReachTheSinkAndConsoleOnce) {
    // The empty pattern matches any output, so the exit code alone decides.
    EXPECT_EXIT(plain_and_tagged_records_print_once(), ::testing::ExitedWithCode(0), "");
}

void explicit_level_is_read_once() {
    Checker check;
    ::setenv("ORVANE_LOG_LEVEL", " Warning ", 1);
    check.expect(log_level_setting() == std::nullopt, "nothing recorded before start");
    StderrCapture capture;
    const auto setting = init_logging(false);
    check.expect(setting == LogLevelSetting{Level::Warn, true}, "warn, explicit");
    ::setenv("ORVANE_LOG_LEVEL", "trace", 1);
    // Both inputs differ now, "trace" and true, yet the first result, Warn and explicit, must come
    // back.
    check.expect(init_logging(true) == setting, "a second start changes nothing");
    check.expect(log_level_setting() == setting, "setting recorded");
    check.expect(!enabled(Level::Info) && enabled(Level::Warn), "facade level is warn");

    auto receiver = installed_log_sink()->subscribe();
    info("orvane::bootstrap", "hidden");
    raise_event(Level::Info, "t", "n", {{"message", "hidden event"}});
    warn("orvane::bootstrap", "shown");
    LogRecord quiet(LogTag::Native, "built at info");
    // Messages and raised events are filtered at Warn, but a record handed to emit_log_record is
    // not, so this one is delivered although it is at Info.
    emit_log_record(quiet);
    // Called only to restore standard error; the captured text is not examined.
    capture.finish();

    std::vector<std::string> received;
    while (auto r = receiver.try_recv()) received.push_back(r->message());
    check.expect(received == std::vector<std::string>{"shown", "built at info"},
                 "received: " + fmt::format("{}", fmt::join(received, " / ")));
    check.finish();
}

TEST_F(InitLoggingDeathTest, ExplicitLevelIsReadOnceAndFiltersMessages) {
    EXPECT_EXIT(explicit_level_is_read_once(), ::testing::ExitedWithCode(0), "");
}

void nothing_reaches_listeners_before_the_sink_is_installed() {
    Checker check;
    // The receiver listens on a sink that is not installed yet, so anything delivered too early
    // would show up in it.
    auto sink = std::make_shared<LogSink>(16, 16, nullptr);
    auto receiver = sink->subscribe();
    check.expect(installed_log_sink() == nullptr, "no sink at first");

    const EventField fields[] = {{"message", "event"}};
    record_tracing_event(Event{EventMetadata{"n", "t", Level::Error}, fields});
    emit_log_record(LogRecord(LogTag::Native, "record"));
    error("orvane::bootstrap", "plain");  // goes to spdlog's own output only
    check.expect(!receiver.try_recv().has_value(), "nothing delivered before installation");

    check.expect(install_log_sink(sink) == sink, "first sink installed");
    auto other = std::make_shared<LogSink>(16, 16, nullptr);
    // install_log_sink returns the sink in force, not the one passed in, which is how the caller
    // learns that the first one stays.
    check.expect(install_log_sink(other) == sink, "a later sink is ignored");
    check.expect(install_log_sink(nullptr) == sink, "a null sink is ignored");

    record_tracing_event(Event{EventMetadata{"n", "t", Level::Error}, fields});
    emit_log_record(LogRecord(LogTag::Native, "record"));
    std::vector<std::string> received;
    while (auto r = receiver.try_recv()) received.push_back(r->message());
    // Just the second round arrives: what was sent before installation is not stored and replayed.
    check.expect(received == std::vector<std::string>{"event", "record"}, "delivered after installation");

    // init_logging keeps the sink it finds.
    ::unsetenv("ORVANE_LOG_LEVEL");
    init_logging(false);
    check.expect(installed_log_sink() == sink, "init_logging keeps the installed sink");
    check.finish();
}

TEST_F(InitLoggingDeathTest, NothingReachesListenersBeforeTheSinkIsInstalled) {
    EXPECT_EXIT(nothing_reaches_listeners_before_the_sink_is_installed(),
                ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orvane::log
