/*
 * Turns a script's downloadFile call into a running DownloadJob and the script object that
 * controls it. download_file checks the options, chooses and reserves an output, builds a staging
 * path and hands all of it to the job as a DownloadJobPlan. Small coroutines then carry the
 * answers back: each waits on the job, looks the script context up again and settles its promise
 * only if that context still exists. A reservation belongs to download_file until the job starts,
 * so an earlier exit has to release it; afterwards the job releases it.
 */
#include "fs/download/download_file.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <filesystem>

#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "calling_app.h"
#include "fs/abort_signal.h"
#include "fs/download/download_job.h"
#include "fs/download/place_download.h"
#include "fs/download/task_functions.h"
#include "fs/download/transfer_options.h"
#include "fs/network_security/app_network_policy.h"
#include "fs/script_paths.h"
#include "fs/storage_quota.h"
#include "orvane/app_context/state_dir.h"
#include "orvane/base/text.h"
#include "orvane/logic/ov_operations.h"
#include "orvane/logic/progress_iterator.h"
#include "orvane/messaging/async_receive.h"
#include "orvane/ovapp/core/grants.h"
#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/ovapp/core/ov_uri.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/transfer/download_manager.h"
#include "orvane/transfer/download_names.h"

namespace orvane::logic::fs {
namespace download_entry {
namespace {

namespace stdfs = std::filesystem;
constexpr std::string_view kApi = "downloadFile";
constexpr std::string_view kNotUserdata = "downloadFile filePath must use ov://userdata or be omitted";
constexpr std::string_view kNoGrant =
    "downloadFile destination 'downloads' requires a host privilege grant and a native Downloads grant";

std::unexpected<ApiError> invalid(std::string_view detail) { return std::unexpected(js_error_invalid_arg(detail)); }

// Pads to 16 digits, so 255 gives "00000000000000ff" and names built from hashes keep one width.
std::string hex16(std::uint64_t value) { return fmt::format("{:016x}", value); }

// Lowest byte first, whatever the machine's own byte order: 258 gives the bytes 02 01 and then six
// zeros. This keeps the hash made from a session id the same on every platform.
std::string le_bytes(std::uint64_t value) {
    std::string out(8, '\0');
    for (int i = 0; i < 8; ++i) out[i] = static_cast<char>(value >> (8 * i));
    return out;
}

// "%XX" becomes its byte; any other '%' stays; the bytes read as UTF-8.
std::string percent_decode(std::string_view text) {
    std::string out;
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Two characters must follow the '%'. "a%20b" becomes "a b", while "a%2" fails the bound
        // and keeps its '%'.
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
            // Together with the loop's own step this passes the whole escape, so a decoded '%' is
            // not read again: "%2541" gives "%41", not "A".
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    // Decoded bytes can be any values, so the UTF-8 repair has to come after the whole text is
    // joined, when multi-byte characters are complete.
    return base::lossy_utf8(out);
}

// The wished name: the suggested one's last part without dots at its ends,
// else the URL's last path part, else "download.bin".
std::string wished_download_name(const std::optional<std::string>& suggested, std::string_view url) {
    // "docs\..report.pdf." is cut to "..report.pdf." and then to "report.pdf". A suggestion made
    // only of dots or blanks, or ending in a slash, leaves nothing here and falls through to the
    // URL.
    if (suggested) {
        auto name = base::trim_white_space(*suggested);
        if (const auto slash = name.find_last_of("/\\"); slash != std::string_view::npos) name = name.substr(slash + 1);
        name = base::trim_white_space(name);
        while (!name.empty() && name.front() == '.') name.remove_prefix(1);
        while (!name.empty() && name.back() == '.') name.remove_suffix(1);
        if (!name.empty()) return std::string(name);
    }
    // The query and fragment go first, since they may hold slashes of their own:
    // "/a/my%20file.zip?from=/b" must give "my file.zip". Without '?' or '#', find_first_of
    // returns npos and the whole URL is kept.
    auto path = url.substr(0, url.find_first_of("?#"));
    const auto slash = path.rfind('/');
    const auto last = base::trim_white_space(slash == std::string_view::npos ? path : path.substr(slash + 1));
    // Decoding follows the split, so an escaped slash does not act as a separator here but can
    // appear in the name returned. The caller passes the result through
    // sanitize_download_file_name before using it as a file name.
    if (!last.empty()) return percent_decode(last);
    return "download.bin";
}

// Both grants are needed: the host privilege and the native resource grant. Missing resources
// count as no grant.
bool holds_downloads_grant(const ovapp::OvApp& app) {
    const auto resources = app.granted_resources();
    return ovapp::has_privilege(app.grant_holder(), "downloads") && resources &&
           resources->contains(ovapp::ResourcePrivilege::Downloads);
}

// Where the download should end up. Both fields empty means the temp case; otherwise reserved
// repeats the output path as the key that must later be given back to release_output_reservation.
struct Output {
    std::optional<DownloadOutput> output;
    std::optional<stdfs::path> reserved;
};

std::expected<Output, ApiError> userdata_output(const ovapp::OvApp& app, const std::string& file_path) {
    stdfs::path target;
    const auto& userdata = app.user_data_dir();
    if (file_path.starts_with("ov://")) {
        if (file_path.starts_with("ov://temp/")) {
            std::string_view rest = std::string_view(file_path).substr(10);
            while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
            while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
            if (rest.find('/') != std::string_view::npos) return invalid(kNotUserdata);
        }
        auto resolved = ovapp::resolve_api_path(app, file_path);
        if (!resolved) return std::unexpected(ovapp_error_to_js_error(resolved.error()));
        // Tested separately from the userdata check below, so the cache folder is refused even
        // where it lies inside userdata.
        if (ovapp::path_is_under(*resolved, app.user_cache_dir())) return invalid(kNotUserdata);
        // Both sides are normalised so that another spelling of the folder, such as one with "/./"
        // in it, is still recognised as userdata itself and not taken for a file in it.
        if (resolved->lexically_normal() == userdata.lexically_normal())
            return invalid("downloadFile filePath must reference a file under ov://userdata");
        if (!ovapp::path_is_under(*resolved, userdata)) return invalid(kNotUserdata);
        target = *resolved;
    } else {
        if (base::trim_white_space(file_path).empty()) return invalid("downloadFile requires filePath");
        // The check sees the text as the script gave it, while the target is built from the
        // trimmed text.
        if (auto clean = check_clean_relative_path(file_path, kApi, "filePath"); !clean) return std::unexpected(clean.error());
        target = userdata / std::string(base::trim_white_space(file_path));
    }
    if (exists_itself(target)) return std::unexpected(quota_error_to_js_error(transfer::StorageQuotaErrorKind::DestinationAlreadyExists));
    // The lexical checks above compare path text only; this call judges the target against
    // userdata once more, for both kinds of filePath.
    if (auto confined = confine_to_userdata(userdata, target); !confined)
        return std::unexpected(download_task_error_to_js(confined.error()));
    // Two calls can both find the target absent before either has written it. The reservation lets
    // only the first go on.
    if (!reserve_download_output(target)) return invalid("downloadFile filePath is already in use");
    return Output{DownloadOutput{target, DownloadStorage::Userdata}, target};
}

// The running instance under the app id must still be this one, in this
// session, and hold its Downloads grants.
DestinationCheck session_check(const std::shared_ptr<ovapp::OvApp>& app) {
    // The closure holds the app weakly, so the check does not itself keep an instance alive. The
    // id and session are copied now, as the values that later calls compare against.
    return [weak = std::weak_ptr(app), app_id = app->app_id(), session = app->session_id()]()
               -> std::expected<void, DownloadBusinessFailure> {
        const auto current = ovapp::lookup_ovapp(app_id);
        const auto mine = weak.lock();
        // The pointer comparison catches a restarted app under the same id, and also an expired
        // weak pointer, since current is not null by then. The session comparison catches an
        // instance whose session has changed.
        if (!current || current != mine || current->session_id() != session)
            return std::unexpected(
                DownloadBusinessFailure{"downloadFile destination 'downloads' belongs to a stale ovapp session", 3005});
        // Asked again at each check, so a grant withdrawn while the download runs takes effect
        // before placement.
        if (!holds_downloads_grant(*current)) return std::unexpected(DownloadBusinessFailure{std::string(kNoGrant), 3005});
        return {};
    };
}

// The name "AbortError" is what scripts conventionally test for to tell a cancel from a failure.
ApiError download_canceled_error() {
    ApiError error = vesk::host_error("E_ABORT", "downloadFile canceled");
    error.name = "AbortError";
    return error;
}

std::optional<std::string> result_uri(const std::weak_ptr<ovapp::OvApp>& app, const DownloadResult& result) {
    if (result.storage == DownloadStorage::Downloads) return std::nullopt;
    const auto held = app.lock();
    return held ? ovapp::path_to_ov_uri(*held, result.path) : std::nullopt;
}

// The context is fetched after the wait, not before, because it may close while the job has no
// event to give. A failed step rejects; an empty one is passed to download_step_to_js as the end
// of the iteration.
asio::awaitable<void> settle_next(vesk::PromiseCapability capability, std::shared_ptr<DownloadJob> job,
                                  std::weak_ptr<ovapp::OvApp> app) {
    auto step = co_await job->next();
    const auto context = capability_context(capability);
    if (!context) co_return;
    if (!step) co_return (void)capability.reject(download_task_error_to_js(step.error()));
    std::optional<std::string> uri;
    if (*step && (*step)->result) uri = result_uri(app, *(*step)->result);
    settle_capability(capability, download_step_to_js(*context, *step, uri));
}

// Ends the iteration only: close stops event delivery but does not cancel the transfer, so the
// result promise can still settle.
asio::awaitable<void> settle_return(vesk::PromiseCapability capability, std::shared_ptr<DownloadJob> job) {
    co_await job->close();
    if (const auto context = capability_context(capability))
        settle_capability(capability, download_step_to_js(*context, std::nullopt, std::nullopt));
}

enum class Control : std::uint8_t { Pause, Resume, Cancel };

// Runs one control and reports its success as undefined. The job call is made before the context
// is looked at, so the control takes effect even if nobody is left to hear the answer.
asio::awaitable<void> settle_control(vesk::PromiseCapability capability, std::shared_ptr<DownloadJob> job, Control control) {
    std::expected<void, DownloadBusinessFailure> done;
    if (control == Control::Pause) done = co_await job->pause();
    else if (control == Control::Resume) done = co_await job->resume();
    else done = co_await job->cancel();
    if (!capability_context(capability)) co_return;
    if (!done) (void)capability.reject(js_error_with_code(done.error().code, done.error().detail));
    else (void)capability.resolve(vesk::Value());
}

// Settles the result promise, which happens independently of whether the script iterates over
// progress.
asio::awaitable<void> settle_result(vesk::PromiseCapability capability, messaging::OneshotReceiver<DownloadOutcome> result,
                                    std::weak_ptr<ovapp::OvApp> app) {
    auto outcome = co_await messaging::async_receive(result, asio::use_awaitable);
    const auto context = capability_context(capability);
    if (!context) co_return;
    // An empty outcome means the sender went away without an answer; it is reported as a cancel.
    // This test must come first, since the later branches dereference the outcome.
    if (!outcome || std::holds_alternative<DownloadCanceled>(*outcome)) {
        (void)capability.reject(download_canceled_error());
    } else if (const auto* error = std::get_if<DownloadTaskError>(&*outcome)) {
        (void)capability.reject(download_task_error_to_js(*error));
    } else {
        const auto& done = std::get<DownloadResult>(*outcome);
        settle_capability(capability, download_result_to_js(*context, done, result_uri(app, done)));
    }
}

// Used for the abort signal, where no promise waits for the answer to the cancel itself. The
// result promise still reports how the download ended.
asio::awaitable<void> cancel_quietly(std::shared_ptr<DownloadJob> job) { (void)co_await job->cancel(); }

// Shared by all calls in the process, so two downloads with the same URL, headers, session and
// target still get different task ids and staging files.
std::atomic<std::uint64_t> g_staging_counter{0};

// Works in three stages: read and check the options, reserve the output, then build the plan and
// start the job. Option errors are returned before any reservation or folder is made, so they
// leave nothing behind.
vesk::Result<vesk::Value> download_file(const vesk::CallInfo& call) {
    const auto& context = call.context;
    auto app_found = calling_app(context);
    if (!app_found) return std::unexpected(std::move(app_found.error()));
    const auto& app = *app_found;
    const vesk::Value options = call.args.empty() ? vesk::Value() : call.args[0];
    if (!options.is_object() || options.is_function()) return invalid("downloadFile expects an options object");

    auto destination = optional_property(options, "destination");
    if (!destination) return std::unexpected(destination.error());
    bool to_downloads = false;
    if (*destination) {
        const auto text = (*destination)->is_string() ? (*destination)->as_string() : std::nullopt;
        // A value that is not a string becomes "?", which matches neither word and so ends in the
        // same error as an unknown word. A missing destination skips this block and means "app".
        const auto word = text ? base::trim_white_space(*text) : std::string_view("?");
        if (word == "downloads") to_downloads = true;
        else if (word != "app") return invalid("downloadFile destination must be 'app' or 'downloads'");
    }
    // Each destination has its own naming option, and the other one is refused instead of being
    // ignored.
    auto forbidden = optional_property(options, to_downloads ? "filePath" : "suggestedName");
    if (!forbidden) return std::unexpected(forbidden.error());
    if (*forbidden)
        return invalid(to_downloads ? "downloadFile use suggestedName for this destination"
                                    : "downloadFile use filePath for this destination");
    auto url = read_required_string_option(options, kApi, "url");
    if (!url) return std::unexpected(url.error());
    auto headers = read_string_map_option(context, options, kApi, "headers");
    if (!headers) return std::unexpected(headers.error());
    auto timeout = read_timeout_option(options, kApi);
    if (!timeout) return std::unexpected(timeout.error());
    auto named = read_optional_string_option(options, kApi, to_downloads ? "suggestedName" : "filePath");
    if (!named) return std::unexpected(named.error());
    auto signal = optional_property(options, "signal");
    if (!signal) return std::unexpected(signal.error());
    if (*signal && (!(*signal)->is_object() || (*signal)->is_function()))
        return invalid("downloadFile signal must be an AbortSignal");
    if (auto shaped = check_abort_signal(*signal); !shaped) return std::unexpected(shaped.error());
    if (auto clean = check_header_texts(*headers, kApi); !clean) return std::unexpected(clean.error());
    const std::string trimmed_url(base::trim_white_space(*url));
    if (trimmed_url.empty()) return invalid("downloadFile requires url");

    // Stays empty for the temp case, when the destination is "app" and filePath is missing or
    // empty.
    Output out;
    std::string downloads_name;
    if (to_downloads) {
        if (!holds_downloads_grant(*app)) return std::unexpected(js_error_with_code(3005, kNoGrant));
        const auto base = app_context::app_state_dir();
        if (!base) return std::unexpected(js_error_internal("download state folder unavailable: " + to_string(base.error())));
        const auto folder = transfer::default_download_dir(*base);
        std::error_code error;
        // symlink_status looks at the folder entry itself, where status would follow the link. A
        // folder that does not exist yet reports another type and passes.
        if (stdfs::symlink_status(folder, error).type() == stdfs::file_type::symlink)
            return std::unexpected(js_error_with_code(3005, "download directory must not be a symlink"));
        // Kept beside the chosen path because placement may need further candidates, and those
        // must be numbered from the plain name, not from one that already carries " (1)".
        downloads_name = transfer::sanitize_download_file_name(wished_download_name(*named, trimmed_url));
        const auto chosen = reserve_downloads_candidate(folder, downloads_name);
        out = {DownloadOutput{chosen, DownloadStorage::Downloads}, chosen};
    } else if (*named && !named->value().empty()) {
        auto placed = userdata_output(*app, **named);
        if (!placed) return std::unexpected(std::move(placed.error()));
        out = std::move(*placed);
    }

    // The staging path: temp/.download-staging/<session>/download_<fingerprint>_<session>_<n>_<target>.
    const auto session = app->session_id();
    const auto target_key = out.output ? fmt::format("{}:{}", to_downloads ? "Downloads" : "UserData",
                                                     base::lossy_utf8(out.output->path.string()))
                                       : std::string("temp");
    const auto fingerprint = transfer::request_fingerprint(trimmed_url, *headers);
    const auto counter = g_staging_counter.fetch_add(1);
    // The byte 0xFF never occurs in valid UTF-8, so it separates the hashed parts clearly: "ab"
    // with "c" and "a" with "bc" give different input.
    const auto task_id = fmt::format("download_{}_{}_{}_{}", fingerprint, session, counter,
                                     hex16(fnv1a_64(app->app_id() + '\xFF' + target_key + '\xFF')));
    const auto staging = app->session_temp_dir() / ".download-staging" /
                         hex16(fnv1a_64(app->app_id() + '\xFF' + le_bytes(session))) / task_id;
    const auto state_dir = app_context::app_state_dir();
    if (!state_dir) {
        // The output may already be reserved, and no job exists yet to release it. Without this
        // the name would stay blocked for later downloads.
        release_output_reservation(out.reserved);
        return std::unexpected(js_error_internal("download state folder unavailable: " + to_string(state_dir.error())));
    }
    std::error_code made;
    // Only the parent is created, because the last part of the staging path is the file that the
    // transfer writes.
    stdfs::create_directories(staging.parent_path(), made);
    if (made) {
        release_output_reservation(out.reserved);
        return std::unexpected(js_error_internal("download staging dir failed: " + made.message()));
    }

    DownloadJobPlan plan;
    plan.app_id = app->app_id();
    plan.task_id = task_id;
    plan.state_dir = *state_dir;
    plan.userdata_dir = app->user_data_dir();
    plan.usercache_dir = app->user_cache_dir();
    plan.temp_dir = app->session_temp_dir();
    plan.url = trimmed_url;
    plan.headers = std::move(*headers);
    // The script's timeout replaces the default of 90 seconds; the retry settings are the same for
    // each call.
    plan.behavior.request_timeout = timeout->value_or(std::chrono::seconds(90));
    plan.behavior.retry_delay = std::chrono::milliseconds(750);
    plan.behavior.max_retries = 3;
    plan.staging_path = staging;
    plan.output = out.output;
    plan.downloads_name = std::move(downloads_name);
    plan.reserved = out.reserved;
    plan.network_access = std::make_shared<AppNetworkPolicy>(app);
    // A Downloads job without this check is refused by DownloadJob::check_destination, so the two
    // must be set together.
    if (to_downloads) plan.check_destination = session_check(app);
    plan.spawn = tracked_spawner(context);

    // Made before the job starts, so that a failure here only has to give back the reservation and
    // has no running transfer to stop.
    auto promise = context.new_promise();
    if (!promise) {
        release_output_reservation(out.reserved);
        return std::unexpected(std::move(promise.error()));
    }
    auto started = DownloadJob::start(context.runtime().io().get_executor(), std::move(plan));
    auto job = started.job;
    const std::weak_ptr<ovapp::OvApp> weak_app = app;
    if (!vesk::spawn_tracked(context, settle_result(*promise, std::move(started.result), weak_app)))
        return std::unexpected(js_error_internal("the script context is closing"));

    auto iterator = context.new_object();
    const auto bind = [&](std::string_view name, auto body) { return iterator.set(name, promise_function(context, name, body)); };
    for (auto done :
         {bind("next", [job, weak_app](vesk::PromiseCapability c) { return settle_next(std::move(c), job, weak_app); }),
          bind("return", [job](vesk::PromiseCapability c) { return settle_return(std::move(c), job); }),
          bind("pause", [job](vesk::PromiseCapability c) { return settle_control(std::move(c), job, Control::Pause); }),
          bind("resume", [job](vesk::PromiseCapability c) { return settle_control(std::move(c), job, Control::Resume); }),
          bind("cancel", [job](vesk::PromiseCapability c) { return settle_control(std::move(c), job, Control::Cancel); })})
        if (!done) return std::unexpected(std::move(done.error()));
    static constexpr std::array<std::string_view, 3> kControls{"pause", "resume", "cancel"};
    auto handle = make_progress_async_iterator(context, iterator, promise->promise, kControls);
    if (!handle) return handle;
    auto bound = bind_abort_signal_or_cancel(context, *signal, *handle,
                                             [&context, job] { (void)vesk::spawn_tracked(context, cancel_quietly(job)); });
    if (!bound) return std::unexpected(std::move(bound.error()));
    return handle;
}

}  // namespace
}  // namespace download_entry

void register_download_operations() {
    register_ov_operation("downloadFile", download_entry::download_file);
    // The downloads page's retry and resume of an app's download run under that app's policy.
    transfer::set_ovapp_network_access([](const std::string& app_id) -> std::shared_ptr<const transfer::NetworkAccessHook> {
        // Looked up on each request, so the policy belongs to the instance running at that time.
        // When the app is not running there is no policy to hand out.
        auto app = ovapp::lookup_ovapp(app_id);
        if (!app) return nullptr;
        return std::make_shared<AppNetworkPolicy>(std::move(app));
    });
}

}  // namespace orvane::logic::fs
