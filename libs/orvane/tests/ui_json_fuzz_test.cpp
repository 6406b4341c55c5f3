// `ui.json` on arbitrary bytes, read the way the host reads it at start-up
// beside the shipped `app.json`: a configuration always comes back (a bad
// `ui.json` only skips its surfaces).
#include <gtest/gtest.h>

#include <fstream>

#include "loader_test_support.h"
#include "orvane/host/app_config_loader.h"
#include "ostrel/testing/fuzz.h"
#include "ostrel/testing/temp_dir.h"

namespace {

TEST(Fuzz, UiJson) {
    // source_file gives an empty string when OSTREL_SOURCE_DIR is unset or the file cannot be
    // read, so the check below keeps a missing asset from looking like a loader failure.
    const std::string app_json = ostrel::testing::source_file("assets/app.json");
    ASSERT_FALSE(app_json.empty()) << "the shipped app.json was not found (OSTREL_SOURCE_DIR)";
    ostrel::testing::TempDir assets;
    // The temporary stream is closed at the end of the statement, so the whole file is on disk
    // before the first load.
    std::ofstream(assets.path() / "app.json", std::ios::binary) << app_json;
    const std::vector<std::string> seeds = {
        ostrel::testing::source_file("assets/ui.json"),
        R"({"surfaces":[{"id":"s","role":"aside","edge":"right","content":{"kind":"url","url":"https://a.example/"}}]})",
        R"({"surfaces":[{"id":"n","role":"aside","content":{"kind":"native","name":"terminal"}}],"activators":[{"label":"N","action":{"type":"openSurface","surface":"n"}}]})",
        R"({"surfaces":{}})",
        "",
    };
    // The ASSERT in the target only leaves the lambda; the driver then sees the recorded failure,
    // saves the input and stops.
    ostrel::testing::fuzz(
        seeds,
        [&](std::string_view text) {
            // Truncating leaves nothing of a longer earlier input behind, so a failure can be
            // replayed from its one input.
            std::ofstream(assets.path() / "ui.json", std::ios::binary | std::ios::trunc) << text;
            const auto config = orvane::host::load_app_config(orvane::host::config_for(assets.path()));
            ASSERT_TRUE(config.has_value()) << "ui.json must never make the shipped app.json fail";
        },
        {.max_size = 2048,
         .dictionary = {"\"surfaces\"", "\"activators\"", "\"role\"", "\"aside\"", "\"main\"", "\"edge\"", "\"content\"",
                        "\"kind\"", "\"ovapp\"", "\"native\"", "\"url\"", "\"action\"", "\"surface\"", "null", "[", "{"}});
}

}  // namespace
