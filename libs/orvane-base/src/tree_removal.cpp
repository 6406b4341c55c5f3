#include "orvane/base/tree_removal.h"

#include "orvane/base/unique_fd.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>
#include <string>
#include <vector>

namespace orvane::base {
namespace {

namespace fs = std::filesystem;

std::error_code last_error() { return {errno, std::generic_category()}; }

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The names inside the directory `dir`, without "." and "..".
std::expected<std::vector<std::string>, std::error_code> list_names(int dir) {
    const int listing_fd = ::dup(dir);
    if (listing_fd < 0) return std::unexpected(last_error());
    DIR* listing = ::fdopendir(listing_fd);
    if (!listing) {
        const auto error = last_error();
        ::close(listing_fd);
        return std::unexpected(error);
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string entry_name = entry->d_name;
        if (entry_name != "." && entry_name != "..") names.push_back(entry_name);
    }
    ::closedir(listing);
    return names;
}

// Removes the non-directory `name` of `parent`; one that is gone is success.
std::expected<void, std::error_code> unlink_entry(int parent, const char* name) {
    if (::unlinkat(parent, name, 0) != 0 && errno != ENOENT) return std::unexpected(last_error());
    return {};
}

// A directory being emptied: its name in its parent, what is left to remove
// inside it, and the identity of its parent to check the way back up.
struct Level {
    std::string name;
    std::vector<std::string> names;
    std::size_t next = 0;
    dev_t parent_dev = 0;
    ino_t parent_ino = 0;
};

// Removes the entry `name` of the directory `parent`, with everything below a
// real directory; a link is unlinked as it is. Iterative and holding one
// directory handle at a time, so that no depth of tree runs out of stack or
// of file descriptors: the way back up goes through "..", checked against the
// parent's identity so that a tree moved meanwhile is left alone.
std::expected<void, std::error_code> remove_entry(int parent, const char* name) {
    UniqueFd current(::dup(parent));
    if (!current) return std::unexpected(last_error());
    std::vector<Level> levels;

    // Removes `entry` inside `current`, or enters it when it is a directory.
    auto visit = [&](const std::string& entry) -> std::expected<void, std::error_code> {
        struct stat st {};
        if (::fstatat(current.get(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) return {};
            return std::unexpected(last_error());
        }
        if (!S_ISDIR(st.st_mode)) return unlink_entry(current.get(), entry.c_str());
        UniqueFd dir(::openat(current.get(), entry.c_str(), kDirFlags));
        if (!dir) {
            // Replaced by a link or a file meanwhile: remove that entry itself.
            if (errno == ELOOP || errno == ENOTDIR) return unlink_entry(current.get(), entry.c_str());
            if (errno == ENOENT) return {};
            return std::unexpected(last_error());
        }
        struct stat here {};
        if (::fstat(current.get(), &here) != 0) return std::unexpected(last_error());
        auto names = list_names(dir.get());
        if (!names) return std::unexpected(names.error());
        levels.push_back({entry, std::move(*names), 0, here.st_dev, here.st_ino});
        current = std::move(dir);
        return {};
    };

    if (auto done = visit(name); !done) return done;
    while (!levels.empty()) {
        auto& level = levels.back();
        if (level.next < level.names.size()) {
            const auto entry = level.names[level.next++];
            if (auto done = visit(entry); !done) return done;
            continue;
        }
        UniqueFd up(::openat(current.get(), "..", kDirFlags));
        if (!up) return std::unexpected(last_error());
        struct stat st {};
        if (::fstat(up.get(), &st) != 0) return std::unexpected(last_error());
        if (st.st_dev != level.parent_dev || st.st_ino != level.parent_ino)
            return std::unexpected(std::make_error_code(std::errc::device_or_resource_busy));
        current = std::move(up);
        if (::unlinkat(current.get(), level.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
            return std::unexpected(last_error());
        levels.pop_back();
    }
    return {};
}

}  // namespace

std::expected<void, std::error_code> remove_tree_below(const fs::path& root, const fs::path& target) {
    const auto relative = target.lexically_normal().lexically_relative(root.lexically_normal());
    std::vector<std::string> parts;
    for (const auto& part : relative) {
        const auto text = part.native();
        if (text.empty() || text == ".") continue;
        if (text == "..") return std::unexpected(std::make_error_code(std::errc::invalid_argument));
        parts.push_back(text);
    }
    if (relative.empty() || parts.empty()) return std::unexpected(std::make_error_code(std::errc::invalid_argument));

    UniqueFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) {
        if (errno == ENOENT) return {};
        return std::unexpected(last_error());
    }
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        UniqueFd next(::openat(dir.get(), parts[i].c_str(), kDirFlags));
        if (!next) {
            const int error = errno;
            if (error == ENOENT) return {};
            struct stat st {};
            const bool link = ::fstatat(dir.get(), parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
            if (link || error == ELOOP)
                return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
            return std::unexpected(std::error_code(error, std::generic_category()));
        }
        dir = std::move(next);
    }
    return remove_entry(dir.get(), parts.back().c_str());
}

void evict_to_size_limit(const fs::path& directory, std::uint64_t limit_bytes,
                         const std::optional<fs::path>& protected_path) {
    if (limit_bytes == 0) return;
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(directory, ec))) return;

    struct Entry {
        fs::path path;
        std::uint64_t size;
        fs::file_time_type time;
    };
    std::vector<Entry> files;
    std::uint64_t total = 0;
    fs::recursive_directory_iterator it(directory, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code entry_ec;
        const auto status = it->symlink_status(entry_ec);
        if (entry_ec || !fs::is_regular_file(status)) continue;
        const auto size = it->file_size(entry_ec);
        if (entry_ec) continue;
        auto time = it->last_write_time(entry_ec);
        if (entry_ec) time = fs::file_time_type::clock::from_sys(std::chrono::system_clock::time_point{});
        files.push_back({it->path(), size, time});
        total += size;
    }
    // Below 80 % of the limit there is nothing to do.
    if (static_cast<long double>(total) < static_cast<long double>(limit_bytes) * 0.8L) return;
    std::stable_sort(files.begin(), files.end(), [](const Entry& a, const Entry& b) { return a.time < b.time; });
    const std::uint64_t target = limit_bytes / 2;
    for (const auto& file : files) {
        if (total <= target) break;
        if (protected_path && file.path.lexically_normal() == protected_path->lexically_normal()) continue;
        if (remove_tree_below(directory, file.path)) total -= file.size;
    }
}

void remove_file_quietly(const std::filesystem::path& path) noexcept {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

}  // namespace orvane::base
