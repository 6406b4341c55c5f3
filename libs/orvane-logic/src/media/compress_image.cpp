// ov.compressImage: options at the call, the compressor on the blocking pool,
// then the temp quota and the URI on the worker.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "calling_app.h"
#include "device/pooled_promise.h"
#include "fs/fs_api.h"
#include "fs/storage_quota.h"
#include "device/script_args.h"
#include "media/picker.h"
#include "orvane/base/text.h"
#include "orvane/logic/converters.h"
#include "orvane/ovapp/core/ov_uri.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/platform/image_compress.h"
#include "orvane/transfer/storage_limits.h"

namespace orvane::logic::media {
namespace compress_image_steps {
namespace {

namespace stdfs = std::filesystem;
using Compressed = std::expected<stdfs::path, platform::PlatformError>;

// An empty optional means the script left the option out; defaults are applied later, in
// compress_image_call.
struct CompressOptions {
    std::string path;
    std::optional<std::int32_t> quality;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
};

// A value that is not convertible to an object fails at once. The single reads below are not
// checked one by one; finish() reports whether the record was good, so the options must not be
// used before it.
std::expected<CompressOptions, ApiError> read_options(const vesk::Value& argument) {
    auto object = convert_object(argument);
    if (!object) return std::unexpected(device::conversion_error(object.error()));
    CompressOptions options;
    RecordReader reader(*object);
    reader.required<std::string>("path", "path", options.path, convert_text);
    reader.optional<std::int32_t>("quality", "quality", options.quality, convert_i32);
    reader.optional<std::uint32_t>("compressedWidth", "compressed_width", options.width, convert_u32);
    reader.optional<std::uint32_t>("compressedHeight", "compressed_height", options.height, convert_u32);
    if (auto done = reader.finish(); !done) return std::unexpected(std::move(done.error()));
    return options;
}

// Supplies name_millis for the request. A clock before 1970 yields 0 rather than a wrapped
// unsigned number.
std::uint64_t unix_millis() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return millis < 0 ? 0 : std::uint64_t(millis);
}

// Treats a size of 0 like a missing one: 0 gives an empty optional, 640 stays 640.
std::optional<std::uint32_t> target(std::optional<std::uint32_t> value) {
    return value && *value != 0 ? value : std::nullopt;
}

// Second half of the call, run with the compressor's result. The quota call comes before the URI
// is made, so a script never gets a URI for an output the quota refused.
vesk::Result<vesk::Value> finish(std::shared_ptr<ovapp::OvApp> app, const vesk::Context& context, Compressed written) {
    if (!written) return std::unexpected(platform_error_to_js_error(written.error()));
    std::error_code error;
    const auto size = stdfs::file_size(*written, error);
    // If the size cannot be read, the quota call gets 0 bytes instead of an undefined size.
    if (const auto fits = transfer::enforce_temp_quota(app->session_temp_dir(), *written, error ? 0 : size,
                                                        fs::fs_storage_limits());
        fits != transfer::StorageQuotaErrorKind::Fits)
        return std::unexpected(fs::quota_error_to_js_error(fits));
    auto uri = ovapp::path_to_ov_uri(*app, *written);
    if (!uri) return std::unexpected(js_error_internal("compressImage failed to convert output path to ov:// uri"));
    auto result = context.new_object();
    if (auto done = result.set("uri", context.string(*uri)); !done) return std::unexpected(std::move(done.error()));
    return result;
}

}  // namespace
}  // namespace compress_image_steps

// Failures reach the script in two ways. Bad options, or a promise that cannot be made, are
// returned as errors of the call itself; once the promise exists, each failure rejects it and the
// call still returns it.
vesk::Result<vesk::Value> compress_image_call(const vesk::CallInfo& call) {
    using namespace compress_image_steps;
    auto options = read_options(call.arg(0));
    if (!options) return std::unexpected(std::move(options.error()));
    auto capability = call.context.new_promise();
    if (!capability) return std::unexpected(std::move(capability.error()));
    // Taken out once, so that each later exit hands back the same promise, settled or pending.
    const vesk::Value promise = capability->promise;
    auto app = calling_app(call.context);
    if (!app) {
        (void)capability->reject(app.error());
        return promise;
    }
    auto resolved = ovapp::resolve_api_path(**app, options->path);
    if (!resolved) {
        (void)capability->reject(ovapp_error_to_js_error(resolved.error()));
        return promise;
    }
    const auto folder = (*app)->session_temp_dir() / "image-compress";
    std::error_code error;
    // An existing folder is no error here, so repeated calls share it. Creating it before the job
    // is posted means a failure rejects the promise without starting the compressor.
    stdfs::create_directories(folder, error);
    if (error) {
        (void)capability->reject(
            js_error_internal(fmt::format("Failed to prepare directory {}: {}", folder.string(), error.message())));
        return promise;
    }
    platform::CompressImageRequest request;
    request.source = base::lossy_utf8(resolved->string());
    request.output_folder = folder;
    request.name_millis = unix_millis();
    // Quality defaults to 80 and is clamped to 0 to 100, so 150 becomes 100 and -5 becomes 0. The
    // clamp has to come before the narrowing cast: 300 put straight into eight bits would become
    // 44.
    request.quality = std::uint8_t(std::clamp(options->quality.value_or(80), 0, 100));
    request.width = target(options->width);
    request.height = target(options->height);
    // The request moves into the job, so it shares nothing with this frame. The completion holds
    // the app by shared_ptr, which keeps it alive until the output has been checked and turned
    // into a URI.
    device::run_pooled<Compressed>(
        call.context, *capability, [request = std::move(request)] { return platform::compress_image(request); },
        [app = *app](const vesk::Context& context, Compressed written) {
            return finish(app, context, std::move(written));
        });
    return promise;
}

}  // namespace orvane::logic::media
