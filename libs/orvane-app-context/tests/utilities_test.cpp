/*
 * Checks the small helpers around the context: the runner-mode switch taken from the environment,
 * the state folder's path, the appearance words and the random extra added to delays.
 */
#include "orvane/app_context/utilities.h"
#include "orvane/app_context/state_dir.h"
#include "orvane/app_context/context_owner.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace orvane::app_context {
namespace {

// What counts is that the variable holds something, not what it says: "0" and "false" turn runner
// mode on as well.
TEST(RunnerModeTest, SetAndNotBlank) {
    const std::pair<const char*, bool> cases[] = {
        {"1", true},
        {"0", true},
        {"false", true},
        {" yes ", true},
        {"", false},
        {"  ", false},
        {"\t\n", false},
        {"\u3000", false},  // ideographic space is white space too
        {"\xff", false},    // not valid UTF-8
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value);
        // The last argument lets setenv replace the value left by the previous row.
        ASSERT_EQ(::setenv("ORVANE_RUNNER", value, 1), 0);
        EXPECT_EQ(runner_mode_from_env(), expected);
    }
    // Also keeps the last row's value from reaching later tests in this process.
    ASSERT_EQ(::unsetenv("ORVANE_RUNNER"), 0);
    EXPECT_FALSE(runner_mode_from_env());
}

TEST(AppStatePathTest, JoinsUnderAppState) {
    EXPECT_EQ(join_app_state_dir("/data"), std::filesystem::path("/data/app_state"));
    EXPECT_EQ(app_state_file_path("/data", "settings.json"), std::filesystem::path("/data/app_state/settings.json"));
}

TEST(AppStatePathTest, TheStateFolderFollowsTheFirstRecordedDataFolder) {
    // The folder functions work on the live context, so it has to exist before the first call; as
    // a local it ends with the test.
    AppContext context;
    EXPECT_EQ(to_string(app_state_dir().error()), "app data directory is not initialized");
    install_app_data_dir("/data");
    // The second folder is ignored silently: the call gives no sign of it.
    install_app_data_dir("/other");
    EXPECT_EQ(app_data_dir().value(), std::filesystem::path("/data"));
    EXPECT_EQ(app_state_dir().value(), std::filesystem::path("/data/app_state"));
}

TEST(ParseAppearanceTest, ExactWordsOnly) {
    EXPECT_EQ(parse_appearance("auto"), AppearancePreference::Auto);
    EXPECT_EQ(parse_appearance("light"), AppearancePreference::Light);
    EXPECT_EQ(parse_appearance("dark"), AppearancePreference::Dark);
    // Neither trimmed nor case-folded, unlike the language preference, which accepts " AuTo\t".
    for (const char* word : {"Dark", " dark", "", "system"}) {
        auto r = parse_appearance(word);
        ASSERT_FALSE(r.has_value()) << word;
        EXPECT_EQ(to_string(r.error()), std::string("appearance: expected auto, light, or dark; received '") + word + "'");
    }
}

TEST(JitteredDelayTest, ShortOrNonPositiveDelaysAreUnchanged) {
    using namespace std::chrono;
    // The extra is a whole number of milliseconds below a tenth of the delay. Under 10 ms that
    // tenth is less than 1 ms, so nothing is added; 9'999'999 ns is the last such value.
    for (nanoseconds d : {nanoseconds(0), nanoseconds(-5), nanoseconds(milliseconds(5)), nanoseconds(9'999'999)}) {
        EXPECT_EQ(jittered_delay(d), d);
    }
}

TEST(JitteredDelayTest, AddsWholeMillisecondsBelowATenth) {
    using namespace std::chrono;
    // A tenth of 60 s gives the 6 s bound below. The odd 123 ns cancel out in the subtraction, as
    // only the extra is in whole milliseconds.
    const nanoseconds base = seconds(60) + nanoseconds(123);
    // The extra can differ from call to call, so the bounds are checked repeatedly.
    for (int i = 0; i < 50; ++i) {
        const nanoseconds extra = jittered_delay(base) - base;
        EXPECT_GE(extra, nanoseconds(0));
        EXPECT_LT(extra, seconds(6));
        EXPECT_EQ(extra % milliseconds(1), nanoseconds(0));
    }
}

TEST(JitteredDelayTest, SaturatesAtTheLargestDuration) {
    using namespace std::chrono;
    // Just 1 ns of room is left, so adding even 1 ms would overflow the signed count; the sum has
    // to be capped for the result not to fall below `d`.
    const nanoseconds d = nanoseconds::max() - nanoseconds(1);
    EXPECT_GE(jittered_delay(d), d);
}

}  // namespace
}  // namespace orvane::app_context
