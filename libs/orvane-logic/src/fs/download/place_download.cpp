/*
 * Moves a finished, staged download to its destination and reports where it landed. With an
 * output, a userdata target must first pass the confinement, existence and quota checks; a
 * Downloads target skips them and may change its name while the move is tried. Without an output,
 * the file gets a hashed name in the temp folder, with an extension taken from the URL or the
 * media type. The checks do not reserve the name, so the no-replace move has the last word on
 * whether it is free. Failures of the placement pass through one lambda that removes the staged
 * file.
 */
#include "fs/download/place_download.h"

#include <array>
#include <chrono>
#include <cstdio>

#include "orvane/transfer/download_names.h"
#include "orvane/transfer/storage_limits.h"

namespace orvane::logic::fs {
namespace {

namespace stdfs = std::filesystem;
using transfer::StorageQuotaErrorKind;

constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;

// A running FNV-1a: the xor comes before the multiplication, and the product wraps modulo 2^64.
// Calls to add continue one hash, so "ab" and "a" followed by "b" give the same value; fields of
// varying length need a separator between them.
struct Fnv1a {
    std::uint64_t hash = kFnvOffset;
    void add(std::string_view bytes) {
        // The bytes are read as unsigned because a signed char from 0x80 up would be sign-extended
        // and would flip the upper bits of the hash as well.
        for (const unsigned char byte : bytes) {
            hash ^= byte;
            hash *= kFnvPrime;
        }
    }
    void add_byte(unsigned char byte) { add(std::string_view(reinterpret_cast<const char*>(&byte), 1)); }
};

std::string trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    // Text of nothing but whitespace has to stop here, since substr throws when its start is npos.
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n\f\v");
    return std::string(text.substr(first, last - first + 1));
}

std::unexpected<DownloadTaskError> message_failure(std::string text) {
    return std::unexpected(DownloadTaskError(DownloadMessageFailure{std::move(text)}));
}

// Moves without replacing; a full disk frees cache space once and tries again.
MoveStatus move_with_disk_full_retry(const PlacementInputs& in, const stdfs::path& target, const MoveSteps& steps) {
    auto moved = move_file(in.staged, target, false, steps);
    // Success and every error but a full disk go straight back, so place_download can still
    // recognise a taken name by its code.
    if (moved || !transfer::is_disk_full_error(moved.error().code)) return moved;
    // With no cache folder nothing is freed, yet the move is still tried a second time. The
    // outcome of that second try is final.
    if (!in.usercache_dir.empty()) transfer::free_space_after_disk_full(in.usercache_dir, in.size);
    return move_file(in.staged, target, false, steps);
}

// The media types whose extension a temp download may take from them.
std::optional<std::string> extension_for_media_type(std::string_view type) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kTable{{
        {"image/jpeg", "jpg"},
        {"image/png", "png"},
        {"image/gif", "gif"},
        {"image/webp", "webp"},
        {"video/mp4", "mp4"},
        {"audio/mpeg", "mp3"},
        {"application/pdf", "pdf"},
    }};
    for (const auto& [name, extension] : kTable)
        if (name == type) return std::string(extension);
    return std::nullopt;
}

}  // namespace

bool exists_itself(const stdfs::path& path) {
    std::error_code error;
    // symlink_status looks at the link itself, so a link whose target is gone still counts as
    // something there. A status that cannot be read gives false.
    const auto status = stdfs::symlink_status(path, error);
    return !error && status.type() != stdfs::file_type::not_found;
}

std::expected<void, DownloadTaskError> confine_to_userdata(const stdfs::path& userdata_dir, const stdfs::path& target) {
    // An app without a userdata folder keeps nothing there (and nothing lands
    // relative to the working directory).
    if (userdata_dir.empty()) return message_failure("download output must stay inside userdata");
    // The paths are compared component by component, as written. With userdata at /a/user, the
    // target /a/user2/f is refused because "user2" differs from "user", where a plain string
    // prefix would match.
    auto t = target.begin();
    for (const auto& part : userdata_dir) {
        if (t == target.end() || *t != part) return message_failure("download output must stay inside userdata");
        ++t;
    }
    // Only components below userdata are tested for links; userdata_dir itself may be one.
    stdfs::path walked = userdata_dir;
    for (; t != target.end(); ++t) {
        const auto& part = *t;
        if (part.empty() || part == "." || part == ".." || part.has_root_path()) return {};
        walked /= part;
        std::error_code error;
        const auto status = stdfs::symlink_status(walked, error);
        // A missing component ends the walk, as nothing below it can exist yet to be a link.
        if (error || status.type() == stdfs::file_type::not_found) return {};
        if (status.type() == stdfs::file_type::symlink)
            return message_failure("download output must not pass through a symlink");
    }
    return {};
}

