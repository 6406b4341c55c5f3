#pragma once
// Looks at a path without following a link at its name.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace orvane::transfer::detail {

// The length of a regular file; none for anything else or an unreadable path.
inline std::optional<std::uint64_t> regular_file_size(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

// Whether anything (a link included) stands at the path.
inline bool exists_no_follow(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace orvane::transfer::detail
