#pragma once
// Putting a finished script download where its destination names: a file
// under userdata (confined, quota-checked, never replacing), the Downloads
// target, or a new uniquely named file in temp's "download" folder.
//
// Nothing is ever replaced: the last step is a no-replace rename. When a file
// took the target after it was chosen, a userdata download fails with
// DESTINATION_ALREADY_EXISTS and a Downloads one moves on to the next
// candidate name its caller gives.
//
// Every failure removes the staged file and its in-progress file first, the
// confinement failure included. A move that fails on a full disk evicts
// cache files for the larger of 1 MiB and 1.25 × size and is tried once more.
//
// Threads: the caller's (the download task, holding the job's lock);
// synchronous file system work.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "fs/download/download_records.h"
#include "fs/move_into_place.h"

namespace orvane::logic::fs {

struct PlacementInputs {
    std::string url;
    std::optional<DownloadOutput> output;
    std::filesystem::path userdata_dir;
    std::filesystem::path usercache_dir;
    std::filesystem::path temp_dir;
    std::filesystem::path staged;
    std::uint64_t size = 0;
    std::optional<std::string> content_type;
    // The Downloads destination's next free (and reserved) name, asked for each time the target is taken.
    std::function<std::filesystem::path()> next_downloads_candidate = {};
};

std::expected<DownloadResult, DownloadTaskError> place_download(const PlacementInputs& in,
                                                                const MoveSteps& steps = system_move_steps());

// "download output must stay inside userdata", "download output must not pass
// through a symlink"; an app without a userdata folder keeps nothing there.
std::expected<void, DownloadTaskError> confine_to_userdata(const std::filesystem::path& userdata_dir,
                                                           const std::filesystem::path& target);

// The URL path's extension (lower-cased, not "part"), else the one the media
// type names ("image/jpeg" jpg, ... "application/pdf" pdf, exact case).
std::optional<std::string> download_extension(std::string_view url, std::optional<std::string_view> content_type);

// "<FNV-1a 64 of url, staged path, size and the clock, 16 hex digits>.<extension>".
std::string temp_download_name(std::string_view url, const std::filesystem::path& staged, std::uint64_t size,
                               std::string_view extension);
// FNV-1a 64 of the bytes.
std::uint64_t fnv1a_64(std::string_view bytes);
// The same hash over explicit nanoseconds since 1970.
std::uint64_t temp_download_hash(std::string_view url, const std::filesystem::path& staged, std::uint64_t size,
                                 unsigned __int128 unix_ns);

// Something is at `path` (a dangling symbolic link included).
bool exists_itself(const std::filesystem::path& path);

// Deletes the file and its in-progress file, ignoring failures.
void remove_staged_download(const std::filesystem::path& staged);
// When the transfer wrote to the output itself only its in-progress file goes;
// otherwise the staged file as above.
void discard_download_output(const std::optional<DownloadOutput>& output, const std::filesystem::path& staged);

}  // namespace orvane::logic::fs
