#pragma once
// The storage limits of a mini-app's temp, cache (usercache) and data
// (userdata) folders and of its storage as a whole, with the eviction of old
// cache and temp files that makes room and the clean-up after a full disk.
//
// Links are never followed nor counted; nothing outside the folder being
// trimmed is deleted (deletions go through handles opened without following
// links). Eviction spans every app's cache only when the cache folder sits in
// the shared "orvane/usercache" folder; elsewhere (test profiles, where
// userdata and temp lie beside it) only the cache folder itself is trimmed.
//
// Marker files: "*.part", "*.lock" and "*.ok" are counted but never evicted,
// nor are temporary siblings (".<name>.orvane-tmp-...") of writes in flight; a
// file with "<stem>.lock" beside it is never evicted; evicting a file deletes
// its "<stem>.ok" too.
//
// All sizes are saturating 64-bit byte counts; a limit of 0 is unlimited.
// Blocking file work with no locks: run it on the blocking pool.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

namespace orvane::transfer {

enum class StorageQuotaErrorKind : std::uint8_t {
    TempQuotaExceeded = 0,
    UsercacheQuotaExceeded = 1,
    UserdataQuotaExceeded = 2,
    AppStorageQuotaExceeded = 3,
    DestinationAlreadyExists = 4,
    Fits = 5,
};

// "TEMP_QUOTA_EXCEEDED", "USERCACHE_QUOTA_EXCEEDED", "USERDATA_QUOTA_EXCEEDED",
// "APP_STORAGE_QUOTA_EXCEEDED", "DESTINATION_ALREADY_EXISTS"; "" for Fits.
std::string_view code_text(StorageQuotaErrorKind kind);

// The four limits in bytes.
struct StorageLimits {
    std::uint64_t temp = 0;
    std::uint64_t usercache = 0;
    std::uint64_t userdata = 0;
    std::uint64_t app_storage = 0;

    // The installed configuration's limits, read now (the defaults without one).
    static StorageLimits configured();
};

struct EvictionCandidate {
    std::filesystem::path path;
    std::uint64_t size = 0;
    std::filesystem::file_time_type modified{};
};

using PathList = std::span<const std::filesystem::path>;

StorageQuotaErrorKind enforce_temp_quota(const std::filesystem::path& temp_dir, const std::filesystem::path& new_file,
                                         std::uint64_t new_length, const StorageLimits& limits = StorageLimits::configured());

StorageQuotaErrorKind check_userdata_quota(const std::filesystem::path& data_dir, const std::filesystem::path& target,
                                           std::uint64_t new_length,
                                           const std::optional<std::filesystem::path>& moved_away = std::nullopt,
                                           const StorageLimits& limits = StorageLimits::configured());

StorageQuotaErrorKind enforce_usercache_limit(const std::filesystem::path& cache_dir, const std::filesystem::path& target,
                                              std::uint64_t new_length,
                                              const std::optional<std::filesystem::path>& moved_away = std::nullopt,
                                              PathList protected_paths = {},
                                              const StorageLimits& limits = StorageLimits::configured());

StorageQuotaErrorKind enforce_app_storage_limit(const std::filesystem::path& data_dir,
                                                const std::filesystem::path& cache_dir,
                                                const std::filesystem::path& target, std::uint64_t new_length,
                                                PathList protected_paths = {},
                                                const StorageLimits& limits = StorageLimits::configured());

// Deletes the oldest evictable files of the cache roots under `folder` until
// `bytes` were freed or nothing is left.
void free_cache_space(const std::filesystem::path& folder, std::uint64_t bytes, PathList protected_paths = {});

// After a write of `bytes` failed on a full disk: frees the larger of 1 MiB
// and 1.25 × bytes from the cache roots (every app's cache when `cache_dir`
// sits in the shared usercache folder, else `cache_dir` alone), before the
// caller retries the write once.
void free_space_after_disk_full(const std::filesystem::path& cache_dir, std::uint64_t bytes,
                                PathList protected_paths = {});

// ENOSPC or EDQUOT.
bool is_disk_full_error(const std::error_code& error);

// Building blocks.
std::uint64_t folder_size(const std::filesystem::path& folder);
std::uint64_t path_size(const std::filesystem::path& path);
std::vector<EvictionCandidate> collect_eviction_candidates(const std::filesystem::path& root, std::uint64_t& total);
void trim_cache_folder(const std::filesystem::path& folder, std::uint64_t limit, std::uint64_t incoming,
                       PathList protected_paths);
bool remove_evicted_file(const std::filesystem::path& root, const std::filesystem::path& resolved_root,
                         const EvictionCandidate& candidate);

}  // namespace orvane::transfer
