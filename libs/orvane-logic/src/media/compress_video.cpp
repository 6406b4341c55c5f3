/*
 * Compresses a video in the background and gives the script one handle that is an async progress
 * iterator and carries the promise of the final result. compress_video checks all options first,
 * then subscribes to a progress and a result channel, starts the job with both ids, and spawns
 * await_result to settle the promise. The job writes to a temporary sibling of the target;
 * settle_payload moves it into place only after the result has passed its checks. Cancelling, from
 * the iterator or an abort signal, goes through one shared CompressCancelState, whose finished
 * flag decides whether a late result still counts.
 */
#include "media/compress_video.h"

#include <array>
#include <chrono>
#include <cmath>
#include <mutex>
#include <string>
#include <system_error>

#include <asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <vesk/async.h>

#include "calling_app.h"
#include "fs/abort_signal.h"
#include "fs/download/task_functions.h"
#include "fs/move_into_place.h"
#include "fs/video_output.h"
#include "media/video/compress_progress.h"
#include "orvane/base/text.h"
#include "orvane/logic/converters.h"
#include "orvane/logic/ov_operations.h"
#include "orvane/logic/progress_iterator.h"
#include "orvane/messaging/async_receive.h"
#include "orvane/messaging/blocking_pool.h"
#include "orvane/messaging/messaging_registry.h"
#include "orvane/ovapp/core/ov_uri.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/platform/video_compression.h"
#include "process_state.h"

