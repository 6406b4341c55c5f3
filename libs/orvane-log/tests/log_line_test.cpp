/*
 * Checks the text form of a record and the writing of it to a C stream. The first test compares
 * format_log_line with a table of expected lines; the second captures write_log_line in memory and
 * compares the bytes.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "orvane/log/log_sink.h"

namespace orvane::log {
namespace {

TEST(LogLineTest, LineShowsTagAppPathTargetAndMessage) {
    struct Case {
        LogTag tag;
        const char* appid;
        const char* path;
        const char* target;
        const char* message;
        std::string line;
    };
    const Case cases[] = {
        {LogTag::Native, "", "", "", "plain", "[Native] plain\n"},
        {LogTag::OVView, "demo", "", "", "hi", "[OVView:demo] hi\n"},
        {LogTag::OVView, "", "pages/index", "", "hi", "[OVView:pages/index] hi\n"},
        {LogTag::OVLogic, "demo", "pages/index", "", "hi", "[OVLogic:demo:pages/index] hi\n"},
        {LogTag::Native, "", "", "orvane::bootstrap", "up", "[Native][orvane::bootstrap] up\n"},
        {LogTag::Browser, "a", "p", "tab", "x", "[Browser:a:p][tab] x\n"},
        {LogTag::Automation, "a", "", "orvane.ovapp", "x", "[Automation:a] x\n"},
        {LogTag::Native, "", "", "orvane.ovapp.x", "x", "[Native][orvane.ovapp.x] x\n"},
        {LogTag::Native, "", "", "", "", "[Native] \n"},
    };
    for (const auto& c : cases) {
        LogRecord record(c.tag, c.message);
        // Empty strings stand for absent texts, so their brackets and colons must vanish from the
        // line. Every row is an Error, yet no expected line shows a level.
        record.set_appid(c.appid).set_path(c.path).set_target(c.target).set_level(Level::Error);
        EXPECT_EQ(format_log_line(record), c.line);
    }
}

TEST(LogLineTest, WritesTheWholeLineToTheGivenStream) {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* stream = open_memstream(&buffer, &size);
    ASSERT_NE(stream, nullptr);

    LogRecord first(LogTag::OVView, "one");
    first.set_appid("demo");
    write_log_line(first, stream);
    write_log_line(LogRecord(LogTag::Native, "two"), stream);
    // The buffer and size of open_memstream are reliable only after a flush or close, so closing
    // comes before the comparison. The buffer outlives the stream and is freed by the caller.
    std::fclose(stream);

    EXPECT_EQ(std::string(buffer, size), "[OVView:demo] one\n[Native] two\n");
    std::free(buffer);

    write_log_line(first, nullptr);  // nowhere to write: ignored
}

}  // namespace
}  // namespace orvane::log
