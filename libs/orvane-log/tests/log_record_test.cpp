/*
 * Covers the record as a value: its defaults, the cleaning of its optional texts and the names of
 * its tags. The trimming table is run through all three optional setters, so they are held to one
 * rule: outer white space goes, and text with nothing left is stored as absent.
 */
#include "orvane/log/log_record.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace orvane::log {
namespace {

TEST(LogRecordTest, NewRecordIsInfoStampedNowWithNoOptionalTexts) {
    // Clock readings on both sides bracket the constructor, so the stamp can be checked without a
    // fixed time.
    const auto before = unix_millis_now();
    const LogRecord record(LogTag::OVLogic, "hello");
    const auto after = unix_millis_now();

    EXPECT_EQ(record.message(), "hello");
    EXPECT_EQ(record.tag(), LogTag::OVLogic);
    EXPECT_EQ(record.level(), Level::Info);
    EXPECT_EQ(record.appid(), std::nullopt);
    EXPECT_EQ(record.path(), std::nullopt);
    EXPECT_EQ(record.target(), std::nullopt);
    EXPECT_GE(record.timestamp(), before);
    EXPECT_LE(record.timestamp(), after);
    // Guards the unit: a time in seconds would be a thousand times smaller and fail here.
    EXPECT_GT(record.timestamp(), 1'600'000'000'000u);
}

TEST(LogRecordTest, OptionalTextsAreTrimmedAndBlankMeansAbsent) {
    struct Case {
        std::string input;
        std::optional<std::string> stored;
    };
    // Unicode spaces take several bytes in UTF-8, so trimming has to recognise whole characters.
    // Bytes that form no character must survive even beside real spaces that are removed.
    const Case cases[] = {
        {"demo", "demo"},
        {"  demo \t\n", "demo"},
        {"a b", "a b"},
        {"", std::nullopt},
        {" \r\n\t ", std::nullopt},
        {"\u00A0demo\u3000", "demo"},            // no-break and ideographic spaces
        {"\u2003\u2028", std::nullopt},           // em space, line separator
        {"\u00E9t\u00E9 ", "\u00E9t\u00E9"},     // non-space multi-byte letters kept
        {" \xFF\x80 ", "\xFF\x80"},              // malformed bytes are not white space
    };
    for (const auto& c : cases) {
        LogRecord record(LogTag::Native, "m");
        record.set_appid(c.input).set_path(c.input).set_target(c.input);
        EXPECT_EQ(record.appid(), c.stored) << '"' << c.input << '"';
        EXPECT_EQ(record.path(), c.stored) << '"' << c.input << '"';
        EXPECT_EQ(record.target(), c.stored) << '"' << c.input << '"';
    }

    LogRecord record(LogTag::Native, "m");
    record.set_appid("x").set_appid("   ");
    EXPECT_EQ(record.appid(), std::nullopt) << "a blank value clears an earlier one";
}

TEST(LogRecordTest, TagNamesRoundTripAndMatchExactly) {
    const std::pair<LogTag, std::string_view> names[] = {
        {LogTag::Native, "Native"},   {LogTag::OVView, "OVView"},
        {LogTag::OVLogic, "OVLogic"}, {LogTag::Browser, "Browser"},
        {LogTag::Automation, "Automation"},
    };
    for (const auto& [tag, name] : names) {
        EXPECT_EQ(to_string(tag), name);
        EXPECT_EQ(parse_log_tag(name), tag);
    }
    // Parsing neither folds case nor trims, unlike the setters above.
    EXPECT_EQ(parse_log_tag("ovview"), std::nullopt);
    EXPECT_EQ(parse_log_tag(" Native"), std::nullopt);
    EXPECT_EQ(parse_log_tag(""), std::nullopt);
    // Fixes the numeric value of these enumerators, so reordering or inserting before them fails
    // the test.
    EXPECT_EQ(static_cast<int>(LogTag::Automation), 4);
    EXPECT_EQ(static_cast<int>(Level::Error), 4);
}

}  // namespace
}  // namespace orvane::log
