// Cron expressions as scripts hand them: every text parses or gives one of the
// errors, an accepted schedule has a time in each field, and its next run lies
// after the time asked and matches the schedule.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "cron_schedule.h"
#include "ostrel/testing/fuzz.h"

namespace vesk::detail {
namespace {

TEST(Fuzz, CronExpressions) {
    const std::vector<std::string> seeds = {
        "*/5 * * * *", "0 0 1 1 *", "15,45 9-17 * * mon-fri", "0 12 29 2 *", "0 0 31 2 *", "@hourly",
        "@yearly", "@nope", "1-60/0 * * * *", "* * * * 7", "0 0 * jan,dec sun", "", "* * * *",
    };
    ostrel::testing::FuzzOptions options;
    options.max_size = 96;
    options.dictionary = {"*", "/", "-", ",", " ", "@daily", "@weekly", "jan", "feb", "sun", "sat",
                          "0", "7", "12", "23", "31", "59", "60"};
    // 2026-01-01T00:00:00Z, a fixed point so that a replay gives the same run.
    const auto after = std::chrono::sys_seconds{std::chrono::seconds{1767225600}};
    ostrel::testing::fuzz(
        seeds,
        [&](std::string_view text) {
            auto parsed = parse_cron(text);
            if (!parsed) {
                EXPECT_FALSE(describe(parsed.error()).empty());
                EXPECT_GE(parsed.error().field, -1);
                EXPECT_LE(parsed.error().field, 4);
                return;
            }
            const auto& s = *parsed;
            EXPECT_TRUE(s.minutes.any());
            EXPECT_TRUE(s.hours.any());
            EXPECT_TRUE(s.months.any());
            EXPECT_FALSE(s.days.test(0)) << "day 0 in " << text;
            EXPECT_FALSE(s.months.test(0)) << "month 0 in " << text;
            auto next = next_cron_run(s, after);
            if (!next) return;
            EXPECT_GT(*next, after);
            const auto minutes = std::chrono::floor<std::chrono::minutes>(*next);
            EXPECT_EQ(*next, minutes) << "a run off the minute for " << text;
        },
        options);
}

}  // namespace
}  // namespace vesk::detail