namespace orvane::logic::media {
namespace compress_steps {
namespace {

namespace msg = messaging;
namespace stdfs = std::filesystem;
constexpr std::string_view kLabel = "compressVideo";

std::unexpected<ApiError> invalid(std::string_view detail) { return std::unexpected(js_error_invalid_arg(detail)); }

// The platform's encoder, run as a child process of its own.
void run_platform_job(const VideoCompressJob& job) {
    // A named quality picks the preset. Without one, any single setting such as fps 30 selects
    // Custom, and with no settings at all the request keeps its default preset. The cast needs
    // VideoQuality and VideoPreset to use the same numbers for low, medium and high, so change the
    // two enums together.
    platform::CompressVideoRequest request;
    request.source = job.source;
    request.output = job.output;
    if (job.quality) request.preset = static_cast<platform::VideoPreset>(*job.quality);
    else if (job.bitrate || job.fps || job.resolution) request.preset = platform::VideoPreset::Custom;
    request.bitrate_kbps = job.bitrate;
    request.fps = job.fps;
    request.resolution = job.resolution;
    request.cancel = job.cancel;
    request.progress_id = job.progress_id;
    request.completion_id = job.result_id;
    platform::compress_video(request);
}

// Returns a copy made under the lock, so the job itself runs without holding it. An empty slot
// means the platform encoder.
VideoCompressionJob current_job() {
    logic::detail::StateRef state;
    auto& slot = state->compression_job;
    std::lock_guard lock(slot.mutex);
    return slot.value ? slot.value : VideoCompressionJob(run_platform_job);
}

struct Options {
    std::optional<vesk::Value> signal;
    std::string path;
    std::optional<std::string> output_path;
    std::optional<std::string> quality;
    std::optional<std::uint32_t> bitrate;
    std::optional<std::uint32_t> fps;
    std::optional<double> resolution;
};

std::expected<Options, ApiError> read_options(const vesk::Value& arg) {
    // Functions are objects in script, so they are refused by a test of their own. The error is
    // named TypeError so that script can tell it from a bad setting.
    if (!arg.is_object() || arg.is_function()) {
        auto error = vesk::host_error("E_TYPE", "Not JS Object");
        error.name = "TypeError";
        return std::unexpected(error);
    }
    Options o;
    auto done = RecordReader(arg)
                    .optional<vesk::Value>("signal", "signal", o.signal, convert_object)
                    .required<std::string>("path", "path", o.path, convert_text)
                    .optional<std::string>("outputPath", "output_path", o.output_path, convert_text)
                    .optional<std::string>("quality", "quality", o.quality, convert_text)
                    .optional<std::uint32_t>("bitrate", "bitrate", o.bitrate, convert_u32)
                    .optional<std::uint32_t>("fps", "fps", o.fps, convert_u32)
                    .optional<double>("resolution", "resolution", o.resolution, convert_f64)
                    .finish();
    if (!done) return std::unexpected(std::move(done.error()));
    // An empty outputPath or quality counts as left out: "" as outputPath leads to a generated
    // file in the temp folder, not to a path error.
    if (o.output_path && o.output_path->empty()) o.output_path.reset();
    if (o.quality && o.quality->empty()) o.quality.reset();
    return o;
}

// The settings the job gets, or the refusal of a bad combination.
std::expected<VideoCompressJob, ApiError> encoder_settings(const Options& o) {
    VideoCompressJob job;
    // Presence is what conflicts, not the value: quality "low" with bitrate 0 is refused, although
    // a bitrate of 0 alone would be ignored below. The word is compared in lower case, so "HIGH"
    // works.
    if (o.quality) {
        if (o.bitrate || o.fps || o.resolution)
            return invalid("compressVideo quality cannot be combined with bitrate, fps, or resolution");
        const auto word = base::ascii_lower(*o.quality);
        if (word == "low") job.quality = VideoQuality::Low;
        else if (word == "medium") job.quality = VideoQuality::Medium;
        else if (word == "high") job.quality = VideoQuality::High;
        else return invalid("compressVideo quality must be one of: low, medium, high");
        return job;
    }
    if (o.resolution) {
        const double r = *o.resolution;
        // The accepted range excludes 0 and includes 1: 0.5 and 1 pass, while 0, 1.5, NaN and
        // infinity are refused. The check runs on the double, before the value is narrowed to
        // float.
        if (!std::isfinite(r) || !(r > 0) || r > 1) return invalid("compressVideo resolution must be in range (0, 1]");
        job.resolution = static_cast<float>(r);
    }
    // A bitrate or fps of 0 is dropped rather than refused, so the job sees it as not set and it
    // does not select the Custom preset.
    if (o.bitrate && *o.bitrate > 0) job.bitrate = o.bitrate;
    if (o.fps && *o.fps > 0) job.fps = o.fps;
    return job;
}

// One counter for the whole process, created on first use and handed to the default output naming
// by each call without an outputPath. It is atomic because calls may come from different threads.
std::atomic<std::uint64_t>& default_name_counter() {
    static std::atomic<std::uint64_t> counter{0};
    return counter;
}

// Used for clean-up after another outcome is already decided, so a failed delete, or a file that
// was never written, must not replace that outcome.
void remove_quietly(const stdfs::path& path) {
    std::error_code ignored;
    stdfs::remove(path, ignored);
}

// The name AbortError lets script tell a cancelled job from a failed one.
ApiError canceled_error() {
    auto error = vesk::host_error("E_ABORT", "compressVideo canceled");
    error.name = "AbortError";
    return error;
}

// The job's result text, as an object or as an array in the same order.
struct NativeResult {
    // Only success must be present in the text. The other fields keep these defaults when they are
    // missing or null, so a width of 0 can mean that none was reported.
    bool success = false;
    std::optional<std::string> error, path, mime_type;
    std::uint64_t width = 0, height = 0, duration_ms = 0, size = 0;
};

// Reads the job's text without throwing: bad syntax gives a discarded value, and each later
// refusal returns a short reason that settle_payload puts in its message.
std::expected<NativeResult, std::string> parse_native_result(std::string_view text) {
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded()) return std::unexpected(std::string("syntax error"));
    // The order is part of the format, since an array is read by position: [true, null,
    // "/tmp/a.mp4", 640, 360, 1500, 90000, "video/mp4"] is a full result. The index numbers in the
    // two loops below refer to it as well, so a new key belongs at the end.
    static constexpr std::array<std::string_view, 8> kKeys{"success", "error", "path", "width",
                                                           "height", "durationMs", "size", "mimeType"};
    // Looks up one field in either form. A short array, a missing key and a null all give a null
    // pointer, so callers need only one test for absence.
    const auto field = [&](std::size_t i) -> const nlohmann::json* {
        if (json.is_array()) return i < json.size() && !json[i].is_null() ? &json[i] : nullptr;
        const auto it = json.find(kKeys[i]);
        return it != json.end() && !it->is_null() ? &*it : nullptr;
    };
    if (!json.is_object() && !json.is_array()) return std::unexpected(std::string("expected an object"));
    NativeResult result;
    const auto* success = field(0);
    if (!success) return std::unexpected(std::string("missing field `success`"));
    if (!success->is_boolean()) return std::unexpected(std::string("`success` must be a boolean"));
    result.success = success->get<bool>();
    for (auto [i, out] : {std::pair{1u, &result.error}, std::pair{2u, &result.path}, std::pair{7u, &result.mime_type}}) {
        const auto* value = field(i);
        if (!value) continue;
        if (!value->is_string()) return std::unexpected(fmt::format("`{}` must be a string", kKeys[i]));
        *out = value->get<std::string>();
    }
    for (auto [i, out] : {std::pair{3u, &result.width}, std::pair{4u, &result.height}, std::pair{5u, &result.duration_ms},
                          std::pair{6u, &result.size}}) {
        const auto* value = field(i);
        if (!value) continue;
        // Negative and fractional numbers are refused, so -1 or 12.5 fails the whole result
        // instead of being rounded or wrapped.
        if (!value->is_number_unsigned()) return std::unexpected(fmt::format("`{}` must be an unsigned integer", kKeys[i]));
        *out = value->get<std::uint64_t>();
    }
    return result;
}

// What await_result needs once the call has returned. The sibling is where the job writes and the
// target is where the file ends up. The app is weak, so a long job does not keep it alive, and
// kept_uri holds the caller's own output URI, if there was one.
struct Settle {
    std::weak_ptr<ovapp::OvApp> app;
    stdfs::path sibling;
    stdfs::path target;
    std::optional<std::string> kept_uri;
};

// What the finished job's message becomes; the sibling is gone on every failure.
vesk::Result<vesk::Value> settle_payload(const vesk::Context& context, const msg::MessagePayload& payload,
                                         const Settle& s) {
    // Each failure up to and including the move goes through here, so that no half-made sibling is
    // left beside the target.
    const auto fail = [&](ApiError error) -> vesk::Result<vesk::Value> {
        remove_quietly(s.sibling);
        return std::unexpected(std::move(error));
    };
    // An error code is handled before the JSON is parsed, so a failed job is reported by its code
    // and not as an invalid payload.
    if (payload.is_error_code())
        return fail(js_error_internal(fmt::format("compressVideo failed with code {}", payload.error_code)));
    auto parsed = parse_native_result(payload.json);
    if (!parsed) return fail(js_error_internal("compressVideo returned invalid payload: " + parsed.error()));
    // The job's own message is used when it has one; an empty or missing message gives the general
    // text.
    if (!parsed->success)
        return fail(js_error_internal(parsed->error && !parsed->error->empty() ? *parsed->error : "compressVideo failed"));
    if (!parsed->path) return fail(js_error_internal("compressVideo result is missing the output path"));
    const auto app = s.app.lock();
    if (!app) return fail(js_error_internal("OvApp has been dropped"));
    // The path the job reports is only checked against the sibling. The file moved below is the
    // sibling itself, so the reported text never chooses what gets moved.
    if (auto checked = fs::check_video_runtime_output(*app, s.sibling, stdfs::path(*parsed->path)); !checked)
        return fail(checked.error());
    // The target is touched only here, after the checks have passed, so a failed or cancelled job
    // leaves it alone. Once the move has succeeded, the later URI error returns directly, without
    // the sibling clean-up.
    if (auto placed = fs::replace_file(s.sibling, s.target, true); !placed)
        return fail(js_error_internal("compressVideo failed to place its output: " + placed.error().text));
    // A caller who gave an output URI gets that same text back; otherwise the URI is made from the
    // target path.
    auto uri = s.kept_uri ? s.kept_uri : ovapp::path_to_ov_uri(*app, s.target);
    if (!uri) return std::unexpected(js_error_internal("compressVideo failed to convert output path to ov:// uri"));
    auto result = context.new_object();
    (void)result.set("uri", context.string(*uri));
    (void)result.set("width", context.number(double(parsed->width)));
    (void)result.set("height", context.number(double(parsed->height)));
    (void)result.set("durationMs", context.number(double(parsed->duration_ms)));
    (void)result.set("size", context.number(double(parsed->size)));
    (void)result.set("type", context.string(parsed->mime_type && !parsed->mime_type->empty() ? *parsed->mime_type
                                                                                              : "video/mp4"));
    return result;
}

// Waits for the one result message and settles the promise. It owns the receiver and its own copy
// of the settle data, because compress_video has normally returned long before the message
// arrives.
asio::awaitable<void> await_result(vesk::PromiseCapability capability, msg::OneshotReceiver<msg::MessagePayload> receiver,
                                   std::shared_ptr<CompressCancelState> cancel, Settle settle) {
    auto message = co_await msg::async_receive(receiver, asio::use_awaitable);
    // The exchange both marks the work finished and tells whether it was marked already. If it
    // was, the call counts as cancelled even when a result message did arrive, and its output is
    // thrown away.
    const bool canceled = cancel->finished.exchange(true);
    msg::messaging_unsubscribe(cancel->progress_id);
    const auto context = fs::capability_context(capability);
    // No message means the channel ended without a result; that is answered like a cancel, with
    // AbortError.
    if (canceled || !message) {
        remove_quietly(settle.sibling);
        if (context) (void)capability.reject(canceled_error());
        co_return;
    }
    // With the script context gone nobody can receive the URI, so the output is deleted instead of
    // being moved to the target.
    if (!context) {
        remove_quietly(settle.sibling);
        co_return;
    }
    fs::settle_capability(capability, settle_payload(*context, *message, settle));
}

// Runs the job on the blocking pool; the cancel flag is registered under the
// job's id for as long as the job runs. A cancelled job's sibling is deleted
// once the job has ended, whatever the job left there. A job the stopping
// pool drops before it starts has written nothing.
std::expected<void, ApiError> start_job(VideoCompressJob job) {
    // Made before the job moves into the closure. compress_video builds the same text from the
    // result id for its cancel state, and the two must match for a cancel to find this job.
    const auto task_id = std::to_string(job.result_id);
    // Registering before posting means the id is known before the job can start, so a cancel that
    // comes while it still waits in the pool has a flag to set.
    auto flag = platform::register_video_compression(task_id);
    job.cancel = flag;
    // current_job() is evaluated now, on the calling thread, so replacing the job function later
    // does not affect work already queued.
    messaging::post_blocking([job = std::move(job), task_id, run = current_job()] {
        run(job);
        if (job.cancel->load()) remove_quietly(job.output);
        platform::unregister_video_compression(task_id);
    });
    return {};
}

}  // namespace
}  // namespace compress_steps

