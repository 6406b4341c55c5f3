// Navigation targets as scripts give them and the intent store keeps them, and
// the store's file as it is found on disk. A target that reads writes back to
// the same target; a store file of any content loads without failing, keeps
// only well-formed records and writes back to a file that loads the same.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "orvane/service/navigation_intents.h"
#include "orvane/service/navigation_target.h"
#include "ostrel/testing/fuzz.h"

namespace orvane::service {
namespace {

// An input may stop at the parse or at the first read; only a target that reads goes on to the
// round trip. The seeds hold one readable target of each kind and three inputs that do not read: a
// page name with a slash, an unknown kind and an array.
TEST(Fuzz, NavigationTargets) {
    const std::vector<std::string> seeds = {
        R"({"kind":"activate"})",
        R"({"kind":"page","page":" detail ","query":{"id":7,"x":null}})",
        R"({"kind":"app","appId":"app.a","page":"p","query":{"k":"v"}})",
        R"({"kind":"route","name":"open.item","params":{"a":{"b":1}}})",
        R"({"kind":"appLink","url":"https://x/ovapp/open?appId=a"})",
        R"({"kind":"page","page":"a/b"})",
        R"({"kind":"nope"})",
        "[]",
    };
    ostrel::testing::FuzzOptions options;
    options.dictionary = {"\"kind\"", "\"page\"", "\"app\"", "\"route\"", "\"activate\"", "\"appLink\"", "\"appId\"",
                          "\"query\"", "\"params\"", "\"name\"", "\"url\"", "null", "{", "}", "[", "]", ":", ","};
    ostrel::testing::fuzz(
        seeds,
        [](std::string_view text) {
            // With exceptions turned off, text that is not JSON comes back as a discarded value
            // instead of throwing out of the fuzz run.
            auto json = nlohmann::ordered_json::parse(text, nullptr, false);
            if (json.is_discarded()) return;
            auto target = validate_intent_target(json);
            if (!target) {
                EXPECT_EQ(target.error().kind, NavigationError::Kind::InvalidTarget);
                EXPECT_TRUE(target.error().message.starts_with("target")) << target.error().message;
                return;
            }
            EXPECT_FALSE(describe_target(*target).empty());
            // The second read is compared with the first target and not with the input text,
            // because reading already changes some values: the page " detail " is trimmed to
            // "detail".
            auto again = validate_intent_target(navigation_target_to_json(*target));
            ASSERT_TRUE(again) << again.error().message;
            EXPECT_EQ(*again, *target);
        },
        options);
}

TEST(Fuzz, NavigationIntentFiles) {
    // The process id keeps two runs at the same time from overwriting each other's store file.
    const auto dir = std::filesystem::temp_directory_path() /
                     ("navigation-intents-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto file = dir / std::string(kNavigationIntentsFileName);
    const std::vector<std::string> seeds = {
        R"({"v":1,"nextGeneration":3,"records":[{"v":1,"scope":"user","owner":"app.a","id":"n1","generation":2,"token":"t","target":{"kind":"activate"},"createdMs":5,"status":"posted"}]})",
        R"({"v":1,"nextGeneration":-1,"records":[{"v":2},{"v":1,"status":"gone"}]})",
        R"({"v":1,"records":7})",
        "not json",
    };
    ostrel::testing::FuzzOptions options;
    options.dictionary = {"\"v\"", "\"records\"", "\"nextGeneration\"", "\"status\"", "\"pending\"", "\"consumed\"",
                          "\"owner\"", "\"target\"", "null", "1", "{", "}", "[", "]", ":", ","};
    // Most inputs are not JSON: the store's warning for each would fill the log.
    const auto level = spdlog::get_level();
    spdlog::set_level(spdlog::level::off);
    ostrel::testing::fuzz(
        seeds,
        [&](std::string_view text) {
            {
                // The inner scope closes the stream, so the whole input is on disk before the
                // store loads it.
                std::ofstream out(file, std::ios::binary | std::ios::trunc);
                out.write(text.data(), static_cast<std::streamsize>(text.size()));
            }
            NavigationIntentStore store;
            configure_navigation_intents(store, dir);
            load_navigation_intents(store);
            ASSERT_TRUE(write_navigation_intents_file(store));
            // A second store is needed, since one that has loaded reads nothing more until it is
            // configured again. The reload is measured against what the first load kept, because
            // malformed records in the input are dropped there.
            NavigationIntentStore reloaded;
            configure_navigation_intents(reloaded, dir);
            load_navigation_intents(reloaded);
            EXPECT_EQ(reloaded.records, store.records);
            EXPECT_EQ(reloaded.next_generation, store.next_generation);
        },
        options);
    // The level is process-wide, so it is put back for tests that run afterwards in the same
    // process.
    spdlog::set_level(level);
    // The overload with an error code does not throw when the clean-up fails.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

}  // namespace
}  // namespace orvane::service
