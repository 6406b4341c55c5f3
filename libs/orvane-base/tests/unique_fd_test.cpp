/*
 * Follows one descriptor through moves, release and close_checked, asking the kernel after each
 * stage whether the number is still open.
 */
#include "orvane/base/unique_fd.h"

#include <gtest/gtest.h>

#include <fcntl.h>

namespace {

using orvane::base::UniqueFd;

// F_GETFD changes nothing and fails for a number that is not open.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Ownership follows moves; exactly one owner closes, release hands it back.
TEST(UniqueFd, ClosesOnceAndFollowsMoves) {
    int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(raw, 0);
    {
        UniqueFd a(raw);
        UniqueFd b(std::move(a));
        EXPECT_FALSE(a);
        EXPECT_EQ(b.get(), raw);
        UniqueFd c;
        c = std::move(b);
        EXPECT_TRUE(is_open(raw));
    }
    EXPECT_FALSE(is_open(raw));

    raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    UniqueFd kept(raw);
    EXPECT_EQ(kept.release(), raw);
    EXPECT_EQ(kept.close_checked(), 0);  // nothing held
    // The release left raw open without an owner, so a new one can take it without a double close.
    UniqueFd again(raw);
    EXPECT_EQ(again.close_checked(), 0);
    EXPECT_FALSE(again);
    EXPECT_FALSE(is_open(raw));
}

}  // namespace
