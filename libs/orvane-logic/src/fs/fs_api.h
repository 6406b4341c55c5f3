#pragma once
// ov.fs: exists, stat and readDir (queries), mkdir and remove, write, copy and
// rename (changes), over the calling mini-app's storage.
//
// Every member converts its arguments at the call (failures throw), then
// runs its body as a task of the worker and settles its promise. Paths follow
// script_paths.h; changes resolve in write mode (userdata or usercache only,
// never an area's root) and walk the path for links. Writes, copies and
// moves are checked against the storage limits before anything is written,
// build the content in a temporary sibling and put it in place with one
// rename (move_into_place.h); a full disk frees cache space once and tries
// again. A change inside usercache is followed by the cache upkeep (touch,
// then trim toward the cache limit).
//
// Texts: <op> is "fs.<method>"; the path rules' texts, then
//   1002 "fs.readDir path must reference a directory"
//   1005 "fs.readDir failed: <e>", "fs.readDir entry failed: <e>"
//   1005 "fs.mkdir failed: <e>"
//   1005 "fs.remove file failed: <e>", "fs.remove directory failed: <e>"
//   1002 "<op> destination already exists"
//   1002 "fs.write data must be a string", "fs.write encoding must be utf8 or
//        base64", "fs.write invalid base64 data: <e>", "fs.write encoding is
//        only valid for string data", "fs.write data must be ArrayBuffer",
//        "fs.write data must be string, ArrayBuffer, or TypedArray"
//   1002 "fs.copy source must reference a file"
//   1005 "fs.copy metadata failed: <e>"
//   1003 "fs.rename source not found"
//   1002 "fs.rename overwrite only supports file destinations"
//   1005 "fs.rename create dir failed: <e>"
//   1002 "USERDATA_QUOTA_EXCEEDED" | "USERCACHE_QUOTA_EXCEEDED" |
//        "APP_STORAGE_QUOTA_EXCEEDED"
//   1005 "<op> failed: <e>" (the write, copy or move itself)
//
// Threads: the worker of the calling context; the bodies touch the disk on
// it, except readDir's listing, which runs on the blocking pool.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fs/move_into_place.h"
#include "fs/script_paths.h"
#include "orvane/logic/api_error.h"
#include "orvane/transfer/storage_limits.h"

namespace orvane::ovapp {
class OvApp;
}

namespace orvane::logic::fs {

// The limits the changes are checked against: the installed configuration's,
// read at each call, unless a test put its own in place.
transfer::StorageLimits fs_storage_limits();
void set_fs_storage_limits_for_testing(std::optional<transfer::StorageLimits> limits);

// Trims, refuses an empty path, then resolves with the switches.
std::expected<ResolvedFsPath, ApiError> resolve_fs_arg(const ovapp::OvApp& app, std::string_view raw,
                                                       std::string_view op, std::string_view arg, bool allow_temp,
                                                       bool managed_only);
// Write mode (no temp, managed storage only) and the walk for links.
std::expected<ResolvedFsPath, ApiError> resolve_fs_write_path(const ovapp::OvApp& app, std::string_view raw,
                                                              std::string_view op, std::string_view arg);

// After a change inside usercache: touch the target and trim the cache
// folder toward its limit, never deleting the target. Never fails.
void usercache_upkeep(const ovapp::OvApp& app, const ResolvedFsPath& target);

// The area stage, then the storage stage; the refusal as its ApiError.
std::expected<void, ApiError> check_write_quota(const ovapp::OvApp& app, const ResolvedFsPath& destination,
                                                std::uint64_t bytes, const ResolvedFsPath* source, bool move);

// The bytes of a strict base64 text (canonical padding, no white space, zero
// trailing bits), or the decoder's description of the first fault.
std::expected<std::vector<std::uint8_t>, std::string> decode_base64_strict(std::string_view text);

// Runs `step`; when it fails on a full disk, frees max(n + n/4, 1 MiB) of
// cache files (never `protected_paths`) and runs it once more.
MoveStatus retry_after_disk_full(const ovapp::OvApp& app, std::uint64_t n,
                                 std::span<const std::filesystem::path> protected_paths,
                                 const std::function<MoveStatus()>& step);

// Registers the eight members' operations ("fs.exists" ... "fs.remove"); once.
void register_fs_operations();

}  // namespace orvane::logic::fs