// Replaces the function that later calls run; an empty one brings the platform encoder back.
void set_video_compression_job(VideoCompressionJob job) {
    using namespace compress_steps;
    logic::detail::StateRef state;
    std::lock_guard lock(state->compression_job.mutex);
    state->compression_job.value = std::move(job);
}

// The function has two phases. Up to the subscriptions nothing has been started, so errors simply
// return. Once start_job has succeeded a job may be running, and an exit with an error has to see
// that it is cancelled.
vesk::Result<vesk::Value> compress_video(const vesk::CallInfo& call) {
    using namespace compress_steps;
    const auto& context = call.context;
    auto options = read_options(call.arg(0));
    if (!options) return std::unexpected(std::move(options.error()));
    if (auto shaped = fs::check_abort_signal(options->signal); !shaped) return std::unexpected(shaped.error());
    auto app = calling_app(context);
    if (!app) return std::unexpected(std::move(app.error()));
    auto source = ovapp::resolve_api_path(**app, options->path);
    if (!source) return std::unexpected(ovapp_error_to_js_error(source.error()));
    // Taken from the text the caller gave, before it is resolved to a file path, because the
    // result may have to repeat it.
    const auto kept_uri = fs::ov_uri_output_text(options->output_path);
    auto target = options->output_path
                      ? fs::resolve_given_output_path(**app, *options->output_path, kLabel)
                      : fs::default_video_output_path((*app)->session_temp_dir() / "video-compress", "vx_comp", "mp4",
                                                      default_name_counter());
    if (!target) return std::unexpected(std::move(target.error()));
    // If both paths meant the same file, placing the output would replace the source video.
    if (auto differs = fs::check_output_differs_from_source(*source, *target, kLabel); !differs)
        return std::unexpected(differs.error());
    auto job = encoder_settings(*options);
    if (!job) return std::unexpected(std::move(job.error()));

    // Both channels are opened before the job starts, so a message sent at once already has a
    // receiver.
    auto progress = msg::messaging_subscribe_channel();
    auto result = msg::messaging_subscribe_once();
    job->source = stdfs::path(base::lossy_utf8(source->native()));
    // The encoder never writes to the target directly, so a reader of the target does not see a
    // partly encoded file.
    job->output = fs::temp_sibling_path(*target);
    job->progress_id = progress.id;
    job->result_id = result.id;
    // Copied now because the job is moved away on the next line, while the cancel state and the
    // settle data still need the path.
    const auto sibling = job->output;
    // A job that did not start will send nothing, so both subscriptions are dropped here by hand.
    if (auto started = start_job(std::move(*job)); !started) {
        msg::messaging_unsubscribe(progress.id);
        msg::messaging_unsubscribe(result.id);
        return std::unexpected(started.error());
    }

    auto cancel = std::make_shared<CompressCancelState>();
    cancel->task_id = std::to_string(result.id);
    cancel->progress_id = progress.id;
    cancel->completion_id = result.id;
    cancel->output = sibling;
    // Holds the cancel state by shared pointer, so it stays usable after this call returns. The
    // error exits below, the iterator's cancel method and the abort signal all use this one
    // function.
    const auto cancel_now = [cancel] { cancel_video_compression_task(*cancel); };

    auto promise = context.new_promise();
    if (!promise) {
        cancel_now();
        return std::unexpected(std::move(promise.error()));
    }
    // When the task cannot be spawned nothing waits for the result, so the job is cancelled rather
    // than left to finish unseen.
    if (!vesk::spawn_tracked(context, await_result(*promise, std::move(result.receiver), cancel,
                                                   Settle{*app, sibling, *target, kept_uri}))) {
        cancel_now();
        return std::unexpected(js_error_internal("the script context is closing"));
    }

    // The progress receiver goes into shared state because next and return are separate functions
    // that must work on the same stream.
    auto state = std::make_shared<CompressProgressState>();
    state->receiver.emplace(std::move(progress.receiver));
    auto iterator = context.new_object();
    // Captures nothing on purpose to keep in mind when editing: a coroutine copies its parameters
    // into its own frame, but a lambda's captures stay in the lambda object, which may be gone
    // when the coroutine resumes.
    const auto step = [](vesk::PromiseCapability c, std::shared_ptr<CompressProgressState> s,
                         bool close) -> asio::awaitable<void> {
        const auto done = close ? co_await compress_progress_close(std::move(s)) : co_await compress_progress_next(std::move(s));
        // The context is looked up again after the wait, since it may have closed meanwhile; then
        // there is no promise left to settle.
        if (const auto ctx = fs::capability_context(c)) fs::settle_capability(c, compress_progress_result(*ctx, done));
    };
    const auto bind = [&](std::string_view name, auto body) {
        return iterator.set(name, fs::promise_function(context, name, std::move(body)));
    };
    // All three methods are bound while the list is built, before the loop looks at the first
    // result. One failure is enough to cancel the job, because the script would get no working
    // handle.
    for (auto done : {bind("next", [state, step](vesk::PromiseCapability c) { return step(std::move(c), state, false); }),
                      bind("return", [state, step](vesk::PromiseCapability c) { return step(std::move(c), state, true); }),
                      bind("cancel", [cancel_now](vesk::PromiseCapability c) -> asio::awaitable<void> {
                          cancel_now();
                          if (const auto ctx = fs::capability_context(c)) (void)c.resolve(ctx->undefined());
                          co_return;
                      })})
        if (!done) {
            cancel_now();
            return std::unexpected(std::move(done.error()));
        }
    static constexpr std::array<std::string_view, 1> kControls{"cancel"};
    auto handle = make_progress_async_iterator(context, iterator, promise->promise, kControls);
    if (!handle) {
        cancel_now();
        return handle;
    }
    // Bound last, when the handle exists. An abort runs the same cancel_now as the iterator's
    // cancel method, so both end in the same AbortError path of await_result.
    if (auto bound = fs::bind_abort_signal_or_cancel(context, options->signal, *handle, cancel_now); !bound)
        return std::unexpected(std::move(bound.error()));
    return handle;
}

void register_compress_video_operations() { register_ov_operation("compressVideo", compress_video); }

}  // namespace orvane::logic::media