std::optional<std::string> download_extension(std::string_view url, std::optional<std::string_view> content_type) {
    // The query and fragment go first, or a slash or dot inside them would be taken for part of
    // the file name: "/a/Photo.JPG?x=1/2" leaves "Photo.JPG" and ends as "jpg".
    auto path = url.substr(0, url.find_first_of("?#"));
    while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
    const auto slash = path.find_last_of("/\\");
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    // A leading dot alone marks no extension, so ".profile" falls through to the media type, as
    // does "..".
    if (dot != std::string_view::npos && dot != 0 && name != "..") {
        auto extension = trim(name.substr(dot + 1));
        extension.erase(0, extension.find_first_not_of('.'));
        for (auto& c : extension)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        // A name such as "file." or "file.part" gives nothing usable here; the media type then
        // decides.
        if (!extension.empty() && extension != "part") return extension;
    }
    const auto type = content_type.value_or("");
    // Parameters are cut off before the lookup: "image/png; q=1" becomes "image/png" and gives
    // "png". A missing type is looked up as empty text and matches no entry.
    return extension_for_media_type(trim(type.substr(0, type.find(';'))));
}

std::uint64_t fnv1a_64(std::string_view bytes) {
    Fnv1a fnv;
    fnv.add(bytes);
    return fnv.hash;
}

std::uint64_t temp_download_hash(std::string_view url, const stdfs::path& staged, std::uint64_t size,
                                 unsigned __int128 unix_ns) {
    Fnv1a fnv;
    fnv.add(url);
    // 0xFF occurs in no UTF-8 text, so it marks where the URL ends: "ab" with "c" hashes other
    // bytes than "a" with "bc".
    fnv.add_byte(0xFF);
    fnv.add(staged.string());
    fnv.add_byte(0xFF);
    // Size and time have fixed widths of 8 and 16 bytes and need no separator. The shifts feed the
    // low byte first on every platform: a size of 0x0102 adds 02, 01 and six zeros.
    for (int i = 0; i < 8; ++i) fnv.add_byte(static_cast<unsigned char>(size >> (8 * i)));
    for (int i = 0; i < 16; ++i) fnv.add_byte(static_cast<unsigned char>(unix_ns >> (8 * i)));
    return fnv.hash;
}

std::string temp_download_name(std::string_view url, const stdfs::path& staged, std::uint64_t size,
                               std::string_view extension) {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    // The clock gives the same download a new name at another time. A clock set before 1970 counts
    // as 0, as a negative value would wrap to a huge unsigned one.
    const auto hash = temp_download_hash(url, staged, size, ns < 0 ? 0 : static_cast<unsigned __int128>(ns));
    // Sixteen digits and the terminating zero. The padding keeps the length fixed: a hash of 0xab
    // prints as fourteen zeros and "ab".
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return std::string(hex) + "." + std::string(extension);
}

void remove_staged_download(const stdfs::path& staged) {
    // A missing file is no error to remove, and a failure on the first path does not keep the
    // second from being tried.
    std::error_code ignored;
    stdfs::remove(staged, ignored);
    stdfs::remove(transfer::download_part_path(staged), ignored);
}

void discard_download_output(const std::optional<DownloadOutput>& output, const stdfs::path& staged) {
    if (output && output->path == staged) {
        std::error_code ignored;
        stdfs::remove(transfer::download_part_path(staged), ignored);
        return;
    }
    remove_staged_download(staged);
}

