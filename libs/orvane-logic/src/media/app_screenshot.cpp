#include "media/app_screenshot.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "app/promise_call.h"
#include "calling_app.h"
#include "device/pooled_promise.h"
#include "fs/fs_api.h"
#include "fs/storage_quota.h"
#include "orvane/control_runtime/app_platform.h"
#include "orvane/control_runtime/browser_routines.h"
#include "orvane/logic/converters.h"
#include "orvane/logic/ov_operations.h"
#include "orvane/ovapp/common/platform_handle.h"
#include "orvane/ovapp/core/ov_uri.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/transfer/storage_limits.h"
#include "process_state.h"

namespace orvane::logic {
namespace screenshot_steps {
namespace {

namespace stdfs = std::filesystem;
using Captured = std::expected<std::vector<std::uint8_t>, platform::PlatformError>;

// Gives the number write_capture starts its file names from: the injected clock if one is set,
// otherwise the system clock.
std::uint64_t now_millis() {
    {
        // The state reference and the lock last only for this block, so the system clock below is
        // read without them. An injected clock runs with the lock held, so it should just return a
        // number and not set the clock itself.
        logic::detail::StateRef state;
        auto& slot = state->screenshot_clock;
        std::lock_guard lock(slot.mutex);
        if (slot.value) return slot.value();
    }
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    // A system clock set before 1970 gives a negative count, which would turn into a huge number
    // in the unsigned cast; it becomes 0 instead.
    return ms < 0 ? 0 : std::uint64_t(ms);
}

std::string system_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// An empty result means the caller named no window, and resolve_target_window receives that empty
// optional. An error comes back only when an object was passed and its record could not be read.
std::expected<std::optional<std::string>, ApiError> read_window_id(const vesk::Value& argument) {
    std::optional<std::string> id;
    if (!argument.is_object()) return id;  // none, or a primitive whose object form has no windowId
    if (auto done = RecordReader(argument).optional<std::string>("windowId", "window_id", id, convert_text).finish();
        !done)
        return std::unexpected(std::move(done.error()));
    return id;
}

// Writes the capture under a name no other file has; a taken name moves on by
// one millisecond.
std::expected<stdfs::path, ApiError> write_capture(const stdfs::path& folder, const std::vector<std::uint8_t>& png) {
    stdfs::path file;
    int fd = -1;
    // With the clock at 1000 and ov_1000.png and ov_1001.png present, the loop ends on
    // ov_1002.png. O_EXCL makes the existence test and the creation one step, so two captures in
    // the same millisecond cannot share a file. Errors other than EEXIST end the loop, since
    // another name would not cure them.
    for (std::uint64_t ms = now_millis();; ++ms) {
        file = folder / fmt::format("ov_{}.png", ms);
        fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST) break;
    }
    // Takes the error number by value, so the text describes the failure the caller saw and not a
    // later change to errno.
    const auto refuse = [&](int why) {
        return std::unexpected(
            js_error_internal(fmt::format("screenshot failed to write {}: {}", file.string(), system_text(why))));
    };
    if (fd < 0) return refuse(errno);
    std::size_t written = 0;
    // write may accept only part of the buffer, so the loop goes on from the count already
    // written. An empty buffer skips it and leaves an empty file.
    while (written < png.size()) {
        const auto n = ::write(fd, png.data() + written, png.size() - written);
        if (n < 0 && errno == EINTR) continue;
        // A return of 0 sets no errno and would repeat forever here, so it is reported as EIO.
        if (n <= 0) {
            // Saved before close and remove, either of which may overwrite errno.
            const int why = n < 0 ? errno : EIO;
            ::close(fd);
            std::error_code ignored;
            stdfs::remove(file, ignored);
            return refuse(why);
        }
        written += std::size_t(n);
    }
    if (::close(fd) != 0) return refuse(errno);
    return file;
}

// Turns the pooled capture into the script's answer. The steps depend on each other: the file must
// exist before the quota call and the URI conversion, which both take its path.
vesk::Result<vesk::Value> store_capture(const vesk::Context& context, const std::weak_ptr<ovapp::OvApp>& weak,
                                        Captured png) {
    if (!png) return std::unexpected(platform_error_to_js_error(png.error()));
    // The app is held weakly during the capture, so a pending screenshot does not keep it alive;
    // if it has gone by now, nothing is written.
    const auto app = weak.lock();
    if (!app) return std::unexpected(js_error_internal("OvApp has been dropped"));
    const auto size = control_runtime::png_header_size(*png);
    const auto folder = app->session_temp_dir() / "app-screenshot";
    std::error_code error;
    stdfs::create_directories(folder, error);
    if (error)
        return std::unexpected(
            js_error_internal(fmt::format("Failed to prepare directory {}: {}", folder.string(), error.message())));
    auto file = write_capture(folder, *png);
    if (!file) return std::unexpected(std::move(file.error()));
    if (const auto fits = transfer::enforce_temp_quota(app->session_temp_dir(), *file, png->size(), fs::fs_storage_limits());
        fits != transfer::StorageQuotaErrorKind::Fits)
        return std::unexpected(fs::quota_error_to_js_error(fits));
    auto uri = ovapp::path_to_ov_uri(*app, *file);
    if (!uri) return std::unexpected(js_error_internal("screenshot failed to convert path to ov:// uri"));
    auto result = context.new_object();
    if (auto done = result.set("uri", context.string(*uri)); !done) return std::unexpected(std::move(done.error()));
    // Width and height are set only when the PNG header gave two nonzero numbers; otherwise the
    // answer carries the uri alone.
    if (size && size->first != 0 && size->second != 0)
        for (auto done : {result.set("width", context.number(size->first)), result.set("height", context.number(size->second))})
            if (!done) return std::unexpected(std::move(done.error()));
    return result;
}

vesk::Result<vesk::Value> screenshot_call(const vesk::CallInfo& call) {
    return promise_call(call, [&](const vesk::PromiseCapability& capability, const auto&) -> std::expected<void, ApiError> {
        auto id = read_window_id(call.arg(0));
        if (!id) return std::unexpected(std::move(id.error()));
        // The window system is up once the host published its platform and window backend.
        auto backend = control_runtime::current_window_backend();
        if (!ovapp::current_platform() || !backend) return std::unexpected(js_error_invalid_state("platform is not initialized"));
        auto app = calling_app(call.context);
        if (!app) return std::unexpected(std::move(app.error()));
        // The first function captures the backend and window id by value because it outlives this
        // call's locals, and it uses no script values. The second receives a context and may
        // therefore create script objects.
        device::run_pooled<Captured>(
            call.context, capability,
            [backend = std::move(backend), id = std::move(*id)]() -> Captured {
                auto window = control_runtime::resolve_target_window(*backend, id);
                if (!window) return std::unexpected(std::move(window.error()));
                return backend->capture_png(window->id);
            },
            [app = std::weak_ptr<ovapp::OvApp>(*app)](const vesk::Context& context, Captured png) {
                return store_capture(context, app, std::move(png));
            });
        return {};
    });
}

}  // namespace
}  // namespace screenshot_steps

void register_screenshot_operations() { register_ov_operation("host.screenshot", screenshot_steps::screenshot_call); }

void set_screenshot_clock_for_testing(std::function<std::uint64_t()> clock) {
    using namespace screenshot_steps;
    logic::detail::StateRef state;
    std::lock_guard lock(state->screenshot_clock.mutex);
    state->screenshot_clock.value = std::move(clock);
}

}  // namespace orvane::logic
