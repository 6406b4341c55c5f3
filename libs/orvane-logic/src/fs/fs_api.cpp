/*
 * Implements the script's fs.* operations on an app's user-data and user-cache folders, with the
 * quota and base64 helpers they rest on. Arguments are converted during the call; the work then
 * runs behind a promise, where it looks up the app, resolves the path, walks it, and only then
 * reads or changes anything. Operations that store bytes also check the quota first, place the
 * file with one retry after a full disk, and finish with cache upkeep. Directory listing alone
 * goes to the blocking pool. The limits come from shared process state under a mutex.
 */
#include "fs/fs_api.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <vesk/runtime.h>

#include "calling_app.h"
#include "fs/storage_quota.h"
#include "fs/worker_tasks.h"
#include "orvane/base/text.h"
#include "orvane/base/tree_removal.h"
#include "orvane/base/unique_fd.h"
#include "orvane/logic/converters.h"
#include "orvane/logic/ov_operations.h"
#include "orvane/messaging/blocking_pool.h"
#include "orvane/ovapp/core/ov_uri.h"
#include "orvane/ovapp/core/ovapp.h"
#include "process_state.h"

namespace orvane::logic::fs {
namespace {

namespace stdfs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using AppPtr = std::shared_ptr<ovapp::OvApp>;

// Any kind other than Usercache yields the user-data folder, so the caller must hold a target that
// lies in one of those two areas. remove_body does, since its target comes from
// resolve_fs_write_path.
const stdfs::path& area_root(const ovapp::OvApp& app, FsRootKind kind) {
    return kind == FsRootKind::Usercache ? app.user_cache_dir() : app.user_data_dir();
}

// Compares component by component and skips empty ones, so "/a/b/" equals "/a/b". The file system
// is not consulted: links and ".." are not resolved, and case counts.
bool same_path_components(const stdfs::path& a, const stdfs::path& b) {
    auto ia = a.begin(), ib = b.begin();
    for (;;) {
        while (ia != a.end() && ia->empty()) ++ia;
        while (ib != b.end() && ib->empty()) ++ib;
        // Equal only if both run out together; "/a" against "/a/b" ends here with false.
        if (ia == a.end() || ib == b.end()) return ia == a.end() && ib == b.end();
        if (*ia != *ib) return false;
        ++ia;
        ++ib;
    }
}

// Reads errno at the moment of the call, so it must come right after the failed system call,
// before anything else can overwrite errno.
std::error_code os_error() { return {errno, std::generic_category()}; }

// ---- argument conversion at the call --------------------------------------

// String(value); its failure is the TypeError E_TYPE of the conversion.
vesk::Result<std::string> path_text(const vesk::Value& value) {
    auto text = value.to_string();
    if (!text) {
        auto error = vesk::host_error("E_TYPE", std::move(text.error().message));
        error.name = "TypeError";
        return std::unexpected(std::move(error));
    }
    return text;
}

// Absent and undefined give none; null and other non-objects "Not JS Object".
vesk::Result<std::optional<vesk::Value>> options_object(const vesk::Value& value) {
    if (value.is_undefined()) return std::optional<vesk::Value>();
    auto object = convert_object(value);
    if (!object) {
        auto error = vesk::host_error(object.error().code, object.error().message);
        error.name = object.error().name;
        return std::unexpected(std::move(error));
    }
    return std::optional<vesk::Value>(std::move(*object));
}

struct ChangeOptions {
    bool flag = false;  // recursive or overwrite
    // Whether it was given at all matters apart from its text: write_data_bytes refuses any
    // encoding, even a blank one, for binary data.
    std::optional<std::string> encoding;
};

// Reads one boolean under the given name, and the encoding only for members that take one. Without
// an options object the defaults stand: flag false, no encoding.
vesk::Result<ChangeOptions> read_change_options(const vesk::Value& value, std::string_view property,
                                                std::string_view field, bool with_encoding) {
    ChangeOptions options;
    auto object = options_object(value);
    if (!object) return std::unexpected(std::move(object.error()));
    if (!*object) return options;
    RecordReader reader(**object);
    if (with_encoding) reader.optional<std::string>("encoding", "encoding", options.encoding, convert_text);
    std::optional<bool> flag;
    reader.optional<bool>(property, field, flag, convert_bool);
    if (auto done = reader.finish(); !done) return std::unexpected(std::move(done.error()));
    options.flag = flag.value_or(false);
    return options;
}

// ---- queries ---------------------------------------------------------------

std::expected<ResolvedFsPath, ApiError> resolve_for_reading(const ovapp::OvApp& app, std::string_view raw,
                                                            std::string_view op) {
    auto resolved = resolve_fs_read_arg(app, raw, op, "path");
    if (!resolved) return resolved;
    // The walk serves only as a check here: its error is passed on, but its result is dropped and
    // the path from the first step is returned.
    if (auto walked = resolve_fs_target(app, *resolved, op, "path"); !walked) return std::unexpected(walked.error());
    return resolved;
}

vesk::Result<vesk::Value> fs_exists(const vesk::CallInfo& call) {
    auto raw = path_text(call.arg(0));
    if (!raw) return std::unexpected(std::move(raw.error()));
    return promised_value(call, [raw = std::move(*raw)](const vesk::Context& context) -> vesk::Result<vesk::Value> {
        auto app = calling_app(context);
        if (!app) return std::unexpected(std::move(app.error()));
        // A path that is refused or cannot be looked up answers false and does not reject.
        // Rejection is left for a missing app, and a failed text conversion already fails the call
        // itself.
        auto resolved = resolve_for_reading(**app, raw, "fs.exists");
        // A dangling link exists: the link itself is asked about.
        if (!resolved || !read_metadata(resolved->path)) return context.boolean(false);
        touch_usercache_target(*resolved);
        return context.boolean(true);
    });
}

vesk::Result<vesk::Value> fs_stat(const vesk::CallInfo& call) {
    auto raw = path_text(call.arg(0));
    if (!raw) return std::unexpected(std::move(raw.error()));
    return promised_value(call, [raw = std::move(*raw)](const vesk::Context& context) -> vesk::Result<vesk::Value> {
        auto app = calling_app(context);
        if (!app) return std::unexpected(std::move(app.error()));
        auto resolved = resolve_for_reading(**app, raw, "fs.stat");
        if (!resolved) return std::unexpected(std::move(resolved.error()));
        // Unlike fs.exists, this passes on both a refused path and a failed look as a rejection.
        auto metadata = stat_fs_target(resolved->path, "fs.stat");
        if (!metadata) return std::unexpected(std::move(metadata.error()));
        // The times read before the touch are the ones reported.
        touch_usercache_target(*resolved);
        return file_stat_to_js(context, file_stat_from_metadata(*metadata));
    });
}

struct DirEntry {
    std::string name;
    // With both flags false the entry is reported as a file, and that includes sockets, FIFOs and
    // devices.
    bool directory = false;
    bool link = false;
};
using Listing = std::expected<std::vector<DirEntry>, std::string>;

// Runs on the blocking pool: d_type where the file system gives it, else lstat.
Listing list_directory(const stdfs::path& path) {
    // O_NOFOLLOW and O_DIRECTORY make the open fail if the last component is a link or not a
    // directory by now. The caller's check ran earlier on another thread, so the path may have
    // changed since.
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected("fs.readDir failed: " + os_error().message());
    // On success the stream takes over the descriptor; on failure it stays with `fd`, which closes
    // it on return.
    DIR* dir = ::fdopendir(fd.get());
    if (!dir) return std::unexpected("fs.readDir failed: " + os_error().message());
    // Gives up ownership so that closedir() is the only one to close the descriptor. The number
    // stays usable for fstatat until then, and each way out of the loop calls closedir() first.
    const int dir_fd = fd.release();
    std::vector<DirEntry> entries;
    for (;;) {
        // readdir() returns null both at the end and on an error, and leaves errno alone at the
        // end. Clearing it before each call is what tells the two apart.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            // Saved before closedir(), which may change errno.
            const int error = errno;
            ::closedir(dir);
            if (error != 0)
                return std::unexpected("fs.readDir entry failed: " + std::error_code(error, std::generic_category()).message());
            return entries;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat info{};
            // Looks the name up relative to the open directory and does not follow a link, so a
            // link to a folder is still listed as a link.
            if (::fstatat(dir_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
                const auto text = os_error().message();
                ::closedir(dir);
                return std::unexpected("fs.readDir file type failed: " + text);
            }
            // Whatever is neither a directory nor a link is folded into DT_REG; only the two
            // comparisons below use the value, so a finer split would have no effect.
            type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISLNK(info.st_mode) ? DT_LNK : DT_REG;
        }
        // A name that is not valid UTF-8 is changed by the lossy conversion, so the text the
        // script gets may differ from the name on disk.
        entries.push_back({base::lossy_utf8(name), type == DT_DIR, type == DT_LNK});
    }
}

// Keeps the order in which the directory was read; nothing is sorted. The first property that
// cannot be set ends the conversion with its error.
vesk::Result<vesk::Value> listing_to_js(const vesk::Context& context, const std::vector<DirEntry>& entries) {
    auto array = context.new_array();
    std::uint32_t index = 0;
    for (const auto& entry : entries) {
        auto object = context.new_object();
        const std::pair<std::string_view, vesk::Value> fields[] = {
            {"name", context.string(entry.name)},
            {"isFile", context.boolean(!entry.directory && !entry.link)},
            {"isDirectory", context.boolean(entry.directory)},
            {"isSymlink", context.boolean(entry.link)},
        };
        for (const auto& [name, value] : fields)
            if (auto done = object.set(name, value); !done) return std::unexpected(std::move(done.error()));
        if (auto done = array.set(index++, std::move(object)); !done) return std::unexpected(std::move(done.error()));
    }
    return array;
}

// Written as its own coroutine, not through promised_value, because it must wait for the pool.
// Resolving and the stat stay on the worker, and only the listing moves to another thread.
vesk::Result<vesk::Value> fs_read_dir(const vesk::CallInfo& call) {
    auto raw = path_text(call.arg(0));
    if (!raw) return std::unexpected(std::move(raw.error()));
    auto capability = call.context.new_promise();
    if (!capability) return std::unexpected(std::move(capability.error()));
    // Copied out now, because the capability is moved into the coroutine below.
    vesk::Value promise = capability->promise;
    asio::co_spawn(
        call.context.runtime().io(),
        [raw = std::move(*raw), capability = std::move(*capability), context = call.context]() -> asio::awaitable<void> {
            auto settle = [&](vesk::Result<vesk::Value> value) {
                if (value) (void)capability.resolve(*value);
                else (void)capability.reject(value.error());
            };
            auto app = calling_app(context);
            if (!app) co_return settle(std::unexpected(std::move(app.error())));
            auto resolved = resolve_for_reading(**app, raw, "fs.readDir");
            if (!resolved) co_return settle(std::unexpected(std::move(resolved.error())));
            auto metadata = stat_fs_target(resolved->path, "fs.readDir");
            if (!metadata) co_return settle(std::unexpected(std::move(metadata.error())));
            // A link to a directory is refused as well; only a real directory is listed.
            if (!metadata->directory || metadata->link)
                co_return settle(std::unexpected(js_error_invalid_arg("fs.readDir path must reference a directory")));
            touch_usercache_target(*resolved);
            // The job carries its own copy of the path and touches no script value, since it runs
            // away from the worker.
            std::move_only_function<Listing()> job = [path = resolved->path] { return list_directory(path); };
            // The coroutine resumes on the runtime's io, so the script objects for the result are
            // built there and not on the pool thread. The outer result tells whether the job gave
            // an answer at all, the inner one whether the listing worked.
            auto listed = co_await messaging::on_blocking_pool<Listing>(std::move(job));
            if (!listed) co_return settle(std::unexpected(js_error_internal("fs.readDir failed: listing was dropped")));
            if (!*listed) co_return settle(std::unexpected(js_error_internal(listed->error())));
            settle(listing_to_js(context, **listed));
        },
        asio::detached);
    return promise;
}

// ---- mkdir and remove ------------------------------------------------------

// The body of a member taking (path, {recursive}) that changes the path.
using DirectoryBody = vesk::Result<vesk::Value> (*)(const vesk::Context&, const ovapp::OvApp&, const ResolvedFsPath&,
                                                    bool recursive);

// Builds the operation shared by mkdir and remove: the path and `recursive` are read during the
// call, the target is resolved behind the promise, and `body` makes the change. `op` is captured
// as a view, so it must refer to text that outlives the operation, such as the literals used at
// registration.
OvOperation directory_member(std::string_view op, DirectoryBody body) {
    return [op, body](const vesk::CallInfo& call) -> vesk::Result<vesk::Value> {
        auto raw = path_text(call.arg(0));
        if (!raw) return std::unexpected(std::move(raw.error()));
        auto options = read_change_options(call.arg(1), "recursive", "recursive", false);
        if (!options) return std::unexpected(std::move(options.error()));
        return promised_value(call, [op, body, raw = std::move(*raw), recursive = options->flag](
                                        const vesk::Context& context) -> vesk::Result<vesk::Value> {
            auto app = calling_app(context);
            if (!app) return std::unexpected(std::move(app.error()));
            auto target = resolve_fs_write_path(**app, raw, op, "path");
            if (!target) return std::unexpected(std::move(target.error()));
            return body(context, **app, *target, recursive);
        });
    };
}

vesk::Result<vesk::Value> mkdir_body(const vesk::Context& context, const ovapp::OvApp& app,
                                     const ResolvedFsPath& target, bool recursive) {
    // A real directory already at the path counts as success, with or without `recursive`. A file
    // or a link there does not, and a plain mkdir() then fails because the name is taken.
    if (auto metadata = read_metadata(target.path); !metadata || !metadata->directory || metadata->link) {
        std::error_code error;
        // With `recursive` missing parents are created too; without it a missing parent is an
        // error. The mode 0777 is narrowed by the process umask.
        if (recursive) stdfs::create_directories(target.path, error);
        else if (::mkdir(target.path.c_str(), 0777) != 0) error = os_error();
        if (error) return std::unexpected(js_error_internal("fs.mkdir failed: " + error.message()));
    }
    // Runs even when the directory was already there, so a repeated mkdir in the cache still
    // counts as a use of it.
    usercache_upkeep(app, target);
    return context.undefined();
}

vesk::Result<vesk::Value> remove_body(const vesk::Context& context, const ovapp::OvApp& app,
                                      const ResolvedFsPath& target, bool recursive) {
    // A failed look ends the call with its error, so removing something that is not there does not
    // pass as success.
    auto metadata = stat_fs_target(target.path, "fs.remove");
    if (!metadata) return std::unexpected(std::move(metadata.error()));
    if (metadata->link || !metadata->directory) {
        // A link goes as a link; a read-only file goes too (the folder decides).
        if (::unlink(target.path.c_str()) != 0)
            return std::unexpected(js_error_internal("fs.remove file failed: " + os_error().message()));
        return context.undefined();
    }
    if (recursive) {
        // Through handles that never follow a link, inside the area's root.
        if (auto removed = base::remove_tree_below(area_root(app, target.kind), target.path); !removed)
            return std::unexpected(js_error_internal("fs.remove directory failed: " + removed.error().message()));
    } else if (::rmdir(target.path.c_str()) != 0) {
        // rmdir() takes only an empty directory, so without `recursive` a folder with content
        // stays whole and the call fails.
        return std::unexpected(js_error_internal("fs.remove directory failed: " + os_error().message()));
    }
    return context.undefined();
}

// ---- write, copy, rename ---------------------------------------------------

// Fails with "<op> destination already exists" when something (a dangling
// link too) is at `path`; a failed look counts as nothing there.
std::expected<void, ApiError> ensure_destination_absent(const stdfs::path& path, std::string_view op) {
    struct stat info{};
    if (::lstat(path.c_str(), &info) == 0)
        return std::unexpected(js_error_invalid_arg(fmt::format("{} destination already exists", op)));
    return {};
}

// The bytes of fs.write's data, by the rules of its encoding.
std::expected<Bytes, ApiError> write_data_bytes(const vesk::Value& data, const std::optional<std::string>& encoding) {
    // Strings are handled first and are the only data an encoding may go with. For anything else
    // the encoding is refused before the type is looked at, so a number with an encoding gets the
    // encoding error.
    const auto invalid = [](std::string_view detail) { return std::unexpected(js_error_invalid_arg(detail)); };
    if (data.is_string()) {
        auto text = data.as_well_formed_string();
        if (!text) return invalid("fs.write data must be a string");
        const auto chosen = encoding ? base::trim_white_space(*encoding) : std::string_view();
        // A blank encoding counts as UTF-8. The text's bytes are stored as they are, so "é" makes
        // two bytes, and that count is what the quota sees.
        if (chosen.empty() || chosen == "utf8" || chosen == "utf-8") return Bytes(text->begin(), text->end());
        if (chosen != "base64") return invalid("fs.write encoding must be utf8 or base64");
        auto decoded = decode_base64_strict(*text);
        if (!decoded) return invalid("fs.write invalid base64 data: " + decoded.error());
        return std::move(*decoded);
    }
    if (encoding) return invalid("fs.write encoding is only valid for string data");
    if (data.is_array_buffer()) {
        auto bytes = data.array_buffer_bytes();
        if (!bytes) return invalid("fs.write data must be ArrayBuffer");
        // The bytes are copied, so the result no longer depends on the script's buffer.
        return Bytes(bytes->begin(), bytes->end());
    }
    if (auto bytes = data.typed_array_bytes()) return Bytes(bytes->begin(), bytes->end());
    return invalid("fs.write data must be string, ArrayBuffer, or TypedArray");
}

ApiError failed(std::string_view op, const MoveError& error) {
    return js_error_internal(fmt::format("{} failed: {}", op, error.text));
}

// Places with one retry after a full disk, then the cache upkeep.
vesk::Result<vesk::Value> place_then_upkeep(const vesk::Context& context, const ovapp::OvApp& app,
                                            const ResolvedFsPath& target, std::uint64_t n,
                                            std::span<const stdfs::path> protect, std::string_view op,
                                            const std::function<MoveStatus()>& step) {
    // `step` may run twice, so it must be repeatable and must not use up its inputs. `n` is the
    // size to make room for, and `protect` names the paths that freeing space must leave alone.
    auto placed = retry_after_disk_full(app, n, protect, step);
    if (!placed) return std::unexpected(failed(op, placed.error()));
    // Reached only after the file is in place; trimming the cache earlier could cost entries for a
    // write that then fails.
    usercache_upkeep(app, target);
    return context.undefined();
}

// Checks run from cheap to costly: path, destination, data, quota, then the write. A call with
// several faults therefore reports an existing destination before a bad encoding, and a bad
// encoding before a full quota.
vesk::Result<vesk::Value> fs_write(const vesk::CallInfo& call) {
    auto raw = path_text(call.arg(0));
    if (!raw) return std::unexpected(std::move(raw.error()));
    auto options = read_change_options(call.arg(2), "overwrite", "overwrite", true);
    if (!options) return std::unexpected(std::move(options.error()));
    return promised_value(call, [raw = std::move(*raw), data = call.arg(1), options = std::move(*options)](
                                    const vesk::Context& context) -> vesk::Result<vesk::Value> {
        auto app = calling_app(context);
        if (!app) return std::unexpected(std::move(app.error()));
        auto target = resolve_fs_write_path(**app, raw, "fs.write", "path");
        if (!target) return std::unexpected(std::move(target.error()));
        if (!options.flag)
            if (auto absent = ensure_destination_absent(target->path, "fs.write"); !absent)
                return std::unexpected(std::move(absent.error()));
        auto bytes = write_data_bytes(data, options.encoding);
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        // Needs the decoded size, so it comes after the conversion: four base64 symbols count as
        // at most three bytes. There is no source file, hence the null and false.
        if (auto fits = check_write_quota(**app, *target, bytes->size(), nullptr, false); !fits)
            return std::unexpected(std::move(fits.error()));
        const stdfs::path protect[] = {target->path};
        return place_then_upkeep(context, **app, *target, bytes->size(), protect, "fs.write", [&] {
            // The step only reads the bytes by reference, so a second run after a full disk writes
            // the same content. The overwrite flag is handed on too, not just used for the look
            // above.
            return write_file_into_place(*bytes, target->path, options.flag);
        });
    });
}

// The body of a member taking (source, destination, options).
using MoveBody = vesk::Result<vesk::Value> (*)(const vesk::Context&, const ovapp::OvApp&, const std::string& from,
                                               const std::string& to, bool overwrite);

// Converts source, destination and options in that order, and the first failure is the one
// reported. `body` is a plain function pointer, so copying it into the deferred lambda carries no
// state along.
vesk::Result<vesk::Value> two_path_member(const vesk::CallInfo& call, MoveBody body) {
    auto source_raw = path_text(call.arg(0));
    if (!source_raw) return std::unexpected(std::move(source_raw.error()));
    auto destination_raw = path_text(call.arg(1));
    if (!destination_raw) return std::unexpected(std::move(destination_raw.error()));
    auto options = read_change_options(call.arg(2), "overwrite", "overwrite", false);
    if (!options) return std::unexpected(std::move(options.error()));
    return promised_value(call, [from = std::move(*source_raw), to = std::move(*destination_raw), overwrite = options->flag,
                                 body](const vesk::Context& context) -> vesk::Result<vesk::Value> {
        auto app = calling_app(context);
        if (!app) return std::unexpected(std::move(app.error()));
        return body(context, **app, from, to, overwrite);
    });
}

vesk::Result<vesk::Value> copy_body(const vesk::Context& context, const ovapp::OvApp& app, const std::string& from,
                                    const std::string& to, bool overwrite) {
    constexpr std::string_view op = "fs.copy";
    {
        auto source = resolve_fs_read_arg(app, from, op, "source");
        if (!source) return std::unexpected(std::move(source.error()));
        // Resolving the text and walking the path are separate steps; the walk's result is used
        // only for its error.
        if (auto walked = resolve_fs_target(app, *source, op, "source"); !walked)
            return std::unexpected(std::move(walked.error()));
        auto metadata = stat_fs_target(source->path, op);
        if (!metadata) return std::unexpected(std::move(metadata.error()));
        // The last test also turns away what is neither file, folder nor link, such as a FIFO,
        // which could block a copy.
        if (metadata->directory || metadata->link || !metadata->regular)
            return std::unexpected(js_error_invalid_arg("fs.copy source must reference a file"));
        touch_usercache_target(*source);
        auto target = resolve_fs_write_path(app, to, op, "destination");
        if (!target) return std::unexpected(std::move(target.error()));
        if (!overwrite)
            if (auto absent = ensure_destination_absent(target->path, op); !absent)
                return std::unexpected(std::move(absent.error()));
        // Looks at the source again just before the quota check, so the size counted is the latest
        // one and not the one from before the destination was resolved.
        auto sized = read_metadata(source->path);
        if (!sized) return std::unexpected(js_error_internal("fs.copy metadata failed: " + sized.error().message()));
        // The source goes along so that, if it lies in the cache, making room for the copy does
        // not evict the very file about to be read.
        if (auto fits = check_write_quota(app, *target, sized->size, &*source, false); !fits)
            return std::unexpected(std::move(fits.error()));
        const stdfs::path protect[] = {source->path, target->path};
        return place_then_upkeep(context, app, *target, sized->size, protect, op, [&] {
            return copy_file_into_place(source->path, target->path, overwrite);
        });
    }
}

vesk::Result<vesk::Value> rename_body(const vesk::Context& context, const ovapp::OvApp& app, const std::string& from,
                                      const std::string& to, bool overwrite) {
    constexpr std::string_view op = "fs.rename";
    {
        // The two flags are allow_temp and managed_only: a rename may take its source from the
        // temp area but may not put its destination there.
        auto source = resolve_fs_arg(app, from, op, "source", true, true);
        if (!source) return std::unexpected(std::move(source.error()));
        auto target = resolve_fs_arg(app, to, op, "destination", false, true);
        if (!target) return std::unexpected(std::move(target.error()));
        // Both texts are resolved before either path is walked, so a malformed destination is
        // reported ahead of a problem met while walking the source.
        if (auto walked = resolve_fs_target(app, *source, op, "source"); !walked)
            return std::unexpected(std::move(walked.error()));
        if (auto walked = resolve_fs_target(app, *target, op, "destination"); !walked)
            return std::unexpected(std::move(walked.error()));
        // Renaming a path onto itself succeeds at once, before the source is looked up and before
        // the overwrite check, which would otherwise find the source in its own way.
        if (same_path_components(source->path, target->path)) return context.undefined();
        if (!read_metadata(source->path)) return std::unexpected(js_error_with_code(1003, "fs.rename source not found"));
        touch_usercache_target(*source);
        const auto size = transfer::path_size(source->path);
        // The last argument marks this as a move: within one area neither limit is checked, since
        // the stored total does not grow.
        if (auto fits = check_write_quota(app, *target, size, &*source, true); !fits)
            return std::unexpected(std::move(fits.error()));
        // From here there are two cases. A taken destination needs `overwrite` and a plain entry
        // on both sides; a free one may be given a file or a folder, and its parent folders are
        // created.
        const bool taken = read_metadata(target->path).has_value();
        if (taken) {
            if (!overwrite) return std::unexpected(js_error_invalid_arg("fs.rename destination already exists"));
            // Both sides are checked, so neither a folder over a file nor a file over a folder
            // gets through, and links are refused as well.
            for (const auto* side : {&*source, &*target}) {
                auto metadata = stat_fs_target(side->path, op);
                if (!metadata) return std::unexpected(std::move(metadata.error()));
                if (metadata->directory || metadata->link)
                    return std::unexpected(js_error_invalid_arg("fs.rename overwrite only supports file destinations"));
            }
        } else if (target->path.has_parent_path()) {
            std::error_code error;
            stdfs::create_directories(target->path.parent_path(), error);
            if (error) return std::unexpected(js_error_internal("fs.rename create dir failed: " + error.message()));
        }
        const stdfs::path protect[] = {source->path, target->path};
        return place_then_upkeep(context, app, *target, size, protect, op, [&] {
            // Passes what was found, not what the caller allowed: with `overwrite` set but nothing
            // at the destination, the move is still told that the place is free.
            return move_file(source->path, target->path, taken);
        });
    }
}

void register_fs_members() {
    register_ov_operation("fs.exists", fs_exists);
    register_ov_operation("fs.stat", fs_stat);
    register_ov_operation("fs.readDir", fs_read_dir);
    register_ov_operation("fs.mkdir", directory_member("fs.mkdir", mkdir_body));
    register_ov_operation("fs.write", fs_write);
    // The lambda ties the shared argument handling to one body, because a registered operation
    // receives only the call.
    register_ov_operation("fs.copy", [](const vesk::CallInfo& call) { return two_path_member(call, copy_body); });
    register_ov_operation("fs.rename", [](const vesk::CallInfo& call) { return two_path_member(call, rename_body); });
    register_ov_operation("fs.remove", directory_member("fs.remove", remove_body));
}

constexpr std::string_view kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

transfer::StorageLimits fs_storage_limits() {
    {
        // Declared before the lock, so it is destroyed after it and the state is still held while
        // the mutex is released. The block ends before the configured limits are fetched, which
        // therefore happens without the lock.
        logic::detail::StateRef state;
        std::lock_guard lock(state->fs_limits.mutex);
        if (state->fs_limits.value) return *state->fs_limits.value;
    }
    return transfer::StorageLimits::configured();
}

// Replaces the limits for the whole process until the next call; passing none brings the
// configured ones back.
void set_fs_storage_limits_for_testing(std::optional<transfer::StorageLimits> limits) {
    logic::detail::StateRef state;
    std::lock_guard lock(state->fs_limits.mutex);
    state->fs_limits.value = limits;
}

std::expected<ResolvedFsPath, ApiError> resolve_fs_arg(const ovapp::OvApp& app, std::string_view raw,
                                                       std::string_view op, std::string_view arg, bool allow_temp,
                                                       bool managed_only) {
    // Surrounding white space never becomes part of a path. A blank argument fails with a text
    // built from both names, such as "fs.copy requires source".
    const auto trimmed = base::trim_white_space(raw);
    if (trimmed.empty()) return std::unexpected(js_error_invalid_arg(fmt::format("{} requires {}", op, arg)));
    return resolve_fs_path_arg(app, trimmed, op, arg, allow_temp, managed_only);
}

std::expected<ResolvedFsPath, ApiError> resolve_fs_write_path(const ovapp::OvApp& app, std::string_view raw,
                                                              std::string_view op, std::string_view arg) {
    // The fixed flags are what make this the write form: no temp area, and managed areas only. As
    // in reading, the walk below can only refuse the path, not change it.
    auto resolved = resolve_fs_arg(app, raw, op, arg, false, true);
    if (!resolved) return resolved;
    if (auto walked = resolve_fs_target(app, *resolved, op, arg); !walked) return std::unexpected(walked.error());
    return resolved;
}

void usercache_upkeep(const ovapp::OvApp& app, const ResolvedFsPath& target) {
    if (target.kind != FsRootKind::Usercache) return;
    touch_usercache_target(target);
    // A limit of 0 turns trimming off. Otherwise the cache is cut back to the limit, and the entry
    // just used is passed as protected so that it does not fall victim to its own upkeep.
    const auto limit = fs_storage_limits().usercache;
    if (limit == 0 || app.user_cache_dir().empty()) return;
    const stdfs::path protect[] = {target.path};
    transfer::trim_cache_folder(app.user_cache_dir(), limit, 0, protect);
}

// Checks up to two limits in turn: the destination area's own, then the total of the app. Moving
// from cache to data checks only the first, because the app's total stays the same; copying checks
// both; moving within one area checks neither. The cache check may make room by itself, so the
// call can change the cache and not just report on it.
std::expected<void, ApiError> check_write_quota(const ovapp::OvApp& app, const ResolvedFsPath& destination,
                                                std::uint64_t bytes, const ResolvedFsPath* source, bool move) {
    using transfer::StorageQuotaErrorKind;
    const auto limits = fs_storage_limits();
    const auto& data = app.user_data_dir();
    const auto& cache = app.user_cache_dir();
    const bool source_in_cache = source && source->kind == FsRootKind::Usercache;
    // Set only for a move: after a copy the source is still there and must go on counting.
    const auto moved_away = move && source ? std::optional<stdfs::path>(source->path) : std::nullopt;
    if (!(move && source && source->kind == destination.kind)) {
        auto answer = StorageQuotaErrorKind::Fits;
        if (destination.kind == FsRootKind::Userdata) {
            answer = transfer::check_userdata_quota(data, destination.path, bytes, moved_away, limits);
        } else if (destination.kind == FsRootKind::Usercache) {
            // The destination has a parameter of its own, so only a source inside the cache needs
            // to be named here as something to keep.
            std::vector<stdfs::path> extra;
            if (source_in_cache) extra.push_back(source->path);
            answer = transfer::enforce_usercache_limit(cache, destination.path, bytes, moved_away, extra, limits);
        } else {
            answer = StorageQuotaErrorKind::TempQuotaExceeded;  // write mode never gets here
        }
        if (answer != StorageQuotaErrorKind::Fits) return std::unexpected(quota_error_to_js_error(answer));
    }
    // A source in the temp area is not managed, so moving it in adds its bytes to the app's total
    // and the check below applies.
    const bool managed_source =
        source && (source->kind == FsRootKind::Userdata || source->kind == FsRootKind::Usercache);
    if (bytes > 0 && !(move && managed_source)) {
        std::vector<stdfs::path> protect;
        // Only paths inside the cache are listed as protected here; a destination in user data is
        // passed as its own argument anyway.
        if (destination.kind == FsRootKind::Usercache) protect.push_back(destination.path);
        if (source_in_cache) protect.push_back(source->path);
        const auto answer = transfer::enforce_app_storage_limit(data, cache, destination.path, bytes, protect, limits);
        if (answer != StorageQuotaErrorKind::Fits) return std::unexpected(quota_error_to_js_error(answer));
    }
    return {};
}

// Accepts only the one canonical form of standard base64: no white space, full padding, no stray
// bits. The loop checks the symbols itself because OpenSSL's block decoder tolerates white space
// around the text, and the re-encoding at the end catches what the decoder ignores.
std::expected<std::vector<std::uint8_t>, std::string> decode_base64_strict(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (kBase64Alphabet.find(c) != std::string_view::npos) continue;
        if (c == '=') {
            // Counts from the first "=" to the end. In "QQ==" that is 2 at offset 2 and is
            // accepted; in "Q===" it is 3 at offset 1 and is refused, and so is "QQ=A", where a
            // symbol follows the padding.
            const auto pad = text.size() - i;
            const bool canonical = text.size() % 4 == 0 && pad <= 2 &&
                                   text.substr(i).find_first_not_of('=') == std::string_view::npos;
            if (!canonical) return std::unexpected(fmt::format("Invalid padding at offset {}.", i));
            break;
        }
        return std::unexpected(fmt::format("Invalid symbol {}, offset {}.", static_cast<unsigned>(static_cast<unsigned char>(c)), i));
    }
    // Catches unpadded text, which has passed the loop without meeting a "=": "QUI" has length 3
    // and is refused, "QUI=" is accepted.
    if (text.size() % 4 != 0) return std::unexpected("Invalid input length.");
    if (text.empty()) return std::vector<std::uint8_t>();
    // The decoder writes three bytes for each four symbols, padding included, so the buffer needs
    // the full size before it is cut down.
    std::vector<std::uint8_t> out(text.size() / 4 * 3);
    const int written = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                        static_cast<int>(text.size()));
    if (written < 0) return std::unexpected("Invalid input.");
    std::size_t padding = 0;
    if (text.ends_with("==")) padding = 2;
    else if (text.ends_with('=')) padding = 1;
    // The returned count includes the zero bytes made from padding: "QQ==" decodes to 3 bytes, and
    // 3 - 2 leaves the single byte "A".
    out.resize(static_cast<std::size_t>(written) - padding);
    // The decoder ignores bits left over in the last symbol: a text that does
    // not come back from its own bytes had some set.
    std::string again(text.size(), '\0');
    // The encoder also writes a terminating NUL behind the text; it lands on the string's own
    // terminator, so the buffer needs no extra byte.
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(again.data()), out.data(), static_cast<int>(out.size()));
    // "QR==" decodes to "A" just as "QQ==" does, but encodes back to "QQ==", so it is refused. The
    // symbol at fault is the last one before the padding: offset 4 - 1 - 2 = 1, which is "R",
    // reported as 82.
    if (again != text) return std::unexpected(fmt::format("Invalid last symbol {}, offset {}.",
                                                          static_cast<unsigned>(static_cast<unsigned char>(
                                                              text[text.size() - 1 - padding])),
                                                          text.size() - 1 - padding));
    return out;
}

MoveStatus retry_after_disk_full(const ovapp::OvApp& app, std::uint64_t n,
                                 std::span<const stdfs::path> protected_paths, const std::function<MoveStatus()>& step) {
    auto done = step();
    // Success and any error other than a full disk return at once, without a second try.
    if (done || !transfer::is_disk_full_error(done.error().code)) return done;
    // Without a cache folder there is nothing to free, yet the step is still tried once more. The
    // answer of that second run is final, even if the disk is full again.
    if (!app.user_cache_dir().empty())
        transfer::free_space_after_disk_full(app.user_cache_dir(), n, protected_paths);
    return step();
}

void register_fs_operations() {
    register_fs_members();
}

}  // namespace orvane::logic::fs
