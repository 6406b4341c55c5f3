// When a view asks its page for a full collection, without a browser.
#include "evaluation_keep.h"

#include <gtest/gtest.h>

namespace orvane::webview::chromium {
namespace {

using namespace std::chrono_literals;

// An evaluation whose text may keep exactly 1 MiB (twice the text and the script's own).
constexpr std::size_t kMiBText = (1024 * 1024 - kKeptBytesPerScript) / 2;

// How many such evaluations until the next collection is due (0: none in `limit`).
int evaluations_until_due(EvaluationKeep& keep, int limit) {
    for (int i = 1; i <= limit; ++i)
        if (keep.count(kMiBText)) return i;
    return 0;
}

TEST(EvaluationKeep, OneCollectionIsAskedAtATimeAndTheNextWaitsAsLongAsTheLastTook) {
    EvaluationKeep keep;
    ASSERT_EQ(evaluations_until_due(keep, 100), 16);
    // The one asked for has not answered: nobody else asks meanwhile.
    EXPECT_EQ(evaluations_until_due(keep, 2000), 0);

    struct Case {
        std::chrono::milliseconds took;
        int mib;
    };
    const Case cases[] = {{0ms, 16}, {5ms, 16}, {100ms, 100}, {400ms, 400}, {10'000ms, 512}};
    for (const auto& c : cases) {
        keep.collected(c.took);
        EXPECT_EQ(evaluations_until_due(keep, 1000), c.mib) << c.took.count() << " ms";
    }
}

}  // namespace
}  // namespace orvane::webview::chromium
