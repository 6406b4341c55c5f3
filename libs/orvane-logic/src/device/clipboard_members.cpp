#include "device/clipboard_members.h"

#include "calling_app.h"
#include "device/pooled_promise.h"
#include "device/script_args.h"
#include "device/status_objects.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "orvane/base/text.h"
#include "orvane/logic/api_error.h"
#include "orvane/logic/converters.h"
#include "orvane/logic/ov_operations.h"
#include "orvane/ovapp/core/ov_uri.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/transient_file_grants.h"
#include "orvane/platform/clipboard.h"
#include "orvane/platform/file_dialog.h"

namespace orvane::logic::device {
namespace {

namespace fs = std::filesystem;
using platform::PlatformError;

constexpr std::string_view kNotOvPath =
    "clipboard image filePath must be an ov:// path or a file returned by ov.pickFile/ov.pickMedia";

// A platform outcome of a call that never prompts.
ApiError clipboard_failure(const PlatformError& error) {
    if (error.kind == PlatformError::Kind::BusinessError && error.code == kDismissedBusinessCode)
        return js_error_internal("clipboard host reported dismissal without a prompt");
    return platform_error_to_js_error(error);
}

std::expected<void, ApiError> check_text_limit(const std::string& text) {
    // `size` counts bytes, not characters, so an é in UTF-8 weighs two. Text of exactly the limit
    // is accepted.
    if (text.size() > kClipboardTextLimit)
        return std::unexpected(js_error_invalid_arg(fmt::format("clipboard text exceeds {} bytes", kClipboardTextLimit)));
    return {};
}

// A new, empty file of our own for one image read.
std::expected<fs::path, ApiError> reserve_image_file(const ovapp::OvApp& app) {
    const fs::path dir = app.session_temp_dir() / "clipboard";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(js_error_internal("Failed to prepare clipboard temp dir: " + ec.message()));
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 would give a negative count, which is held to 0.
    const auto ms = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
    // Reads within the same millisecond get a suffix: `ov_1000.png`, then `ov_1000-1.png`, then
    // `ov_1000-2.png`.
    for (unsigned n = 0;; ++n) {
        const auto name = n == 0 ? fmt::format("ov_{}.png", ms) : fmt::format("ov_{}-{}.png", ms, n);
        const fs::path path = dir / name;
        // `O_EXCL` makes the existence check and the creation one step, so two reads can't reserve
        // the same name. Mode 0600 keeps the file private to the user.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        // Only a taken name leads to another try; other errors would repeat without end.
        if (errno != EEXIST)
            return std::unexpected(js_error_internal("Failed to prepare clipboard temp dir: " +
                                                     std::string(std::strerror(errno))));
    }
}

// The image path of a write item: a picked file:// URI, or an ov:// file.
std::expected<fs::path, ApiError> image_source(const ovapp::OvApp& app, const std::string& raw) {
    const std::string path(base::trim_white_space(raw));
    if (path.empty()) return std::unexpected(js_error_invalid_arg("clipboard image filePath is required"));
    const auto colon = path.find(':');
    std::string scheme = colon == std::string::npos ? std::string() : path.substr(0, colon);
    for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme == "content" || scheme == "datashare" || scheme == "file") {
        // The grant is checked on the trimmed path as script gave it, before it becomes a local
        // path; without this check script could name an arbitrary local file.
        if (!ovapp::has_transient_file_grant(app, path)) return std::unexpected(js_error_invalid_arg(kNotOvPath));
        auto local = platform::local_path_from_uri(path);
        if (!local) return std::unexpected(platform_error_to_js_error(local.error()));
        return fs::path(*local);
    }
    if (!path.starts_with("ov://")) return std::unexpected(js_error_invalid_arg(kNotOvPath));
    auto resolved = ovapp::resolve_api_path(app, path);
    if (!resolved) return std::unexpected(ovapp_error_to_js_error(resolved.error()));
    std::error_code ec;
    const auto status = fs::status(*resolved, ec);
    if (ec) return std::unexpected(js_error_invalid_arg(ec.message()));
    // Directories and other special files exist but can't serve as an image source.
    if (!fs::is_regular_file(status))
        return std::unexpected(js_error_invalid_arg("clipboard image filePath is not a file: " + resolved->string()));
    return *resolved;
}

// A string-valued property; none when absent or not a string.
std::optional<std::string> string_property(const vesk::Value& object, const char* name) {
    auto value = object.get(name);
    if (!value || !value->is_string()) return std::nullopt;
    return value->as_string();
}

std::expected<platform::ClipboardWriteRequest, ApiError> write_request(const vesk::Value& item,
                                                                        const ovapp::OvApp& app) {
    // Functions are objects in JavaScript, so they have to be excluded separately.
    if (!item.is_object() || item.is_function())
        return std::unexpected(js_error_invalid_arg("clipboard.write item must be an object"));
    const auto type = string_property(item, "type");
    if (!type) return std::unexpected(js_error_invalid_arg("clipboard.write item requires type: 'text' | 'image'"));
    if (*type == "text") {
        auto text = string_property(item, "text");
        if (!text) return std::unexpected(js_error_invalid_arg("clipboard.write text item requires string `text`"));
        if (auto within = check_text_limit(*text); !within) return std::unexpected(std::move(within.error()));
        return platform::ClipboardText{std::move(*text)};
    }
    if (*type == "image") {
        auto file = string_property(item, "filePath");
        if (!file) return std::unexpected(js_error_invalid_arg("clipboard.write image item requires string `filePath`"));
        auto source = image_source(app, *file);
        if (!source) return std::unexpected(std::move(source.error()));
        return platform::ClipboardImageFile{std::move(*source)};
    }
    return std::unexpected(js_error_invalid_arg(fmt::format("unknown clipboard type '{}'; expected text, image", *type)));
}

using WriteOutcome = std::expected<void, PlatformError>;
using ReadOutcome = std::expected<platform::ClipboardReadResult, PlatformError>;

// The request is moved into the job, which then owns its text or path and does not depend on the
// call's arguments. Success gives undefined.
void run_write(const vesk::Context& context, const vesk::PromiseCapability& capability,
               platform::ClipboardWriteRequest request) {
    run_pooled<WriteOutcome>(
        context, capability, [request = std::move(request)] { return platform::write_clipboard(request); },
        [](const vesk::Context& ctx, WriteOutcome outcome) -> vesk::Result<vesk::Value> {
            if (!outcome) return std::unexpected(clipboard_failure(outcome.error()));
            return ctx.undefined();
        });
}

vesk::Result<vesk::Value> write_text(const vesk::CallInfo& call) {
    auto capability = call.context.new_promise();
    if (!capability) return std::unexpected(std::move(capability.error()));
    // Kept apart from the capability because it is the return value on every path below, whether
    // the promise was rejected or is still pending.
    const vesk::Value promise = capability->promise;
    auto converted = string_arg(call.arg(0));
    if (!converted) {
        (void)capability->reject(converted.error());
        return promise;
    }
    auto text = std::move(*converted);
    if (auto within = check_text_limit(text); !within) {
        (void)capability->reject(within.error());
        return promise;
    }
    // The app is not used for the write itself; the lookup only makes a call without one fail.
    auto app = calling_app(call.context);
    if (!app) {
        (void)capability->reject(app.error());
        return promise;
    }
    run_write(call.context, *capability, platform::ClipboardText{std::move(text)});
    return promise;
}

vesk::Result<vesk::Value> write_item(const vesk::CallInfo& call) {
    auto capability = call.context.new_promise();
    if (!capability) return std::unexpected(std::move(capability.error()));
    const vesk::Value promise = capability->promise;
    auto app = calling_app(call.context);
    // A failed app lookup is turned into the request's error type, so one check below rejects for
    // both causes. `write_request` needs the app to judge image paths.
    auto request = app ? write_request(call.arg(0), **app)
                       : std::expected<platform::ClipboardWriteRequest, ApiError>(std::unexpected(app.error()));
    if (!request) {
        (void)capability->reject(request.error());
        return promise;
    }
    run_write(call.context, *capability, std::move(*request));
    return promise;
}

// readText (text_only) and read: the kind, the reserved image file and the
// result object.
vesk::Result<vesk::Value> read_members(const vesk::CallInfo& call, bool text_only) {
    auto capability = call.context.new_promise();
    if (!capability) return std::unexpected(std::move(capability.error()));
    const vesk::Value promise = capability->promise;
    // Rejects the promise and still returns it, so early exits take a single line.
    const auto fail = [&](const ApiError& error) {
        (void)capability->reject(error);
        return promise;
    };
    auto kind = text_only ? platform::ClipboardReadKind::Text : platform::ClipboardReadKind::Any;
    // `readText` ignores its argument. For `read`, no options and options without a `type` both
    // mean any content.
    if (!text_only && !call.arg(0).is_undefined()) {
        const auto options = call.arg(0);
        if (!options.is_object() || options.is_function())
            return fail(js_error_invalid_arg("clipboard.read options must be an object"));
        auto type = options.get("type");
        if (!type) return fail(type.error());
        if (!type->is_undefined()) {
            auto converted = string_arg(*type);
            if (!converted) return fail(converted.error());
            const auto name = std::move(*converted);
            if (name == "text") kind = platform::ClipboardReadKind::Text;
            else if (name == "image") kind = platform::ClipboardReadKind::Image;
            else return fail(js_error_invalid_arg(fmt::format("unknown clipboard type '{}'; expected text, image", name)));
        }
    }
    auto app = calling_app(call.context);
    if (!app) return fail(app.error());
    std::optional<fs::path> output;
    // Both image and any-content reads may return an image, so both need an output path in
    // advance; a text read passes none.
    if (kind != platform::ClipboardReadKind::Text) {
        auto reserved = reserve_image_file(**app);
        if (!reserved) return fail(reserved.error());
        output = std::move(*reserved);
    }
    run_pooled<ReadOutcome>(
        call.context, *capability,
        [kind, output] {
            auto result = platform::read_clipboard(kind, output);
            // A reserved file that received no image is not left behind.
            if (output && !(result && result->image)) {
                // The removal error is dropped on purpose, so a failed cleanup does not replace
                // the outcome of the read.
                std::error_code ec;
                fs::remove(*output, ec);
            }
            return result;
        },
        [app = *app, text_only](const vesk::Context& ctx, ReadOutcome outcome) -> vesk::Result<vesk::Value> {
            // The app is captured because the image path is turned into a URI only at this point,
            // after the job is done.
            if (!outcome) {
                const auto& error = outcome.error();
                if (error.kind == PlatformError::Kind::BusinessError && error.code == kDismissedBusinessCode)
                    return make_status_canceled_object(ctx);
                return std::unexpected(platform_error_to_js_error(error));
            }
            // A dismissal can arrive as an error with the business code or as this flag; both give
            // the same cancelled object.
            if (outcome->dismissed) return make_status_canceled_object(ctx);
            auto object = make_status_ok_object(ctx);
            if (!object) return object;
            // An empty clipboard is a success: the ok object is kept and its status is overwritten
            // with "empty", with neither `text` nor `items` set.
            if (!outcome->text && !outcome->image) {
                if (auto done = object->set("status", ctx.string("empty")); !done)
                    return std::unexpected(std::move(done.error()));
                return object;
            }
            if (text_only) {
                if (auto done = object->set("text", ctx.string(*outcome->text)); !done)
                    return std::unexpected(std::move(done.error()));
                return object;
            }
            auto items = ctx.new_array();
            // Advances only when an item is added, so the array has no gaps. Text and image
            // together take 0 and 1, while an image alone takes 0.
            std::uint32_t index = 0;
            if (outcome->text) {
                auto item = ctx.new_object();
                (void)item.set("type", ctx.string("text"));
                (void)item.set("text", ctx.string(*outcome->text));
                if (auto done = items.set(index++, item); !done) return std::unexpected(std::move(done.error()));
            }
            if (outcome->image) {
                auto uri = ovapp::path_to_ov_uri(*app, outcome->image->path);
                if (!uri) return std::unexpected(js_error_internal("clipboard failed to convert image path to ov:// uri"));
                auto item = ctx.new_object();
                (void)item.set("type", ctx.string("image"));
                (void)item.set("filePath", ctx.string(*uri));
                if (auto done = items.set(index++, item); !done) return std::unexpected(std::move(done.error()));
            }
            if (auto done = object->set("items", items); !done) return std::unexpected(std::move(done.error()));
            return object;
        });
    return promise;
}

// clear and types: the caller checked, then the service's job on the pool.
template <typename R>
vesk::Result<vesk::Value> pooled_for_app(const vesk::CallInfo& call, std::move_only_function<R()> job,
                                         PoolFinish<R> finish) {
    auto capability = call.context.new_promise();
    if (!capability) return std::unexpected(std::move(capability.error()));
    const vesk::Value promise = capability->promise;
    // Only the existence of an app is checked, since neither job needs it; anything the job
    // requires has to be captured by the caller.
    if (auto app = calling_app(call.context); !app) {
        (void)capability->reject(app.error());
        return promise;
    }
    run_pooled<R>(call.context, *capability, std::move(job), std::move(finish));
    return promise;
}

vesk::Result<vesk::Value> clear(const vesk::CallInfo& call) {
    // The outcome type is spelled out because it can't be deduced from the lambdas.
    return pooled_for_app<WriteOutcome>(
        call, [] { return platform::clear_clipboard(); },
        [](const vesk::Context& ctx, WriteOutcome outcome) -> vesk::Result<vesk::Value> {
            if (!outcome) return std::unexpected(clipboard_failure(outcome.error()));
            return ctx.undefined();
        });
}

vesk::Result<vesk::Value> types(const vesk::CallInfo& call) {
    using TypesOutcome = std::expected<platform::ClipboardTypesResult, PlatformError>;
    return pooled_for_app<TypesOutcome>(
        call, [] { return platform::clipboard_types(); },
        [](const vesk::Context& ctx, TypesOutcome outcome) -> vesk::Result<vesk::Value> {
            if (!outcome) return std::unexpected(clipboard_failure(outcome.error()));
            // Listing types never prompts, so this flag is treated as a host error and not as a
            // cancelled result.
            if (outcome->dismissed)
                return std::unexpected(js_error_internal("clipboard host reported dismissal for a type peek"));
            auto list = ctx.new_array();
            std::uint32_t index = 0;
            for (const auto type : outcome->types)
                if (auto done = list.set(index++, ctx.string(type == platform::ClipboardContentType::Text ? "text" : "image"));
                    !done)
                    return std::unexpected(std::move(done.error()));
            return list;
        });
}

}  // namespace

// `readText` and `read` share one implementation and differ only in the flag, which fixes the kind
// to text and puts the text directly on the result instead of in an `items` array.
void register_clipboard_operations() {
    register_ov_operation("clipboard.writeText", write_text);
    register_ov_operation("clipboard.readText", [](const vesk::CallInfo& call) { return read_members(call, true); });
    register_ov_operation("clipboard.write", write_item);
    register_ov_operation("clipboard.read", [](const vesk::CallInfo& call) { return read_members(call, false); });
    register_ov_operation("clipboard.clear", clear);
    register_ov_operation("clipboard.types", types);
}

}  // namespace orvane::logic::device
