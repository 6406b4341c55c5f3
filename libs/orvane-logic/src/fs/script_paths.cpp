#include "fs/script_paths.h"

#include "orvane/logic/converters.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "orvane/base/text.h"
#include "orvane/ovapp/common/error.h"
#include "orvane/ovapp/core/ov_uri.h"
#include "orvane/ovapp/core/ovapp.h"

namespace orvane::logic::fs {
namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view kOvScheme = "ov://";
constexpr std::string_view kTempPrefix = "ov://temp/";

// Joins the parts with spaces: "fs.file", "path" and "must not contain a NUL character" give
// "fs.file path must not contain a NUL character".
ApiError invalid(std::string_view op, std::string_view arg, std::string_view rule) {
    return js_error_invalid_arg(fmt::format("{} {} {}", op, arg, rule));
}

// An app without the directory must not fall back to the working directory.
ApiError missing_root(std::string_view op) {
    // Goes through map_fs_io_error, so the script gets the same 1003 as for a missing file.
    return map_fs_io_error(std::make_error_code(std::errc::no_such_file_or_directory), op);
}

// Any kind but Usercache gives the user data directory, so callers must rule out Temp and
// GrantedFile first.
const stdfs::path& root_of(const ovapp::OvApp& app, FsRootKind kind) {
    return kind == FsRootKind::Usercache ? app.user_cache_dir() : app.user_data_dir();
}

// The non-empty components of `path`.
std::vector<stdfs::path> components(const stdfs::path& path) {
    // Iterating "/data/" yields "/", "data" and an empty last part. Dropping the empty part makes
    // it equal to "/data" and keeps the counts used in resolve_fs_target right.
    std::vector<stdfs::path> out;
    for (const auto& part : path)
        if (!part.empty()) out.push_back(part);
    return out;
}

bool same_components(const stdfs::path& a, const stdfs::path& b) { return components(a) == components(b); }

// What the text of any path must be. The system reads a path up to its first
// NUL, so the call would act on a file the script did not name; a lone
// surrogate comes out of the engine as bytes that are not UTF-8 and would name
// a file no listing can give back.
std::expected<void, ApiError> check_path_text(std::string_view s, std::string_view op, std::string_view arg) {
    if (s.find('\0') != std::string_view::npos) return std::unexpected(invalid(op, arg, "must not contain a NUL character"));
    if (!base::is_valid_utf8(s)) return std::unexpected(invalid(op, arg, "must not contain a lone surrogate"));
    return {};
}

}  // namespace

std::string_view fs_root_name(FsRootKind kind) {
    switch (kind) {
        case FsRootKind::Userdata: return "ov://userdata";
        case FsRootKind::Usercache: return "ov://usercache";
        // Temp and GrantedFile have no name here; the messages in this file ask for the other two
        // kinds.
        default: return {};
    }
}

std::expected<ResolvedFsPath, ApiError> resolve_fs_read_arg(const ovapp::OvApp& app, std::string_view raw,
                                                            std::string_view op, std::string_view arg) {
    const auto trimmed = base::trim_white_space(raw);
    if (trimmed.empty()) return std::unexpected(js_error_invalid_arg(fmt::format("{} requires {}", op, arg)));
    // Reads may use temp and granted files, hence allow_temp true and write false.
    return resolve_fs_path_arg(app, trimmed, op, arg, true, false);
}

std::expected<ResolvedFsPath, ApiError> resolve_fs_path_arg(const ovapp::OvApp& app, std::string_view raw,
                                                            std::string_view op, std::string_view arg,
                                                            bool allow_temp, bool write) {
    const auto s = base::trim_white_space(raw);
    if (auto text = check_path_text(s, op, arg); !text) return std::unexpected(std::move(text.error()));
    if (!s.starts_with(kOvScheme)) {
        // Relative text is shorthand for user data: " notes/a.txt " is trimmed and becomes
        // notes/a.txt below that directory.
        if (auto clean = check_clean_relative_path(s, op, arg); !clean)
            return std::unexpected(std::move(clean.error()));
        if (app.user_data_dir().empty()) return std::unexpected(missing_root(op));
        return ResolvedFsPath{app.user_data_dir() / std::string(s), FsRootKind::Userdata};
    }
    auto resolved = ovapp::resolve_api_path(app, s);
    if (!resolved) return std::unexpected(ovapp_error_to_js_error(resolved.error()));
    const auto& p = *resolved;
    // The fallback for a path outside the three roots as well as the kind of a granted URI. The
    // URI form is tested before the roots, so a grant stays read-only even if its file lies under
    // user data.
    FsRootKind kind = FsRootKind::GrantedFile;
    if (!is_granted_file_uri(s)) {
        // The order matters if roots are nested: a session temp directory inside the cache
        // directory still counts as Temp.
        if (path_within_root(p, app.session_temp_dir())) kind = FsRootKind::Temp;
        else if (path_within_root(p, app.user_data_dir())) kind = FsRootKind::Userdata;
        else if (path_within_root(p, app.user_cache_dir())) kind = FsRootKind::Usercache;
    }
    if (write && kind == FsRootKind::GrantedFile)
        return std::unexpected(invalid(op, arg, "must target Orvane-managed storage"));
    if (!allow_temp && kind == FsRootKind::Temp) return std::unexpected(invalid(op, arg, "must not target ov://temp"));
    // The root directory itself is no target for a write, though a path below it is. Comparing
    // components keeps a trailing slash from making the root look like a different path.
    if (write && (kind == FsRootKind::Userdata || kind == FsRootKind::Usercache) &&
        same_components(p, root_of(app, kind)))
        return std::unexpected(invalid(op, arg, fmt::format("must reference a path under {}", fs_root_name(kind))));
    return ResolvedFsPath{p, kind};
}

