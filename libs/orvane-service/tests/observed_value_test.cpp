// The observed value: revision order, no backlog, a change undone before it
// was read, and the unsubscribe order.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvane/service/observed_value.h"

namespace orvane::service {
namespace {

// A waker that counts how often it was woken.
ObserverWaker counting(int& woken, const void* task = nullptr) {
    return ObserverWaker{task, [&woken] { ++woken; }};
}

TEST(ObservedValue, RevisionRules) {
    struct Publication {
        std::uint64_t revision;
        std::string value;
    };
    struct Case {
        const char* name;
        std::vector<Publication> publications;
        std::string value;
        std::uint64_t revision;
        int woken;  // how often a waiting watcher was woken
    };
    const Case cases[] = {
        {"the first is taken whatever its revision", {{0, "a"}}, "a", 0, 1},
        {"same revision is dropped though the value differs", {{4, "a"}, {4, "b"}}, "a", 4, 1},
        {"older revision is dropped", {{4, "a"}, {3, "b"}}, "a", 4, 1},
        {"newer revision with the same value wakes nobody", {{4, "a"}, {7, "a"}}, "a", 7, 1},
        {"newer revision with a new value is taken", {{4, "a"}, {5, "b"}}, "b", 5, 2},
    };
    for (const auto& c : cases) {
        ObservedValue<std::string> value;
        auto watcher = value.watch();
        int woken = 0;
        for (const auto& p : c.publications) {
            while (watcher.next(counting(woken))) {
            }  // delivered, then waits again
            value.publish(p.revision, p.value);
        }
        EXPECT_EQ(value.value(), c.value) << c.name;
        EXPECT_EQ(value.revision(), c.revision) << c.name;
        EXPECT_EQ(woken, c.woken) << c.name;
    }
}

TEST(ObservedValue, AWatcherSeesTheNewestValueOnlyAndAChangeUndoneLeavesNothing) {
    ObservedValue<std::string> value;
    value.publish(1, "A");
    auto watcher = value.watch();
    int woken = 0;
    EXPECT_EQ(watcher.next(counting(woken)), "A");  // the value at subscription
    EXPECT_EQ(watcher.next(counting(woken)), std::nullopt);
    value.publish(2, "B");
    value.publish(3, "A");
    EXPECT_EQ(watcher.next(counting(woken)), std::nullopt);
    value.publish(4, "B");
    value.publish(5, "C");
    EXPECT_EQ(watcher.next(counting(woken)), "C");  // "B" was replaced before it was read
    EXPECT_EQ(watcher.next(counting(woken)), std::nullopt);
}

TEST(ObservedValue, AWatcherBeforeTheFirstValueWaitsForIt) {
    ObservedValue<int> value;
    auto watcher = value.watch();
    int first = 0;
    int second = 0;
    int task = 0;
    EXPECT_EQ(watcher.next(counting(first, &task)), std::nullopt);
    // A second poll of the same task keeps the waker it stored first.
    EXPECT_EQ(watcher.next(counting(second, &task)), std::nullopt);
    value.publish(9, 7);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(watcher.next(counting(first, &task)), 7);
}

TEST(ObservedValue, DroppingAWatcherMovesTheLastIntoItsPlace) {
    ObservedValue<int> value;
    std::optional<ObservedValue<int>::Handle> first(value.watch());
    std::optional<ObservedValue<int>::Handle> second(value.watch());
    auto third = value.watch();
    ASSERT_EQ(value.watcher_ids(), (std::vector<std::uint64_t>{0, 1, 2}));
    first.reset();
    EXPECT_EQ(value.watcher_ids(), (std::vector<std::uint64_t>{2, 1}));
    auto fourth = value.watch();
    EXPECT_EQ(value.watcher_ids(), (std::vector<std::uint64_t>{2, 1, 3}));
    // A dropped watcher is woken no more.
    int woken = 0;
    (void)second->next(counting(woken));
    second.reset();
    value.publish(1, 5);
    EXPECT_EQ(woken, 0);
    EXPECT_EQ(third.next(counting(woken)), 5);
}

}  // namespace
}  // namespace orvane::service
