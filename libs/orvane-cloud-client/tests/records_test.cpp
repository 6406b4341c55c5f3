// Journal lines of captured log entries and update-check replies.
#include <gtest/gtest.h>

#include "ostrel/cloud/log_entries.h"
#include "ostrel/cloud/update_check.h"

namespace ostrel::cloud {
namespace {

// The exact written form: keys in fixed order, no blanks, and absent optional fields as `null`
// instead of being left out.
constexpr std::string_view kReady =
    R"({"id":7,"log":{"timestamp_ms":1000,"level":"info","tag":"Native","ovappId":null,"path":null,"target":null,"message":"ready"}})";

TEST(LogEntries, WritingIsCompactOrderedAndRoundTrips) {
    StoredLogEntry ready{7, {1000, NetworkLogLevel::Info, "Native", std::nullopt, std::nullopt, std::nullopt, "ready"}};
    EXPECT_EQ(write_stored_log_entry(ready), kReady);

    // The second line holds the edge cases: the largest 64-bit unsigned id, which a detour through
    // a double would round, and a message with quotes, a backslash, control characters and a zero
    // byte. Characters outside ASCII stay as they are and are not escaped.
    const std::string lines[] = {
        std::string(kReady),
        R"({"id":18446744073709551615,"log":{"timestamp_ms":0,"level":"error","tag":"OVLogic","ovappId":"app.a","path":"pages/home","target":"t::x","message":"quote \" back \\ tab \t nl \n nul \u0000 é 😀"}})",
    };
    for (const auto& line : lines) {
        auto read = read_stored_log_entry(line);
        ASSERT_TRUE(read) << read.error().to_string();
        // Reading and writing again must give the same bytes, because the journal's byte total and
        // its rewritten file are built from these lines.
        EXPECT_EQ(write_stored_log_entry(*read), line);
    }
}

TEST(LogEntries, ReadingAcceptsTheOtherSpellings) {
    // Accepts the level as an object with one `null` member, `appid` for `ovappId`, unknown keys
    // at both levels and a trailing CR. The missing `path` and `target` read as absent.
    auto alias = read_stored_log_entry(
        R"({"id":1,"log":{"timestamp_ms":5,"level":{"warn":null},"tag":"t","appid":"a1","message":"m","extra":[1,{}]},"more":0})"
        "\r");
    ASSERT_TRUE(alias) << alias.error().to_string();
    EXPECT_EQ(alias->log.ovapp_id, "a1");
    EXPECT_EQ(alias->log.level, NetworkLogLevel::Warn);
    EXPECT_FALSE(alias->log.path);
    // Writing does not keep the spelling that was read: the alias, the object form and the extra
    // keys are gone, and the absent fields appear as `null`.
    EXPECT_EQ(write_stored_log_entry(*alias),
              R"({"id":1,"log":{"timestamp_ms":5,"level":"warn","tag":"t","ovappId":"a1","path":null,"target":null,"message":"m"}})");

    // Both the entry and its log may be arrays, with the values in the order in which they are
    // written: timestamp, level, tag, app id, path, target, message.
    auto positional = read_stored_log_entry(R"([3,[9,"debug","t",null,"p",null,"m"]])");
    ASSERT_TRUE(positional) << positional.error().to_string();
    EXPECT_EQ(positional->id, 3u);
    EXPECT_EQ(positional->log.path, "p");
}

TEST(LogEntries, ReadingRefusesWhatTheRecordDoesNotAllow) {
    // Levels must match exactly, without other case, synonyms or blanks. `id` and `message` are
    // required. The timestamp must be written as an unsigned integer, so 1e3 is refused although
    // it equals 1000. A key given twice is refused, also when the two are `ovappId` and its alias.
    // An array needs all seven values, and nothing but blanks may follow the record.
    const std::string_view bad[] = {
        R"({"id":1,"log":{"timestamp_ms":5,"level":"WARN","tag":"t","message":"m"}})",
        R"({"id":1,"log":{"timestamp_ms":5,"level":"warning","tag":"t","message":"m"}})",
        R"({"id":1,"log":{"timestamp_ms":5,"level":" warn","tag":"t","message":"m"}})",
        R"({"id":1,"log":{"timestamp_ms":5,"level":"warn","tag":"t"}})",
        R"({"log":{"timestamp_ms":5,"level":"warn","tag":"t","message":"m"}})",
        R"({"id":1,"log":{"timestamp_ms":-1,"level":"warn","tag":"t","message":"m"}})",
        R"({"id":1,"log":{"timestamp_ms":1.0,"level":"warn","tag":"t","message":"m"}})",
        R"({"id":1,"log":{"timestamp_ms":1e3,"level":"warn","tag":"t","message":"m"}})",
        R"({"id":1,"log":{"timestamp_ms":5,"level":"warn","tag":"t","ovappId":"a","appid":"b","message":"m"}})",
        R"({"id":1,"id":2,"log":{"timestamp_ms":5,"level":"warn","tag":"t","message":"m"}})",
        R"([3,[9,"debug","t",null,"p","m"]])",
        R"({"id":1,"log":{"timestamp_ms":5,"level":"warn","tag":"t","message":"m"}} x)",
    };
    for (const auto line : bad) EXPECT_FALSE(read_stored_log_entry(line)) << line;
    // The column counts from 1 and points at the last character of the refused value: 40
    // characters come before `"WARN"`, and its closing quote is number 46.
    EXPECT_EQ(read_stored_log_entry(bad[0]).error().to_string(),
              "unknown variant `WARN`, expected one of `verbose`, `debug`, `info`, `warn`, `error` at line 1 column 46");
    // Parsed on its own, a level has no place in a line, so the message carries no position.
    EXPECT_EQ(parse_network_log_level("warning").error(),
              malformed("unknown variant `warning`, expected one of `verbose`, `debug`, `info`, `warn`, `error`"));
}