std::expected<void, ApiError> check_clean_relative_path(std::string_view s, std::string_view op, std::string_view arg) {
    if (s.empty()) return std::unexpected(js_error_invalid_arg(fmt::format("{} requires {}", op, arg)));
    if (auto text = check_path_text(s, op, arg); !text) return std::unexpected(std::move(text.error()));
    // Text rules, the same on every host: "/a.txt" fails on its empty segment.
    if (s.find_first_of(":\\") != std::string_view::npos)
        return std::unexpected(invalid(op, arg, "must be a clean relative path or supported ov:// URI"));
    // "a/b" passes with the segments "a" and "b". In "a//b" the second round starts on a slash and
    // finds an empty segment, and in "a/" the last round starts at the end of the text and finds
    // one too, so both are refused.
    for (std::size_t start = 0;;) {
        const auto slash = s.find('/', start);
        const auto segment = s.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (segment.empty() || segment == "." || segment == "..")
            return std::unexpected(invalid(op, arg, "must not contain empty, '.' or '..' segments"));
        if (slash == std::string_view::npos) return {};
        start = slash + 1;
    }
}

bool is_granted_file_uri(std::string_view s) {
    if (!s.starts_with(kTempPrefix)) return false;
    auto rest = s.substr(kTempPrefix.size());
    while (rest.starts_with('/')) rest.remove_prefix(1);
    while (rest.ends_with('/')) rest.remove_suffix(1);
    return rest.find('/') != std::string_view::npos;
}

bool path_within_root(const stdfs::path& path, const stdfs::path& root) {
    // A directory that is not set contains nothing.
    if (root.empty()) return false;
    if (ovapp::path_is_under(path, root)) return true;
    std::error_code ec;
    // The path may have its links resolved while the root is still spelled with one. If
    // /home/u/data links to /mnt/data, then /mnt/data/a.txt fails the first comparison and matches
    // this one. A root that does not exist has no canonical form and gives false.
    const auto canonical = stdfs::canonical(root, ec);
    return !ec && ovapp::path_is_under(path, canonical);
}

std::expected<void, ApiError> resolve_fs_target(const ovapp::OvApp& app, const ResolvedFsPath& resolved,
                                                std::string_view op, std::string_view arg) {
    // The walk below needs a root from root_of(), which has none for these two kinds.
    if (resolved.kind == FsRootKind::Temp || resolved.kind == FsRootKind::GrantedFile) return {};
    const auto& root = root_of(app, resolved.kind);
    if (root.empty()) return std::unexpected(missing_root(op));
    if (!ovapp::path_is_under(resolved.path, root))
        return std::unexpected(invalid(op, arg, fmt::format("must stay inside {}", fs_root_name(resolved.kind))));
    const auto below = components(resolved.path);
    const auto skip = components(root).size();
    auto acc = root;
    // Inspects the directories between the root and the last component. For root /data/app (three
    // components with "/") and path /data/app/x/y/f, i runs over 3 and 4, so "x" and "y" are
    // checked. The final "f" is left out, and a link there shows up in the caller's metadata
    // instead.
    for (std::size_t i = skip; i + 1 < below.size(); ++i) {
        acc /= below[i];
        struct stat info{};
        // lstat describes the link itself; stat would follow it and report the directory behind
        // it, so the test below could not see a link.
        if (::lstat(acc.c_str(), &info) != 0) {
            if (errno == ENOENT) return {};  // the rest does not exist yet
            // Any other failure stops the operation, because it is then unknown whether this
            // component is a link.
            return std::unexpected(js_error_internal(
                fmt::format("{} failed to inspect {}: {}", op, arg, std::generic_category().message(errno))));
        }
        if (S_ISLNK(info.st_mode)) return std::unexpected(invalid(op, arg, "must not pass through a symlink"));
    }
    return {};
}

