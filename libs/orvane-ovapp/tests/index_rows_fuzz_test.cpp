// What the index database and the manifests hand back: rows of the installed
// and downloaded tables, and language tags. A row that reads writes back to a
// text that reads to the same record; a language tag splits into lower-case
// pieces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvane/ovapp/core/index_tables.h"
#include "orvane/ovapp/core/manifest_loading.h"
#include "ostrel/testing/fuzz.h"

namespace orvane::ovapp {
namespace {

// Whole tokens of the row format, quotes included, so mutated inputs can still look like rows. The
// last number is the largest signed 64-bit value, an edge for last_open_at.
const std::vector<std::string> kRowDictionary = {
    "\"ovappid\"", "\"release_type\"", "\"version\"", "\"fingermark\"", "\"install_path\"", "\"last_open_at\"",
    "\"checksum_sha256\"", "\"zip_path\"", "\"release\"", "\"draft\"", "\"1.2.3\"", "null", "[", "]", "{", "}",
    ",", ":", "0", "-1", "9223372036854775807"};

// A row that reads writes back to a text that reads to the same record.
template <class Parse, class Write>
void fuzz_rows(const std::vector<std::string>& seeds, Parse parse, Write write) {
    ostrel::testing::FuzzOptions options;
    options.dictionary = kRowDictionary;
    ostrel::testing::fuzz(
        seeds,
        [&](std::string_view text) {
            // Rejecting an input is a valid outcome as long as the error says something; the round
            // trip is checked only for rows that parse.
            auto record = parse(text);
            if (!record) {
                EXPECT_FALSE(record.error().message.empty());
                return;
            }
            auto written = write(*record);
            ASSERT_TRUE(written) << written.error().message;
            auto again = parse(*written);
            ASSERT_TRUE(again) << again.error().message << " for " << *written;
            // Records are compared, not texts: a row given as an array or with its keys in another
            // order need not be written back the same way.
            EXPECT_EQ(*again, *record);
        },
        options);
}

// The seeds cover the object form, the array form without a checksum, a duplicate key and an empty
// object, so both the accepting and the rejecting paths have a starting point.
TEST(Fuzz, InstalledRows) {
    fuzz_rows(
        {
            R"({"ovappid":"app.a","release_type":"release","version":"1.2.3","fingermark":"f","install_path":"/x","last_open_at":5,"checksum_sha256":"ab"})",
            R"(["app.a","draft","0.0.1","f","/x",0])",
            R"({"ovappid":"a","ovappid":"b"})",
            "{}",
        },
        parse_installed_record, installed_record_json);
}

// The last seed names a channel that is neither release nor draft, to start from the error path.
TEST(Fuzz, DownloadedRows) {
    fuzz_rows(
        {
            R"({"ovappid":"app.a","release_type":"release","version":"1.2.3","zip_path":"/z.zip","checksum_sha256":"ab"})",
            R"(["app.a","draft","2.0.0-rc.1","/z.zip"])",
            R"({"ovappid":"app.a","release_type":"nightly","version":"1","zip_path":""})",
        },
        parse_pending_update_record, pending_update_record_json);
}

// Refuses only A to Z and the two separators. Digits, other bytes and an empty piece pass, since
// arbitrary input may leave them in a tag.
bool lower_ascii(const std::string& piece) {
    for (unsigned char c : piece) {
        if (c >= 'A' && c <= 'Z') return false;
        if (c == '-' || c == '_') return false;
    }
    return true;
}

TEST(Fuzz, ManifestLanguageTags) {
    const std::vector<std::string> seeds = {"zh-Hant-TW", "en_US", "zh-cn", "sr-Latn-RS", "--x--", "", "de-419-x"};
    ostrel::testing::FuzzOptions options;
    options.max_size = 64;
    options.dictionary = {"-", "_", "zh", "Hans", "TW", "419", "x"};
    ostrel::testing::fuzz(
        seeds,
        [](std::string_view text) {
            // The parser has no error result: any text gives a tag, so the checks below must hold
            // for malformed input too.
            const auto tag = parse_language_tag(text);
            EXPECT_TRUE(lower_ascii(tag.language)) << tag.language;
            if (tag.script) {
                EXPECT_EQ(tag.script->size(), 4u);
                EXPECT_TRUE(lower_ascii(*tag.script));
            }
            // Two characters fit a country such as "tw", three an area number such as "419".
            if (tag.region) {
                EXPECT_TRUE(tag.region->size() == 2 || tag.region->size() == 3) << *tag.region;
                EXPECT_TRUE(lower_ascii(*tag.region));
            }
            // An implied script is either one of the two Chinese scripts or the script the tag
            // itself carries, so for "sr-Latn-RS" only "latn" could pass besides those two.
            if (auto script = implied_script(tag)) {
                EXPECT_TRUE(*script == "hans" || *script == "hant" || script == tag.script) << *script;
            }
        },
        options);
}

}  // namespace
}  // namespace orvane::ovapp