// The id is also used as timestamp and message text, so a result that carries no id can still be
// recognised by its message.
StoredLogEntry at(std::uint64_t id, NetworkLogLevel level) {
    return StoredLogEntry{id, {id, level, "t", std::nullopt, std::nullopt, std::nullopt, std::to_string(id)}};
}

TEST(LogEntries, QueueWalksPickTheRightRecords) {
    const LogQueue pending{at(4, NetworkLogLevel::Error), at(6, NetworkLogLevel::Warn), at(7, NetworkLogLevel::Error)};
    // Only ids above the given one are pending. With 5, the error 4 is already done and 7 is the
    // first error left, while 6 is the first warning. With 7 nothing remains, because the id
    // itself is excluded.
    EXPECT_EQ(first_pending_error(pending, 5)->id, 7u);
    EXPECT_EQ(first_pending_warning(pending, 5)->id, 6u);
    EXPECT_FALSE(first_pending_error(pending, 7));
    EXPECT_FALSE(first_pending_warning(pending, 7));

    const LogQueue queue{at(1, NetworkLogLevel::Error), at(2, NetworkLogLevel::Info), at(3, NetworkLogLevel::Warn),
                         at(4, NetworkLogLevel::Info)};
    auto two = newest_exportable_entries(queue, 2);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].message, "3");
    EXPECT_EQ(two[1].message, "1");
    auto one = newest_exportable_entries(queue, 1);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].message, "3");
}

TEST(UpdateCheckReply, OffersDecodeWithTheirDefaults) {
    // None of these replies carries an offer, and that is a successful answer, not an error. The
    // empty array is the positional form with its only field left out.
    for (const auto body : {"{}", R"({"updateInfo":null})", R"({"other":[1]})", "[]"}) {
        auto read = read_check_update_response(body);
        ASSERT_TRUE(read) << body << ": " << read.error().to_string();
        EXPECT_FALSE(read->update_info) << body;
    }
    // Only `version` is required. Missing text fields become empty strings, while missing release
    // notes stay absent.
    auto minimal = read_check_update_response(R"({"updateInfo":{"version":"2.0.0"}})");
    ASSERT_TRUE(minimal);
    ASSERT_TRUE(minimal->update_info);
    EXPECT_EQ(minimal->update_info->version, "2.0.0");
    EXPECT_EQ(minimal->update_info->download_url, "");
    EXPECT_EQ(minimal->update_info->sha256, "");
    EXPECT_FALSE(minimal->update_info->release_notes);

    // The decoder checks types and not meaning: a negative package size passes, and so does `null`
    // for `minRuntime`.
    auto full = read_check_update_response(
        R"({"updateInfo":{"version":"3","downloadUrl":"https://d/p.zip","sha256":"ab","minRuntime":null,"packageSize":-1,"releaseNotes":[],"authentication":{"signed":"s","signatures":["x","y"]}}})");
    ASSERT_TRUE(full) << full.error().to_string();
    EXPECT_EQ(full->update_info->package_size, -1);
    EXPECT_EQ(full->update_info->release_notes, std::vector<std::string>{}) << "an empty list is not an absent one";
    ASSERT_TRUE(full->update_info->authentication);
    EXPECT_EQ(full->update_info->authentication->signatures, (std::vector<std::string>{"x", "y"}));

    // An offer may also be an array; the first value is the version and the second the download
    // URL. Values missing at the end take their defaults.
    auto positional = read_check_update_response(R"({"updateInfo":["1.2","https://d/x"]})");
    ASSERT_TRUE(positional);
    EXPECT_EQ(positional->update_info->download_url, "https://d/x");
    EXPECT_FALSE(positional->update_info->package_size);

    auto no_auth = read_check_update_response(R"({"updateInfo":{"version":"1","authentication":null}})");
    ASSERT_TRUE(no_auth);
    EXPECT_FALSE(no_auth->update_info->authentication);
}

// One wrong field refuses the reply as a whole, so a caller gets an error and not an offer with a
// part silently missing.
TEST(UpdateCheckReply, MalformedOffersFailTheWholeReply) {
    // The package size must be a signed 64-bit integer: 1.5 and 1e6 are refused, as is
    // 9223372036854775808, one above the maximum. `downloadUrl` and `sha256` may be left out but
    // not be `null`. Release notes must be a list, and authentication needs its signatures.
    // `version` must appear exactly once and hold text.
    const std::string_view bad[] = {
        R"({"updateInfo":{"version":"1","packageSize":1.5}})",
        R"({"updateInfo":{"version":"1","packageSize":1e6}})",
        R"({"updateInfo":{"version":"1","downloadUrl":null}})",
        R"({"updateInfo":{"version":"1","sha256":null}})",
        R"({"updateInfo":{"version":"1","releaseNotes":"one"}})",
        R"({"updateInfo":{"version":"1","authentication":{"signed":"s"}}})",
        R"({"updateInfo":{"version":"1","version":"2"}})",
        R"({"updateInfo":{"downloadUrl":"x"}})",
        R"({"updateInfo":{"version":null}})",
        R"({"updateInfo":{"version":"1","packageSize":9223372036854775808}})",
    };
    for (const auto body : bad) EXPECT_FALSE(read_check_update_response(body)) << body;
    // Column 38 is the closing quote of the second `version` key, so the duplicate is reported at
    // the key, before its value is read.
    EXPECT_EQ(read_check_update_response(bad[6]).error().to_string(), "duplicate field `version` at line 1 column 38");
}

}  // namespace
}  // namespace ostrel::cloud
