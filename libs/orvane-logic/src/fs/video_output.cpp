#include "fs/video_output.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>

#include <fmt/format.h>

#include "fs/fs_api.h"
#include "fs/script_paths.h"
#include "fs/storage_quota.h"
#include "orvane/base/text.h"
#include "orvane/ovapp/core/ov_uri.h"
#include "orvane/ovapp/core/ovapp.h"

namespace orvane::logic::fs {
namespace {

namespace stdfs = std::filesystem;
using transfer::StorageQuotaErrorKind;

std::string system_text(int error) { return std::error_code(error, std::generic_category()).message(); }

bool begins_with_components(const stdfs::path& path, const stdfs::path& root) {
    auto p = path.begin();
    for (const auto& part : root) {
        if (part.empty()) continue;
        while (p != path.end() && p->empty()) ++p;
        if (p == path.end() || *p != part) return false;
        ++p;
    }
    return true;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Charges the file's size to the storage of `root_kind`; a refusal deletes it.
std::expected<void, ApiError> charge_output(const ovapp::OvApp& app, FsRootKind root_kind, const stdfs::path& file,
                                            std::uint64_t size) {
    const auto limits = fs_storage_limits();
    auto answer = StorageQuotaErrorKind::Fits;
    switch (root_kind) {
        case FsRootKind::Temp:
            answer = transfer::enforce_temp_quota(app.session_temp_dir(), file, size, limits);
            break;
        case FsRootKind::Userdata:
            answer = transfer::check_userdata_quota(app.user_data_dir(), file, size, std::nullopt, limits);
            if (answer == StorageQuotaErrorKind::Fits)
                answer = transfer::enforce_app_storage_limit(app.user_data_dir(), app.user_cache_dir(), file, size, {},
                                                             limits);
            break;
        default: {
            const stdfs::path protect[] = {file};
            answer = transfer::enforce_usercache_limit(app.user_cache_dir(), file, size, std::nullopt, {}, limits);
            if (answer == StorageQuotaErrorKind::Fits)
                answer = transfer::enforce_app_storage_limit(app.user_data_dir(), app.user_cache_dir(), file, size,
                                                             protect, limits);
            if (answer == StorageQuotaErrorKind::Fits) ovapp::touch_access_time(file);
            break;
        }
    }
    if (answer == StorageQuotaErrorKind::Fits) return {};
    std::error_code ignored;
    stdfs::remove(file, ignored);
    return std::unexpected(quota_error_to_js_error(answer));
}

}  // namespace

std::optional<std::string> ov_uri_output_text(const std::optional<std::string>& text) {
    if (text && text->starts_with("ov://")) return text;
    return std::nullopt;
}

std::expected<stdfs::path, ApiError> resolve_given_output_path(const ovapp::OvApp& app, std::string_view text,
                                                               std::string_view label) {
    constexpr std::string_view field = "outputPath";
    auto resolved = resolve_fs_path_arg(app, text, label, field, true, true);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    if (auto walked = resolve_fs_target(app, *resolved, label, field); !walked)
        return std::unexpected(std::move(walked.error()));
    struct stat info{};
    if (::lstat(resolved->path.c_str(), &info) != 0) {
        if (errno == ENOENT) return resolved->path;
        return std::unexpected(js_error_internal(fmt::format("{} failed to inspect {}: {}", label, field, system_text(errno))));
    }
    if (S_ISLNK(info.st_mode)) return std::unexpected(js_error_invalid_arg(fmt::format("{} {} must not target a symlink", label, field)));
    if (S_ISDIR(info.st_mode))
        return std::unexpected(js_error_invalid_arg(fmt::format("{} {} must target a regular file", label, field)));
    return resolved->path;
}

std::expected<stdfs::path, ApiError> default_video_output_path(const stdfs::path& folder, std::string_view prefix,
                                                               std::string_view extension,
                                                               std::atomic<std::uint64_t>& counter) {
    std::error_code error;
    stdfs::create_directories(folder, error);
    if (error)
        return std::unexpected(
            js_error_internal(fmt::format("Failed to prepare directory {}: {}", folder.string(), error.message())));
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = since.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return folder / fmt::format("{}_{}_{}.{}", prefix, ms, counter.fetch_add(1), extension);
}

std::expected<void, ApiError> check_output_differs_from_source(const stdfs::path& source, const stdfs::path& output,
                                                               std::string_view label) {
    const auto a = base::lossy_utf8(canonicalize_output_path(source).string());
    const auto b = base::lossy_utf8(canonicalize_output_path(output).string());
    bool same = equal_ignoring_ascii_case(a, b);
    // Two names of one file (a hard link, a bind mount) are the same file too.
    struct stat s{}, o{};
    if (!same && ::stat(source.c_str(), &s) == 0 && ::stat(output.c_str(), &o) == 0)
        same = s.st_dev == o.st_dev && s.st_ino == o.st_ino;
    if (same)
        return std::unexpected(js_error_invalid_arg(fmt::format("{} outputPath must be different from source path", label)));
    return {};
}

std::expected<void, ApiError> check_video_runtime_output(const ovapp::OvApp& app, const stdfs::path& expected,
                                                         const stdfs::path& returned) {
    const auto internal = [](std::string text) { return std::unexpected(js_error_internal(text)); };
    if (!begins_with_components(returned, expected) || !begins_with_components(expected, returned))
        return internal(fmt::format("video runtime returned unexpected output path: expected {}, got {}",
                                    expected.string(), returned.string()));
    struct stat info{};
    if (::lstat(returned.c_str(), &info) != 0)
        return internal(fmt::format("video runtime output is missing or unreadable at {}: {}", returned.string(),
                                    system_text(errno)));
    if (!S_ISREG(info.st_mode)) return internal("video runtime output is not a regular file: " + returned.string());
    std::error_code error;
    const auto canonical_file = stdfs::canonical(returned, error);
    if (error) return internal("failed to resolve video output path: " + error.message());

    const std::pair<FsRootKind, const stdfs::path*> roots[] = {
        {FsRootKind::Temp, &app.session_temp_dir()},
        {FsRootKind::Userdata, &app.user_data_dir()},
        {FsRootKind::Usercache, &app.user_cache_dir()},
    };
    for (const auto& [kind, root] : roots) {
        if (root->empty()) continue;
        const auto canonical_root = stdfs::canonical(*root, error);
        if (error) continue;
        if (!begins_with_components(canonical_file, canonical_root)) continue;
        const bool as_given = begins_with_components(returned, *root);
        const auto& base = as_given ? *root : canonical_root;
        const auto& file = as_given ? returned : canonical_file;
        const auto below = file.lexically_relative(base);
        if (below.empty() || below == ".") return internal("video output path is outside its storage root");
        auto walked = base;
        for (const auto& part : below) {
            if (part.empty() || part == "." || part == "..") break;
            walked /= part;
            struct stat step{};
            if (::lstat(walked.c_str(), &step) != 0)
                return internal(fmt::format("failed to inspect video output ancestor {}: {}", walked.string(),
                                            system_text(errno)));
            if (S_ISLNK(step.st_mode))
                return internal("video output path must not pass through a symlink: " + walked.string());
        }
        return charge_output(app, kind, returned, static_cast<std::uint64_t>(info.st_size));
    }
    return internal("video output path is outside Orvane-managed storage");
}

}  // namespace orvane::logic::fs
