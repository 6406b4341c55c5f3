/*
 * Opens an app's file with the desktop and reads an image's dimensions, both as script operations
 * that answer with a promise. Options are converted during the call itself, so a malformed
 * argument fails the call; later problems, from finding the app to the file work, settle the
 * promise instead. openFile runs as a coroutine because it waits for a launched process on the
 * blocking pool, while getImageInfo hands a plain function to promised_value. Both resolve the
 * script's path against the calling app before they touch the file system.
 */
#include "fs/file_members.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <utility>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <fmt/format.h>
#include <vesk/runtime.h>

#include "calling_app.h"
#include "fs/image_header.h"
#include "fs/worker_tasks.h"
#include "orvane/base/text.h"
#include "orvane/base/unique_fd.h"
#include "orvane/logic/converters.h"
#include "orvane/logic/ov_operations.h"
#include "orvane/messaging/blocking_pool.h"
#include "orvane/ovapp/core/ov_uri.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/platform/host_text.h"
#include "ostrel/pal/shell_open.h"

namespace orvane::logic::fs {
namespace {

// Changes only the bytes A to Z and ignores the locale, so the bytes of a multi-byte UTF-8
// character pass through untouched.
std::string lower_ascii_copy(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Converts the first argument to an object. The converter's error has another type than the script
// result, so it is rebuilt from its code and message; host_error takes only those two, and the
// name is copied over separately.
vesk::Result<vesk::Value> member_options(const vesk::CallInfo& call) {
    auto object = convert_object(call.arg(0));
    if (!object) {
        auto error = vesk::host_error(object.error().code, object.error().message);
        error.name = object.error().name;
        return std::unexpected(std::move(error));
    }
    return std::move(*object);
}

// ---- openFile ----------------------------------------------------------------

struct OpenFileOptions {
    std::string file_path;
    std::optional<std::string> file_type;
    std::optional<std::string> mode;
    std::optional<bool> show_menu;
};

using ShellOpenResult = std::expected<void, ostrel::pal::ShellOpenError>;

// What the open operations receive.
struct OpenFileRequest {
    std::string path;
    // Points into the constant table of document_mime_type, not into the script's options, so the
    // view stays valid however often the request is copied or moved.
    std::optional<std::string_view> mime_type;
    std::optional<bool> show_menu;
};

// The desktop's default handler for the file, waited for on the blocking
// pool. The MIME type and showMenu change nothing here.
asio::awaitable<ShellOpenResult> open_with_desktop(OpenFileRequest request) {
    // The job owns its path, because it runs on a pool thread and must not refer to this
    // coroutine's request.
    std::move_only_function<ShellOpenResult()> job = [path = std::move(request.path)] {
        return ostrel::pal::shell_open_and_wait(path);
    };
    // Two results are nested here: the outer one is empty when the pool gave no answer at all, the
    // inner one is the opener's own success or failure. The first case is reported as a failed
    // launch.
    auto ran = co_await messaging::on_blocking_pool<ShellOpenResult>(std::move(job));
    if (!ran)
        co_return std::unexpected(
            ostrel::pal::ShellOpenError{ostrel::pal::ShellOpenError::Kind::LaunchFailed, "the opener was dropped"});
    co_return std::move(*ran);
}

// On Linux both open the file the same way.
asio::awaitable<ShellOpenResult> open_file_for_review(OpenFileRequest request) {
    co_return co_await open_with_desktop(std::move(request));
}
asio::awaitable<ShellOpenResult> open_file_externally(OpenFileRequest request) {
    co_return co_await open_with_desktop(std::move(request));
}

// A refusal keeps its detail as the whole message under code 3000; the other kinds are turned to
// text and take the code the platform error mapping gives them.
ApiError shell_open_error_to_js(const ostrel::pal::ShellOpenError& error) {
    if (error.kind == ostrel::pal::ShellOpenError::Kind::Refused) return js_error_with_code(3000, error.detail);
    return platform_error_to_js_error(platform::PlatformError::platform(ostrel::pal::to_string(error)));
}

// Converts the options, makes the promise, then leaves the work to a detached coroutine. An error
// before co_spawn is returned from the call; past that point nobody waits for the coroutine's
// result, so each outcome has to go through the capability.
vesk::Result<vesk::Value> ov_open_file(const vesk::CallInfo& call) {
    auto object = member_options(call);
    if (!object) return std::unexpected(std::move(object.error()));
    OpenFileOptions options;
    RecordReader reader(*object);
    reader.required<std::string>("filePath", "file_path", options.file_path, convert_text)
        .optional<std::string>("fileType", "file_type", options.file_type, convert_text)
        .optional<std::string>("mode", "mode", options.mode, convert_text)
        .optional<bool>("showMenu", "show_menu", options.show_menu, convert_bool);
    if (auto done = reader.finish(); !done) return std::unexpected(std::move(done.error()));

    auto capability = call.context.new_promise();
    if (!capability) return std::unexpected(std::move(capability.error()));
    // Taken out before the capability is moved into the coroutine below; afterwards the moved-from
    // capability could not supply it.
    vesk::Value promise = capability->promise;
    // Asio keeps the callable alive until its coroutine ends, so the captures can be used after
    // each co_await.
    asio::co_spawn(
        call.context.runtime().io(),
        [options = std::move(options), capability = std::move(*capability),
         context = call.context]() -> asio::awaitable<void> {
            auto reject = [&](ApiError error) { (void)capability.reject(error); };
            auto app = calling_app(context);
            if (!app) co_return reject(std::move(app.error()));
            // This is a view into the captured options, which live as long as the coroutine, so it
            // can still be compared after the awaits. A blank mode trims to nothing and is treated
            // like an absent one.
            const auto mode = options.mode ? base::trim_white_space(*options.mode) : std::string_view();
            // The mode is checked before the path, so a call with both wrong reports the mode. The
            // comparison is case-sensitive: " review " passes after trimming, "Review" does not.
            if (!mode.empty() && mode != "auto" && mode != "review" && mode != "external")
                co_return reject(js_error_invalid_arg("openFile requires mode to be auto, review, or external"));
            if (options.file_path.empty()) co_return reject(js_error_invalid_arg("openFile requires filePath"));
            auto resolved = ovapp::resolve_api_path(**app, options.file_path);
            if (!resolved) co_return reject(ovapp_error_to_js_error(resolved.error()));
            OpenFileRequest request{base::lossy_utf8(resolved->string()),
                                    document_mime_type(options.file_type.value_or("")), options.show_menu};
            // Refused files never reach a launcher, in any mode.
            if (auto safe = ostrel::pal::check_file_safe_to_open(request.path); !safe)
                co_return reject(js_error_with_code(3000, ostrel::pal::to_string(safe.error())));
            ShellOpenResult opened;
            if (mode == "review") {
                opened = co_await open_file_for_review(std::move(request));
            } else if (mode == "external") {
                opened = co_await open_file_externally(std::move(request));
            } else {
                // Auto: a failed review is never reported; the external attempt decides.
                opened = co_await open_file_for_review(request);
                // The review attempt was given a copy of the request, so its path is still intact
                // and can be moved now. This answer replaces the first one, and it alone decides
                // between resolve and reject.
                if (!opened) opened = co_await open_file_externally(std::move(request));
            }
            if (!opened) co_return reject(shell_open_error_to_js(opened.error()));
            (void)capability.resolve(context.undefined());
        },
        asio::detached);
    return promise;
}

// ---- getImageInfo --------------------------------------------------------------

vesk::Result<vesk::Value> image_info(const vesk::Context& context, const std::string& raw) {
    // Does the whole of getImageInfo in one go: resolve the path, choose the form of it that goes
    // back to the script, open the file, read a growing part of its start, and build the result
    // object.
    auto app = calling_app(context);
    if (!app) return std::unexpected(std::move(app.error()));
    const auto trimmed = base::trim_white_space(raw);
    auto resolved = ovapp::resolve_api_path(**app, trimmed);
    if (!resolved) return std::unexpected(ovapp_error_to_js_error(resolved.error()));
    const auto path = base::lossy_utf8(resolved->string());
    std::string returned(trimmed);
    // Only an ov:// form of a host path reaches the script, never the path.
    if (!trimmed.starts_with("ov://") && (trimmed.starts_with('/') || trimmed.find(':') != std::string_view::npos)) {
        auto uri = ovapp::path_to_ov_uri(**app, *resolved);
        if (!uri) return std::unexpected(js_error_internal("getImageInfo failed to convert path to ov:// uri"));
        returned = std::move(*uri);
    }
    // From here on the normalised path is used for the file and for error texts, while the MIME
    // type below is still taken from the resolved path.
    auto local = platform::file_uri_to_path(path);
    if (!local) return std::unexpected(platform_error_to_js_error(local.error()));
    const auto fail_open = [&](std::string text) {
        return std::unexpected(js_error_internal(fmt::format("Failed to open image file {}: {}", *local, text)));
    };
    // A FIFO or device must not hold the worker up.
    base::UniqueFd fd(::open(local->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return fail_open(std::error_code(errno, std::generic_category()).message());
    struct stat info{};
    // Asks the open descriptor and not the path again, so the answer is about the same file that
    // the loop below reads.
    if (::fstat(fd.get(), &info) != 0) return fail_open(std::error_code(errno, std::generic_category()).message());
    if (!S_ISREG(info.st_mode)) return fail_open("not a regular file");
    // Only as much as the header needs: a first block, then more while the
    // reader finds the header cut short, up to the reader's limit.
    std::vector<std::uint8_t> head;
    // A total, not an increment: each round raises it eightfold, capped at the limit, and reads
    // only the difference.
    std::size_t want = kImageHeaderFirstRead;
    bool at_end = false;
    std::expected<ImageSize, std::string> size;
    for (;;) {
        // Bytes from earlier rounds are kept, and the descriptor's position already stands right
        // after them, so reading goes on without a seek.
        std::size_t got = head.size();
        head.resize(want);
        // read() may return less than was asked for, so one call is not enough to fill the block.
        // An interrupted call is repeated, and a return of 0 marks the end of the file and stops
        // this loop.
        while (got < want && !at_end) {
            const auto n = ::read(fd.get(), head.data() + got, want - got);
            if (n < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(js_error_internal("Failed to read image dimensions: " +
                                                         std::error_code(errno, std::generic_category()).message()));
            }
            if (n == 0) at_end = true;
            got += static_cast<std::size_t>(n);
        }
        // Drops the zero bytes that resize() added but read() did not fill; the header reader
        // would otherwise take them for file content.
        head.resize(got);
        size = read_image_size(head);
        // Another round makes sense only if the header was cut short and there is more to read. A
        // found size, a different error, the end of the file or the limit ends the loop, and the
        // last error is then the one reported.
        if (size || size.error() != kImageHeaderCutShort || at_end || want >= kImageHeaderReadLimit) break;
        want = std::min(want * 8, kImageHeaderReadLimit);
    }
    if (!size) return std::unexpected(js_error_internal("Failed to read image dimensions: " + size.error()));
    auto object = context.new_object();
    const std::pair<std::string_view, vesk::Value> fields[] = {
        {"width", context.number(size->width)},
        {"height", context.number(size->height)},
        {"type", context.string(image_mime_type(path))},
        {"path", context.string(returned)},
    };
    for (const auto& [name, value] : fields)
        if (auto done = object.set(name, value); !done) return std::unexpected(std::move(done.error()));
    return object;
}

vesk::Result<vesk::Value> ov_get_image_info(const vesk::CallInfo& call) {
    auto object = member_options(call);
    if (!object) return std::unexpected(std::move(object.error()));
    std::string raw;
    RecordReader reader(*object);
    reader.required<std::string>("path", "path", raw, convert_text);
    if (auto done = reader.finish(); !done) return std::unexpected(std::move(done.error()));
    return promised_value(call, [raw = std::move(raw)](const vesk::Context& context) { return image_info(context, raw); });
}

void register_file_members() {
    register_ov_operation("openFile", ov_open_file);
    register_ov_operation("getImageInfo", ov_get_image_info);
}

}  // namespace

// Matches the whole hint after lower-casing: "PDF" gives application/pdf, but ".pdf" and "pdf "
// give none.
std::optional<std::string_view> document_mime_type(std::string_view file_type) {
    static constexpr std::pair<std::string_view, std::string_view> table[] = {
        {"pdf", "application/pdf"},
        {"doc", "application/msword"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"ppt", "application/vnd.ms-powerpoint"},
        {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {"xls", "application/vnd.ms-excel"},
        {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"zip", "application/zip"},
    };
    const auto lowered = lower_ascii_copy(file_type);
    for (const auto& [type, mime] : table)
        if (lowered == type) return mime;
    return std::nullopt;
}

// Goes by the ending alone and never looks at the file's bytes, so "shot.PNG" gives image/png even
// if the content is a JPEG. The dot is part of each ending: a file named just "png" falls through
// to image/jpeg. No ending in the table is the tail of another, so the order of the entries does
// not matter.
std::string_view image_mime_type(std::string_view path) {
    static constexpr std::pair<std::string_view, std::string_view> table[] = {
        {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".png", "image/png"},   {".gif", "image/gif"},
        {".webp", "image/webp"}, {".bmp", "image/bmp"},  {".svg", "image/svg+xml"}, {".ico", "image/x-icon"},
        {".tiff", "image/tiff"}, {".tif", "image/tiff"}, {".heic", "image/heic"},  {".heif", "image/heic"},
    };
    const auto lowered = lower_ascii_copy(path);
    for (const auto& [ending, mime] : table)
        if (lowered.ends_with(ending)) return mime;
    return "image/jpeg";
}

void register_file_member_operations() {
    register_file_members();
}

}  // namespace orvane::logic::fs