// 12 s and 345,678,901 ns give 12 * 1000 + 345 = 12345 ms, the rest being cut off. A time before
// 1970 does not fit the unsigned result and gives none.
std::optional<std::uint64_t> unix_ms_from_timestamp(std::int64_t seconds, std::uint32_t nanoseconds) {
    if (seconds < 0) return std::nullopt;
    return static_cast<std::uint64_t>(seconds) * 1000 + nanoseconds / 1'000'000;
}

std::expected<FsMetadata, std::error_code> read_metadata(const stdfs::path& path) {
    struct statx info{};
    // Does not follow a link in the last component, so a link is reported as one and the size and
    // times are its own.
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &info) != 0)
        return std::unexpected(std::error_code(errno, std::generic_category()));
    auto ms = [&](unsigned bit, const statx_timestamp& t) -> std::optional<std::uint64_t> {
        // The mask tells which fields the filesystem filled in. Without this test a missing
        // creation time would be passed on as a real one.
        if ((info.stx_mask & bit) == 0) return std::nullopt;
        return unix_ms_from_timestamp(t.tv_sec, t.tv_nsec);
    };
    return FsMetadata{
        .directory = S_ISDIR(info.stx_mode),
        .link = S_ISLNK(info.stx_mode),
        .regular = S_ISREG(info.stx_mode),
        .size = info.stx_size,
        .modified_ms = ms(STATX_MTIME, info.stx_mtime),
        .accessed_ms = ms(STATX_ATIME, info.stx_atime),
        .created_ms = ms(STATX_BTIME, info.stx_btime),
    };
}

std::expected<FsMetadata, ApiError> stat_fs_target(const stdfs::path& path, std::string_view op) {
    auto metadata = read_metadata(path);
    if (!metadata) return std::unexpected(map_fs_io_error(metadata.error(), op));
    return *metadata;
}

// No outcome is reported, so the calling operation goes on whether or not the time could be
// updated.
void touch_usercache_target(const ResolvedFsPath& resolved) {
    if (resolved.kind == FsRootKind::Usercache) ovapp::touch_access_time(resolved.path);
}

ApiError map_fs_io_error(std::error_code error, std::string_view op) {
    // The second condition covers a path such as "a/b" where "a" is a regular file: nothing can
    // exist there, so it counts as missing.
    if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory)
        return js_error_with_code(1003, fmt::format("{}: no such file or directory", op));
    if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted)
        return js_error_with_code(3000, fmt::format("{}: permission denied", op));
    return js_error_internal(fmt::format("{} failed: {}", op, error.message()));
}

FileStat file_stat_from_metadata(const FsMetadata& metadata) {
    return FileStat{
        .is_file = !metadata.directory && !metadata.link,
        .is_directory = metadata.directory && !metadata.link,
        .is_symlink = metadata.link,
        .size = metadata.size,
        .last_modified_ms = metadata.modified_ms,
        .last_accessed_ms = metadata.accessed_ms,
        .created_ms = metadata.created_ms,
    };
}

vesk::Result<vesk::Value> file_stat_to_js(const vesk::Context& context, const FileStat& stat) {
    auto u64 = [&](std::uint64_t value) { return u64_to_js(context, value); };
    auto object = context.new_object();
    const std::pair<std::string_view, vesk::Value> fields[] = {
        {"isFile", context.boolean(stat.is_file)},
        {"isDirectory", context.boolean(stat.is_directory)},
        {"isSymlink", context.boolean(stat.is_symlink)},
        {"size", u64(stat.size)},
    };
    for (const auto& [name, value] : fields)
        if (auto done = object.set(name, value); !done) return std::unexpected(std::move(done.error()));
    const std::pair<std::string_view, const std::optional<std::uint64_t>*> times[] = {
        {"lastModifiedTime", &stat.last_modified_ms},
        {"lastAccessedTime", &stat.last_accessed_ms},
        {"createTime", &stat.created_ms},
    };
    for (const auto& [name, time] : times)
        if (*time)
            if (auto done = object.set(name, u64(**time)); !done) return std::unexpected(std::move(done.error()));
    return object;
}

}  // namespace orvane::logic::fs
