#include "host/state_files.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "orvane/base/atomic_file.h"
#include "orvane/base/unique_fd.h"
#include "orvane/base/uuid.h"
#include "ostrel/pal/durable_io.h"
#include "ostrel/pal/file_replace.h"

namespace ostrel::cloud {
namespace {

namespace fs = std::filesystem;

ApiError internal(std::string message) { return ApiError::make("E_INTERNAL", std::move(message)); }

std::error_code last_error() { return {errno, std::system_category()}; }

// The state file of `key`, or the refusal of a key that names no file ("",
// "." and ".." would name the folder or its parent).
CloudResult<fs::path> state_path(const fs::path& dir, std::string_view key) {
    const auto name = sanitize_state_key(key);
    if (name.empty() || name == "." || name == "..") return std::unexpected(internal("cloud state path has no valid file name"));
    return dir / name;
}

CloudResult<std::optional<std::string>> read_file(const fs::path& path) {
    auto bytes = orvane::base::read_file_bytes(path);
    if (bytes) return std::optional<std::string>(std::move(*bytes));
    if (bytes.error() == std::errc::no_such_file_or_directory) return std::optional<std::string>();
    return std::unexpected(internal(fmt::format("read cloud state '{}' failed: {}", path.string(), bytes.error().message())));
}

// Writes, flushes and closes the new temporary file.
std::expected<void, std::error_code> fill_temporary(const fs::path& temp, std::string_view bytes) {
    orvane::base::UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return std::unexpected(last_error());
    std::size_t written = 0;
    while (written < bytes.size()) {
        const auto n = pal::durable_write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        written += static_cast<std::size_t>(n);
    }
    if (pal::durable_fsync(fd.get()) != 0) return std::unexpected(last_error());
    if (::close(fd.release()) != 0) return std::unexpected(last_error());
    return {};
}

}  // namespace

std::string sanitize_state_key(std::string_view key) {
    std::string out;
    out.reserve(key.size());
    for (const char c : key) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) == 0x80) continue;  // the rest of a character already replaced
        const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_';
        out.push_back(kept ? c : '_');
    }
    return out;
}

CloudResult<std::optional<std::string>> read_state_file(const fs::path& dir, std::string_view key,
                                                        const StateSecrets& secrets) {
    auto path = state_path(dir, key);
    if (!path) return std::unexpected(path.error());
    auto bytes = read_file(*path);
    if (!bytes || *bytes) return bytes;
    return secrets.get(key);
}

CloudResult<void> write_state_file(const fs::path& dir, std::string_view key, std::string_view bytes,
                                   const StateSecrets& secrets) {
    auto path = state_path(dir, key);
    if (!path) return std::unexpected(path.error());
    if (!path->has_parent_path()) return std::unexpected(internal("cloud state path has no parent directory"));
    const auto parent = path->parent_path();
    std::error_code created;
    fs::create_directories(parent, created);
    if (created)
        return std::unexpected(internal(fmt::format("create cloud state dir '{}' failed: {}", parent.string(), created.message())));

    auto hex = orvane::base::uuid_v4();
    std::erase(hex, '-');
    const auto temp = parent / fmt::format(".{}.{}.tmp", path->filename().string(), hex);
    auto replaced = fill_temporary(temp, bytes);
    if (replaced) replaced = pal::replace_file(*path, temp);
    if (!replaced) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return std::unexpected(
            internal(fmt::format("write cloud state '{}' failed: {}", path->string(), replaced.error().message())));
    }

    auto read_back = read_file(*path);
    if (!read_back) return std::unexpected(read_back.error());
    if (!*read_back || **read_back != bytes) return std::unexpected(internal("auth meta file failed verification"));
    // Only now may the secure-store copy go: the file is known to hold the value.
    return secrets.remove(key);
}

CloudResult<void> delete_state_file(const fs::path& dir, std::string_view key, const StateSecrets& secrets) {
    auto path = state_path(dir, key);
    if (!path) return std::unexpected(path.error());
    if (auto removed = secrets.remove(key); !removed) return removed;
    if (::unlink(path->c_str()) != 0 && errno != ENOENT)
        return std::unexpected(internal(fmt::format("delete cloud state '{}' failed: {}", path->string(), last_error().message())));
    return {};
}

}  // namespace ostrel::cloud
