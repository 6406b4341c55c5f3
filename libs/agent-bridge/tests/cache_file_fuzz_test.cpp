// The agent program cache file on arbitrary bytes: one record or the
// reader's positioned description of the first fault.
#include <gtest/gtest.h>

#include "ostrel/agent/cache_file.h"
#include "ostrel/testing/fuzz.h"

namespace {

const std::vector<std::string> kSeeds = {
    ostrel::testing::source_file("libs/agent-bridge/tests/data/agent_cli_cache_golden.json"),
    R"({"schema":2,"loginEnv":{"PATH":"/usr/bin"},"programs":{"codex":{"kind":"native","path":"/usr/bin/codex","version":"1.2.3","mtime":1700000000}}})",
    R"({"schema":1})",
    R"({"schema":2,"programs":{"kimi":{"kind":"node","script":"/a/b.js","node":"/usr/bin/node"}}})",
    "{}",
    "",
};

TEST(Fuzz, AgentCacheFile) {
    ostrel::testing::fuzz(
        kSeeds,
        [](std::string_view text) {
            auto cache = ostrel::agent::parse_cache_file(text);
            if (!cache) {
                EXPECT_EQ(cache.error().kind, ostrel::agent::CacheFileError::Kind::Malformed);
                EXPECT_NE(to_string(cache.error()).find(" at line "), std::string::npos) << to_string(cache.error());
            }
        },
        {.dictionary = {"\"schema\"", "\"programs\"", "\"kind\"", "\"loginEnv\"", "\"native\"", "\"node\"", "null",
                        "[", "{", "\":"}});
}

}  // namespace
