// An agent program's `--version` output on arbitrary bytes: the version the
// detector takes from it is none exactly when every line is blank, else one
// trimmed line of valid UTF-8 found in the output; and that version passes
// through the cache file and the status scripts receive unchanged.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "orvane/base/text.h"
#include "ostrel/agent/cache_file.h"
#include "ostrel/agent/detect.h"
#include "ostrel/agent/locate.h"
#include "ostrel/testing/fuzz.h"

namespace ostrel::agent {
namespace {

const std::vector<std::string> kSeeds = {
    "codex-cli 1.4.0\n",
    "\n\r\n   \t\nkimi 0.5 (/opt/kimi/main.js)\r\n",
    "\xef\xbb\xbf v2.0.1-beta+exp.sha.5114f85 \xe3\x80\x80\n",
    "\xff\xfe\x00v\x001\x00\n",
    "warning: \x1b[33mold config\x1b[0m\n1.0\n",
    std::string("1.0\0rest\n", 9),
    "",
};

TEST(Fuzz, AgentVersionOutput) {
    ostrel::testing::fuzz(
        kSeeds,
        [](std::string_view output) {
            const std::string text = orvane::base::lossy_utf8(output);
            const auto version = version_line(output);
            if (!version) {
                // Every line is blank: white space and line ends only.
                EXPECT_TRUE(orvane::base::is_blank(text));
                return;
            }
            ASSERT_FALSE(version->empty());
            EXPECT_TRUE(orvane::base::is_valid_utf8(*version));
            EXPECT_EQ(version->find('\n'), std::string::npos);
            EXPECT_EQ(orvane::base::trim_white_space(*version), *version);
            const auto at = text.find(*version);
            ASSERT_NE(at, std::string::npos);
            EXPECT_TRUE(orvane::base::is_blank(std::string_view(text).substr(0, at))) << "an earlier line was not blank";

            ProgramMap programs;
            programs["codex"] = CachedProgram{"/usr/bin/codex", NativeLauncher{"/usr/bin/codex"}, LaunchSource::Path,
                                              {}, std::nullopt, version};
            const auto file = serialise_cache_file(std::nullopt, programs);
            ASSERT_TRUE(file) << to_string(file.error());
            const auto read = parse_cache_file(*file);
            ASSERT_TRUE(read) << to_string(read.error());
            EXPECT_EQ(read->programs, programs);

            ProgramStatus status;
            status.program = "codex";
            status.found = true;
            status.version = version;
            const auto json = nlohmann::json::parse(program_status_json({status}), nullptr, false);
            ASSERT_FALSE(json.is_discarded());
            EXPECT_EQ(json.at(0).at("version"), *version);
        },
        {.dictionary = {"\n", "\r\n", "\r", " ", "\t", "\xe3\x80\x80", "\xc2\xa0", "\xef\xbb\xbf", "\xff", "1.2.3"}});
}

}  // namespace
}  // namespace ostrel::agent
