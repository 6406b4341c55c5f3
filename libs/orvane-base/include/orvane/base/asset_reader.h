#pragma once
// Reading the host's asset files: the `assets` folder beside the executable with
// app.json, ui.json and the built-in mini-apps, pages and scripts.
//
// Callers name a file by a path relative to the assets folder; "/" and "\" both
// separate its components. Such a path can never reach outside the folder:
// drive prefixes ("C:") and ".." components are refused, and a symbolic link
// whose target lies outside the folder is refused like them.
//
// All calls are plain blocking calls on the caller's thread and keep no shared
// state: use them from a blocking pool or start-up code.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "orvane/base/limits.h"
#include "orvane/base/platform_error.h"
#include "orvane/base/unique_fd.h"

namespace orvane::platform {

// Start of the refusal text of a path that is not relative or leaves the folder;
// the requested path follows it as the caller passed it.
inline constexpr std::string_view kAssetPathRefusal = "asset path must be relative and stay inside assets: ";

// Reader errors of our own, besides the system's codes.
enum class AssetReadErrc {
    // The file ended before the buffer of `read_exact` was full.
    // Message: "failed to fill whole buffer".
    UnexpectedEof = 1,
};
const std::error_category& asset_read_category();
std::error_code make_error_code(AssetReadErrc e);

// A sequential byte reader over one open asset file; destroying it closes the
// file. Movable, not copyable; one thread at a time.
class AssetReader {
public:
    AssetReader(AssetReader&& other) noexcept;
    AssetReader& operator=(AssetReader&& other) noexcept;
    AssetReader(const AssetReader&) = delete;
    AssetReader& operator=(const AssetReader&) = delete;
    ~AssetReader();

    // Reads up to `buffer.size()` bytes; 0 means the end of the file.
    // Interrupted reads are retried. Errors: the system's read error (EIO, ...).
    std::expected<std::size_t, std::error_code> read(std::span<char> buffer);

    // Fills the whole buffer, or fails with AssetReadErrc::UnexpectedEof when the
    // file ends first (the buffer then holds what was read), or a read error.
    std::expected<void, std::error_code> read_exact(std::span<char> buffer);

    // Everything from the current position to the end of the file, at most
    // `max_bytes` (the caps per kind are in limits.h); a longer file fails with
    // std::errc::file_too_large.
    std::expected<std::string, std::error_code> read_all(std::size_t max_bytes = base::kDefaultReadCapBytes);

private:
    explicit AssetReader(int fd) noexcept : fd_(fd) {}
    friend struct AssetReaderAccess;
    base::UniqueFd fd_;
};

// The full path of `path` inside `assets_dir`, without touching the disk:
// leading "/" and "\" characters are dropped, then the rest is split at "/" and
// "\"; empty and "." components are dropped, every other one is appended. The
// empty path gives `assets_dir` itself. A leading "\\server\share" is thus read
// as the relative path "server/share".
// Errors: InvalidParameter with kAssetPathRefusal + path when the first
// component is a drive ("C:", "c:x"), any component is "..", or the path holds
// a NUL character.
std::expected<std::filesystem::path, PlatformError> resolve_asset_path(const std::filesystem::path& assets_dir,
                                                                       std::string_view path);

// Opens the asset file `path` (see `resolve_asset_path`) for reading. Symbolic
// links are followed as long as the file finally opened lies inside
// `assets_dir`. Errors:
//  - InvalidParameter kAssetPathRefusal + path: refused by `resolve_asset_path`,
//    or a link leads outside `assets_dir`;
//  - AssetNotFound with the full path's text: no such file (also when a folder
//    on the way is missing or is a file);
//  - Platform "failed to open asset {full path}: {system error}" for any other
//    failure, including a path naming a folder.
std::expected<AssetReader, PlatformError> open_asset_reader(const std::filesystem::path& assets_dir,
                                                            std::string_view path);

// Opens any file at `path` (not only an asset; links followed) for a
// sequential read, for callers that take a large file in parts rather than
// whole (hashing a package). A folder is refused with EISDIR; a missing file
// (also when a folder on the way is missing) fails with
// std::errc::no_such_file_or_directory; other failures carry their own code.
std::expected<AssetReader, std::error_code> open_file_reader(const std::filesystem::path& path);

// One file of a listing: its path relative to the listing's base, as UTF-8 text
// with "/" separators (bytes that are not UTF-8 become U+FFFD, "\" becomes
// "/"), and a reader open on it.
struct AssetFile {
    std::string path;
    AssetReader reader;
};
// A listed file, or the failure that took its place.
using AssetEntry = std::expected<AssetFile, PlatformError>;

// Appends to `out` one entry per regular file below `directory`, recursively, in
// the order the folder listing gives them (not sorted); relative paths are
// taken against `base` (the caller usually passes the same folder twice; the
// full path is used when `base` is not a prefix of it). Symbolic links and
// other special files are skipped, so the listing never leaves `directory` and
// cannot loop. The walk never stops at a failure: each becomes a Platform entry
//  - "failed to read asset directory {folder}: {system error}": a folder
//    cannot be listed (its files are then missing);
//  - "failed to read asset directory entry: {system error}": an entry's type
//    cannot be read (the rest of the folder is still listed), or the listing
//    itself failed part-way (the rest of that folder is lost);
//  - "failed to open asset {full path}: {system error}": a file cannot be opened.
void list_asset_tree(const std::filesystem::path& directory, const std::filesystem::path& base,
                     std::vector<AssetEntry>& out);

}  // namespace orvane::platform

template <>
struct std::is_error_code_enum<orvane::platform::AssetReadErrc> : std::true_type {};
