#include "orvane/base/in_flight_keys.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>

namespace {

using orvane::base::InFlightKeys;

// A key is refused while a guard holds it, also after the guard moved; a
// moved-from guard gives nothing back, the last holder does.
TEST(InFlightKeys, AKeyIsHeldUntilItsLastGuardIsDropped) {
    InFlightKeys keys;
    std::optional<InFlightKeys::Guard> outer;
    {
        auto first = keys.try_begin("a");
        ASSERT_TRUE(first);
        EXPECT_FALSE(keys.try_begin("a"));
        EXPECT_TRUE(keys.try_begin("b"));  // given back at once
        EXPECT_TRUE(keys.try_begin("b"));
        outer.emplace(std::move(*first));
    }
    EXPECT_FALSE(keys.try_begin("a"));
    outer.reset();
    EXPECT_TRUE(keys.try_begin("a"));
    EXPECT_TRUE(keys.try_begin(""));
    EXPECT_TRUE(keys.try_begin(""));
}

}  // namespace
