#pragma once
// File paths that scripts pass to `ov`: which storage area a path lies in,
// what the calling operation may touch, the metadata of a target and the
// script form of it, and filesystem failures as ApiErrors.
//
// Texts: <op> is the calling operation's script name ("OvFile.stat",
// "fs.file"), <arg> the name of its path argument ("path").
//   1002 "<op> requires <arg>"
//   1002 "<op> <arg> must not contain a NUL character"
//   1002 "<op> <arg> must not contain a lone surrogate"
//   1002 "<op> <arg> must be a clean relative path or supported ov:// URI"
//   1002 "<op> <arg> must not contain empty, '.' or '..' segments"
//   1002 "<op> <arg> must target Orvane-managed storage"
//   1002 "<op> <arg> must not target ov://temp"
//   1002 "<op> <arg> must reference a path under ov://userdata|ov://usercache"
//   1002 "<op> <arg> must stay inside ov://userdata|ov://usercache"
//   1002 "<op> <arg> must not pass through a symlink"
//   1005 "<op> failed to inspect <arg>: <error>"
//   1003 "<op>: no such file or directory"   (also for an app without a
//                                              storage directory)
//   3000 "<op>: permission denied"
//   1005 "<op> failed: <error>"
// and the ov:// resolution's own refusals, mapped as OvAppErrors are.
//
// Threads: the caller's (a logic worker); everything is synchronous.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <vesk/context.h>
#include <vesk/value.h>

#include "orvane/logic/api_error.h"

namespace orvane::ovapp {
class OvApp;
}

namespace orvane::logic::fs {

enum class FsRootKind : std::uint8_t { Temp = 0, Userdata = 1, Usercache = 2, GrantedFile = 3 };

// "ov://userdata" or "ov://usercache"; empty for the other kinds.
std::string_view fs_root_name(FsRootKind kind);

struct ResolvedFsPath {
    std::filesystem::path path;
    FsRootKind kind = FsRootKind::Userdata;
};

// The metadata of one path itself (a final link is not followed).
struct FsMetadata {
    bool directory = false;
    bool link = false;
    bool regular = false;  // a regular file (not a FIFO, socket or device)
    std::uint64_t size = 0;
    std::optional<std::uint64_t> modified_ms;
    std::optional<std::uint64_t> accessed_ms;
    std::optional<std::uint64_t> created_ms;  // only when the file system keeps it
};

struct FileStat {
    bool is_file = false;
    bool is_directory = false;
    bool is_symlink = false;
    std::uint64_t size = 0;
    std::optional<std::uint64_t> last_modified_ms;
    std::optional<std::uint64_t> last_accessed_ms;
    std::optional<std::uint64_t> created_ms;
    friend bool operator==(const FileStat&, const FileStat&) = default;
};

// Trims, refuses an empty path, then resolve_fs_path_arg for reading with
// the temp area allowed.
std::expected<ResolvedFsPath, ApiError> resolve_fs_read_arg(const ovapp::OvApp& app, std::string_view raw,
                                                            std::string_view op, std::string_view arg);
// A relative path is the userdata directory joined with it; an ov:// URI is
// resolved and classified. `write` asks for a target the app may change.
std::expected<ResolvedFsPath, ApiError> resolve_fs_path_arg(const ovapp::OvApp& app, std::string_view raw,
                                                            std::string_view op, std::string_view arg,
                                                            bool allow_temp, bool write);
std::expected<void, ApiError> check_clean_relative_path(std::string_view s, std::string_view op, std::string_view arg);
bool is_granted_file_uri(std::string_view s);
// `path` lies under `root` as given, or under its canonical form.
bool path_within_root(const std::filesystem::path& path, const std::filesystem::path& root);

// Containment and the no-link walk below a userdata or usercache root; the
// last component is left to the operation.
std::expected<void, ApiError> resolve_fs_target(const ovapp::OvApp& app, const ResolvedFsPath& resolved,
                                                std::string_view op, std::string_view arg);
std::expected<FsMetadata, ApiError> stat_fs_target(const std::filesystem::path& path, std::string_view op);
// The metadata of `path` itself, or the system error.
std::expected<FsMetadata, std::error_code> read_metadata(const std::filesystem::path& path);
// Moves the last-access time of a usercache target to now; never fails.
void touch_usercache_target(const ResolvedFsPath& resolved);

ApiError map_fs_io_error(std::error_code error, std::string_view op);

// Milliseconds since 1970 of a time given as seconds and nanoseconds; none
// before 1970. Sub-millisecond parts are dropped.
std::optional<std::uint64_t> unix_ms_from_timestamp(std::int64_t seconds, std::uint32_t nanoseconds);

FileStat file_stat_from_metadata(const FsMetadata& metadata);
// {isFile, isDirectory, isSymlink, size, lastModifiedTime?, lastAccessedTime?,
// createTime?}; values of 2^53 and more are BigInts.
vesk::Result<vesk::Value> file_stat_to_js(const vesk::Context& context, const FileStat& stat);

}  // namespace orvane::logic::fs
