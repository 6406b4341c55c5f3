// The readers of what the cloud service sends: every input ends in a value or
// an error, and what is accepted keeps its invariants.
#include <gtest/gtest.h>

#include <set>

#include <nlohmann/json.hpp>

#include "ostrel/cloud/delegate_manifest.h"
#include "ostrel/cloud/log_entries.h"
#include "ostrel/cloud/update_check.h"
#include "ostrel/testing/fuzz.h"

namespace ostrel::cloud {
namespace {

// Runs three JSON readers on fuzz inputs grown from seed texts. A callback cannot know which text
// it gets, so it checks properties of the outcome instead of fixed results. A refused manifest or
// update reply must carry a well-formed error. An accepted manifest must hold entries that pass
// their own check under unique names, and an accepted log line must survive being written and read
// again.
TEST(Fuzz, DelegateManifest) {
    const std::vector<std::string> seeds = {
        R"({"functions":[{"name":"a","effect":"read","delegate":true},{"name":"a","effect":"x"},{"name":" b"},7],
            "upload":{"effect":"write","delegate":true}})",
        R"({"functions":[],"upload":true})",
        "[]",
        "{}",
    };
    ostrel::testing::FuzzOptions options;
    // These tokens are the member names and values that the entry checks look at, plus JSON
    // punctuation, so that inputs can get past the syntax and reach those checks.
    options.dictionary = {"\"functions\"", "\"name\"", "\"effect\"", "\"delegate\"", "\"upload\"", "\"read\"",
                          "\"write\"", "\"sensitive\"", "true", "null", "[", "]", "{", "}", ",", ":"};
    ostrel::testing::fuzz(
        seeds,
        [](std::string_view body) {
            auto parsed = parse_delegate_manifest(body);
            if (!parsed) {
                EXPECT_EQ(parsed.error().kind, CloudClientError::Kind::Malformed);
                const auto& text = parsed.error().text;
                // The syntax error is matched by its prefix because the rest, such as a line and
                // column, depends on the input. The other two texts are fixed.
                EXPECT_TRUE(text.starts_with("invalid manifest JSON: ") || text == "manifest root must be an object" ||
                            text == "manifest functions must be an array")
                    << text;
                return;
            }
            std::set<std::string> names;
            // at() throws when the member is absent, so this loop also requires every accepted
            // manifest to have "functions".
            for (const auto& entry : parsed->document().at("functions")) {
                // The check returns a problem or nothing, so false means the entry has no fault.
                EXPECT_FALSE(check_delegate_entry(entry, "entry"));
                const auto name = entry.at("name").get<std::string>();
                EXPECT_TRUE(names.insert(name).second) << "a name twice: " << name;
                // A function entry may be called "upload", but a lookup of that name answers with
                // the upload capability, so the comparison would not hold for it.
                if (name != "upload") {
                    EXPECT_EQ(find_delegate_function(*parsed, name), entry);
                }
            }
            if (auto upload = delegate_upload(*parsed)) {
                EXPECT_FALSE(check_delegate_entry(*upload, "upload"));
            }
        },
        options);
}

TEST(Fuzz, LogEntryLines) {
    const std::vector<std::string> seeds = {
        R"({"id":7,"log":{"timestamp_ms":1000,"level":"info","tag":"Native","ovappId":null,"path":null,"target":null,"message":"ready"}})",
        R"({"id":1,"log":{"timestamp_ms":5,"level":{"warn":null},"tag":"t","appid":"a1","message":"m\u00e9\n"}})",
        R"([3,[9,"debug","t",null,"p",null,"m"]])",
    };
    ostrel::testing::fuzz(seeds, [](std::string_view line) {
        auto read = read_stored_log_entry(line);
        if (!read) return;
        // The written text is not compared with the input, since the seeds show objects and arrays
        // being read alike. From here on the text must be stable: reading it gives an equal entry,
        // and writing that entry gives the same bytes.
        const auto written = write_stored_log_entry(*read);
        auto again = read_stored_log_entry(written);
        ASSERT_TRUE(again) << written << ": " << again.error().to_string();
        EXPECT_EQ(*again, *read);
        EXPECT_EQ(write_stored_log_entry(*again), written);
    });
}

TEST(Fuzz, UpdateCheckReplies) {
    const std::vector<std::string> seeds = {
        R"({"updateInfo":{"version":"3","downloadUrl":"https://d/p.zip","sha256":"ab","minRuntime":null,
            "packageSize":-1,"releaseNotes":["n"],"authentication":{"signed":"s","signatures":["x"]}}})",
        R"({"updateInfo":["1.2","https://d/x"]})",
        R"({"updateInfo":null})",
    };
    ostrel::testing::fuzz(seeds, [](std::string_view body) {
        // Members under unknown names are only syntax-checked, so an accepted
        // reply need not be JSON that a stricter reader takes whole.
        auto read = read_check_update_response(body);
        if (!read) {
            // Whatever the reason for refusing a reply, the error has to be flagged as positioned.
            EXPECT_TRUE(read.error().positioned) << read.error().message;
        }
    });
}

}  // namespace
}  // namespace ostrel::cloud