std::expected<DownloadResult, DownloadTaskError> place_download(const PlacementInputs& in, const MoveSteps& steps) {
    const auto fail = [&](DownloadTaskError error) -> std::expected<DownloadResult, DownloadTaskError> {
        remove_staged_download(in.staged);
        return std::unexpected(std::move(error));
    };
    const auto quota_failure = [&](StorageQuotaErrorKind kind) { return fail(DownloadQuotaFailure{kind}); };

    if (in.output) {
        const auto& target = in.output->path;
        if (in.output->storage == DownloadStorage::Userdata) {
            // The staged file goes on a refused target too: nothing else would remove it.
            if (auto confined = confine_to_userdata(in.userdata_dir, target); !confined) return fail(confined.error());
            // Tested before the quotas, so a taken name is reported as such even when the file
            // would not fit either.
            if (exists_itself(target)) return quota_failure(StorageQuotaErrorKind::DestinationAlreadyExists);
            if (const auto fits = transfer::check_userdata_quota(in.userdata_dir, target, in.size);
                fits != StorageQuotaErrorKind::Fits)
                return quota_failure(fits);
            if (const auto fits =
                    transfer::enforce_app_storage_limit(in.userdata_dir, in.usercache_dir, target, in.size);
                fits != StorageQuotaErrorKind::Fits)
                return quota_failure(fits);
        }
        if (target.has_parent_path()) {
            std::error_code error;
            stdfs::create_directories(target.parent_path(), error);
            // The error code is what counts: create_directories also returns false when the folder
            // is already there.
            if (error) return fail(DownloadFileFailure{"create output dir failed: " + error.message()});
        }
        if (in.staged == target) return DownloadResult{target, in.content_type, in.size, in.output->storage};
        // Holds the name being tried, and the result reports it in place of the requested target.
        // If "a.txt" and "a (1).txt" are taken and "a (2).txt" is free, the third move succeeds
        // and that path is returned. The parent folder is created only once, above, so candidates
        // must lie in a folder that exists.
        auto placed_at = target;
        for (;;) {
            auto moved = move_with_disk_full_retry(in, placed_at, steps);
            if (moved) break;
            if (moved.error().code == std::errc::file_exists) {
                // The target was free at the check above but has been taken since; userdata has no
                // second name to try.
                if (in.output->storage == DownloadStorage::Userdata)
                    return quota_failure(StorageQuotaErrorKind::DestinationAlreadyExists);
                if (in.output->storage == DownloadStorage::Downloads && in.next_downloads_candidate) {
                    placed_at = in.next_downloads_candidate();
                    continue;
                }
            }
            // Also reached when a Downloads name is taken and the caller gave no candidate
            // function.
            return fail(DownloadFileFailure{"move download to filePath failed: " + moved.error().text});
        }
        return DownloadResult{placed_at, in.content_type, in.size, in.output->storage};
    }

    // An empty temp_dir would make the folder below a relative "download", created in the working
    // directory.
    if (in.temp_dir.empty()) return fail(DownloadMessageFailure{"create temp dir failed: the app has no temp folder"});
    const auto folder = in.temp_dir / "download";
    std::error_code error;
    stdfs::create_directories(folder, error);
    if (error) return fail(DownloadFileFailure{"create temp dir failed: " + error.message()});
    const auto extension = download_extension(in.url, in.content_type);
    if (!extension)
        return fail(DownloadBusinessFailure{"download response requires Content-Type or a URL file extension", 5003});
    const auto final_path = folder / temp_download_name(in.url, in.staged, in.size, *extension);
    // Runs after the name is built because the quota call takes the final path.
    if (const auto fits = transfer::enforce_temp_quota(in.temp_dir, final_path, in.size);
        fits != StorageQuotaErrorKind::Fits)
        return quota_failure(fits);
    // A name already taken is not replaced by another one here; it ends as a file failure like any
    // other failed move.
    if (auto moved = move_with_disk_full_retry(in, final_path, steps); !moved)
        return fail(DownloadFileFailure{"move download to temp failed: " + moved.error().text});
    return DownloadResult{final_path, in.content_type, in.size, DownloadStorage::Temp};
}

}  // namespace orvane::logic::fs
