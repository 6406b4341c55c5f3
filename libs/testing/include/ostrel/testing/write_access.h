#pragma once
// Running part of a test where a folder cannot be written, also as root (CI
// runs as root, whom permissions do not stop).
#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>

#include <unistd.h>

namespace ostrel::testing {

// Runs `body` unable to write `folder` (and able to read it). As root, the
// process takes another user's identity for the while (the folder stays
// root's, readable by others), and the `writable` folders are given to that
// user; otherwise the folder is made read-only for the while.
template <class Body>
void without_write_access(const std::filesystem::path& folder, Body&& body,
                          std::initializer_list<std::filesystem::path> writable = {}) {
    namespace fs = std::filesystem;
    constexpr uid_t kNobody = 65534;
    const auto readable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec;
    const bool root = ::geteuid() == 0;
    if (root) {
        fs::permissions(folder, readable);
        for (const auto& w : writable) ASSERT_EQ(::chown(w.c_str(), kNobody, kNobody), 0) << w;
        ASSERT_EQ(::setegid(kNobody), 0);
        ASSERT_EQ(::seteuid(kNobody), 0);
    } else {
        fs::permissions(folder, fs::perms::owner_write, fs::perm_options::remove);
    }
    body();
    if (root) {
        ASSERT_EQ(::seteuid(0), 0);
        ASSERT_EQ(::setegid(0), 0);
    } else {
        fs::permissions(folder, fs::perms::owner_write, fs::perm_options::add);
    }
}

}  // namespace ostrel::testing
