/*
 * Runs downloads from the start call to the final outcome. start_download claims the target path
 * in the shared process state: an identical request waits for the leader's outcome, a different
 * one is refused, and the leader goes on into start_registered_download. That settles the target
 * and its in-progress file, then repeats run_fetch_attempt with back-off until it succeeds, stops
 * or runs out of retries or time. Stored downloads enter through run_stored_download, which first
 * needs a network access policy from the registered provider. The claim is erased only after the
 * outcome is finished.
 */
#include "orvane/transfer/download_manager.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "download_fetch.h"
#include "file_probe.h"
#include "orvane/base/text.h"
#include "orvane/log/logging.h"
#include "orvane/transfer/download_names.h"
#include "orvane/transfer/download_store.h"
#include "process_state.h"
#include "sharded_map.h"

namespace orvane::transfer {

namespace fs = std::filesystem;
using detail::SharedOutcome;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kManagerLog = "orvane_transfer::download::manager";
constexpr std::string_view kTasksLog = "orvane_transfer";

// For requests turned away before any transfer: zero bytes and no known total.
DownloadFailure refusal(TransferFailureClass failure_class, std::string message, const std::string& url) {
    return DownloadFailure{url, std::move(message), failure_class, 0, std::nullopt};
}

// Sleeps through a back-off but ends early on a pause or cancel. The state is read before each
// wait, so a stop made before the call returns at once.
DownloadClock::WaitEnd wait_on_control(std::chrono::nanoseconds delay, DownloadTaskControl::Watcher* control) {
    using WaitEnd = DownloadClock::WaitEnd;
    if (!control) {
        std::this_thread::sleep_for(delay);
        return WaitEnd::Elapsed;
    }
    // Fixed once, so a wake that leaves the state Running goes round the loop without lengthening
    // the delay.
    const auto deadline = std::chrono::steady_clock::now() + delay;
    while (true) {
        switch (control->state()) {
            case DownloadControl::Paused: return WaitEnd::Paused;
            case DownloadControl::Canceled: return WaitEnd::Canceled;
            case DownloadControl::Running: break;
        }
        if (!control->wait_change_until(deadline)) return WaitEnd::Elapsed;
    }
}

// Whether another stored download keeps its in-progress file at `target`'s:
// a new task must not overwrite a paused or failed one's bytes.
bool partial_owned_elsewhere(const fs::path& target, const std::optional<DownloadTaskContext>& task) {
    // Without a task folder or a store there are no records to compare with, so no conflict is
    // reported and the download goes on.
    if (!task || !task->base_dir) return false;
    auto store = open_downloads_store(*task->base_dir);
    if (!store) return false;
    // persist_started stores target_path through the same conversion; comparing the raw path
    // instead could miss a match when the name is not valid UTF-8.
    const std::string text = base::lossy_utf8(target.native());
    return std::ranges::any_of((*store)->records(), [&](const DownloadRecord& r) {
        // The task's own record is left out, or a resume would be refused because of its own
        // in-progress file.
        return r.task_id != task->task_id && r.target_path == text &&
               (r.status == DownloadStatus::Paused || r.status == DownloadStatus::Failed ||
                r.status == DownloadStatus::Downloading);
    });
}

}  // namespace

const DownloadClock& DownloadClock::real() {
    static const DownloadClock clock{[] { return std::chrono::steady_clock::now(); }, &wait_on_control};
    return clock;
}

// Brings headers to one form, so that spelling and order do not tell two requests apart:
// lower-case trimmed names, trimmed values, pairs with an empty side dropped. Repeated names are
// kept.
HeaderList normalize_headers(const HeaderList& headers) {
    HeaderList out;
    for (const auto& [name, value] : headers) {
        auto n = base::ascii_lower(base::trim_white_space(name));
        auto v = std::string(base::trim_white_space(value));
        if (n.empty() || v.empty()) continue;
        out.emplace_back(std::move(n), std::move(v));
    }
    // Sorts by name, then by value. Of two values for one name the greater therefore comes last,
    // and that is the one the fetch attempt keeps when it replaces earlier headers.
    std::ranges::sort(out);
    return out;
}

// SHA-256 in hex over the trimmed url and one line per normalised header. Url u with headers "B:
// 2" and "A: 1" hashes "u\na:1\nb:2", the same as with the headers swapped.
std::string request_fingerprint(std::string_view url, const HeaderList& headers) {
    std::string material(base::trim_white_space(url));
    for (const auto& [name, value] : normalize_headers(headers)) material += fmt::format("\n{}:{}", name, value);
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(material.data(), material.size(), digest.data(), &length, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

// Decides whether a second call for a target may join the first. Timeouts and retry settings are
// part of it, so the same url with another retry count gets a different key, while durations that
// differ by less than a millisecond can give the same one.
std::string download_request_key(std::string_view url, const HeaderList& headers, const DownloadBehavior& behavior) {
    auto ms = [](std::chrono::nanoseconds d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    return fmt::format("{}\nrt={};ct={};mr={};rd={}", request_fingerprint(url, headers), ms(behavior.request_timeout),
                       behavior.connect_timeout ? std::to_string(ms(*behavior.connect_timeout)) : "none",
                       behavior.max_retries, ms(behavior.retry_delay));
}

// The pause before the next retry, doubled for each retry already made and held to 5 s. A zero or
// negative base gives zero, which the run loop takes as retry at once.
std::chrono::nanoseconds retry_backoff_delay(std::chrono::nanoseconds retry_delay, std::uint32_t retries_made) {
    constexpr std::chrono::nanoseconds kCap = 5s;
    if (retry_delay <= 0ns) return 0ns;
    if (retry_delay >= kCap) return kCap;  // also keeps the product below from overflowing
    // Three doublings at most: 300 ms gives 300, 600, 1200 and 2400 ms and then stays there, while
    // 1 s gives 1, 2 and 4 s and then 5 s, since 8 s passes the cap.
    const int shift = static_cast<int>(std::min<std::uint32_t>(retries_made, 3));
    return std::min(retry_delay * (1 << shift), kCap);
}

DownloadOutcome start_registered_download(DownloadRequest request, std::optional<DownloadTaskControl> control,
                                          const TransferEventSink& sink, const DownloadClock& clock) {
    const std::string url(base::trim_white_space(request.description.url));
    auto emit = [&](const TransferEvent& e) {
        if (sink) sink(e);
    };
    // For failures before the first attempt: the sink hears of them, but no record is written,
    // unlike in end_with below.
    auto fail_early = [&](std::string message, bool on_disk = false) -> DownloadOutcome {
        emit(TransferFailed{std::nullopt, url, message, 0});
        auto refused = refusal(TransferFailureClass::Other, std::move(message), url);
        refused.file_system = on_disk;
        return std::unexpected(std::move(refused));
    };
    // One watcher serves the whole run. The attempts and the back-off wait use it through a raw
    // pointer, so it has to outlive the loop.
    std::optional<DownloadTaskControl::Watcher> watcher;
    if (control) watcher.emplace(control->watch());

    // 1-4: the name, the folder, the target and its in-progress file.
    const std::string file_name = download_file_name(
        {url, request.description.content_disposition, request.description.suggested_filename});
    std::error_code ec;
    fs::create_directories(request.folder, ec);
    if (ec) return fail_early("create download dir failed: " + ec.message(), true);
    fs::path target;
    if (request.target_path) {
        target = *request.target_path;
    } else {
        auto reserved = reserve_download_path(request.folder, file_name);
        if (!reserved) return fail_early("reserve download path failed: " + reserved.error().message, true);
        target = *reserved;
    }
    const fs::path partial = download_part_path(target);

    // 5: an existing target without an in-progress file counts as done.
    if (request.reuse_existing && detail::exists_no_follow(target) && !detail::exists_no_follow(partial))
        return DownloadCompleted{file_name, target, detail::regular_file_size(target).value_or(0)};
    // A task never takes over the in-progress file of another stored download.
    if (detail::exists_no_follow(partial) && partial_owned_elsewhere(target, request.task))
        return fail_early("in-progress file belongs to another download: " + base::lossy_utf8(partial.native()));

    // 6-10: attempts with back-off. The request timeout bounds the whole run
    // while no body bytes arrive, retries included: each attempt gets what is
    // left of it, and none starts once it is spent (0: no bound).
    bool started = false;
    // Counts retries, not attempts, so the first attempt runs with 0.
    std::uint32_t retries = 0;
    DownloadTaskControl::Watcher* watch = watcher ? &*watcher : nullptr;
    const auto timeout = request.behavior.request_timeout;
    auto last_progress = clock.now();
    // Subtracted in this order: a saturated timeout must not overflow the clock.
    auto time_left = [&] { return timeout - (clock.now() - last_progress); };
    detail::AttemptContext context{request, url, file_name, target, partial, watch, started, sink, clock, last_progress,
                                   timeout};
    // Ends the run, choosing the branch by the exact message text. A cancel has no branch of its
    // own and is recorded and reported as failed. The record is written before the event goes out,
    // so a sink that reads the store then comes after that write.
    auto end_with = [&](DownloadFailure f) -> DownloadOutcome {
        if (f.message == detail::kProcessEndingStop) return std::unexpected(std::move(f));
        if (f.message == "Download paused") {
            detail::persist_paused(request, f.downloaded, f.total);
            emit(TransferPaused{f.total, url, f.downloaded});
        } else {
            detail::persist_failed(request, f.message, f.downloaded, f.total);
            emit(TransferFailed{f.total, url, f.message, f.downloaded});
        }
        return std::unexpected(std::move(f));
    };
    while (true) {
        // With a 30 s timeout and the last body bytes 12 s ago, the attempt gets 18 s. The 1 ms
        // floor keeps a spent budget from being passed on as zero or less. Without a timeout the
        // context keeps the value it was built with.
        if (timeout > 0ns) context.request_timeout = std::clamp<std::chrono::nanoseconds>(time_left(), 1ms, timeout);
        auto attempt = detail::run_fetch_attempt(context);
        if (attempt) return std::move(*attempt);
        auto& [f, retryable] = attempt.error();
        // With max_retries at 2, failures arrive with retries at 0, 1 and 2, and the third ends
        // the run after three attempts. Stops from the control come back as not retryable and end
        // it here too.
        if (f.message == "Download paused" || !retryable || retries >= request.behavior.max_retries)
            return end_with(std::move(f));
        // Read before the count goes up, so the first retry waits the plain delay.
        const auto delay = retry_backoff_delay(request.behavior.retry_delay, retries);
        // A wait that would use up the rest of the budget is not begun: with 3 s left and a 4 s
        // delay the run ends now, with the failure that really happened.
        if (timeout > 0ns && time_left() <= delay) return end_with(std::move(f));
        ++retries;
        log::warn(kManagerLog, "[DownloadManager] retrying download attempt={} url={} downloaded_bytes={} reason={}",
                  retries, url, f.downloaded, f.message);
        if (delay <= 0ns) continue;
        const auto waited = clock.wait(delay, watch);
        if (waited == DownloadClock::WaitEnd::Elapsed) continue;
        // These texts must match the ones the fetch attempt uses, since end_with tells a pause by
        // comparing them.
        std::string message = waited == DownloadClock::WaitEnd::Paused ? "Download paused" : "Download canceled";
        // Classified first, because the message is moved into the failure on the next line. That
        // failure takes its byte counts from the last attempt, so a pause during back-off still
        // records how far the download got.
        const auto failure_class = classify_download_error(message);
        return end_with(DownloadFailure{url, std::move(message), failure_class, f.downloaded, f.total});
    }
}

// Blocks until the download ends, whether the caller leads or joins. A joined caller's sink, task
// and clock go unused: it gets the leader's outcome and no events.
DownloadOutcome start_download(std::string_view url_in, const fs::path& target_path, const HeaderList& headers,
                               std::optional<std::string> default_user_agent, std::optional<DownloadTaskContext> task,
                               const DownloadBehavior& behavior, const TransferEventSink& sink,
                               const DownloadClock& clock) {
    // 1-3.
    const std::string url(base::trim_white_space(url_in));
    if (url.empty())
        return std::unexpected(refusal(TransferFailureClass::InvalidRequest, "download url cannot be empty", url));
    const std::string request_key = download_request_key(url, headers, behavior);
    const std::string target_key = base::lossy_utf8(target_path.native());

    // 4: lead on the target, or join an identical download already on it.
    enum class Claim { Leader, Joined, Busy };
    std::shared_ptr<SharedOutcome> outcome;
    // Short leases, not one over the download: a download may outlast the owner's tests.
    const Claim claim = detail::StateRef()->targets.with_exclusive(target_key, [&](auto& map) {
        // Lookup and insert happen within one exclusive access, so two callers cannot both find
        // the target free and write to the same in-progress file.
        if (auto it = map.find(target_key); it != map.end()) {
            if (it->second.request_key != request_key) return Claim::Busy;
            // A shared owner, so the outcome stays valid for a waiting caller after the leader
            // erases the map entry.
            outcome = it->second.outcome;
            return Claim::Joined;
        }
        outcome = std::make_shared<SharedOutcome>();
        map.emplace(target_key, detail::TargetEntry{request_key, outcome});
        return Claim::Leader;
    });
    if (claim == Claim::Busy)
        return std::unexpected(
            refusal(TransferFailureClass::Conflict, "download target path is already in use: " + target_key, url));
    if (claim == Claim::Joined) {
        // An empty result means that the leader ran for a task, and the joined caller then gets a
        // conflict even if that download succeeded.
        if (auto shared = outcome->wait()) return *shared;
        return std::unexpected(refusal(TransferFailureClass::Conflict, "download channel closed unexpectedly", url));
    }

    // 5.
    DownloadRequest request;
    request.description.url = url;
    if (target_path.has_filename()) {
        const std::string name = target_path.filename().native();
        // Suggested only when the conversion leaves the name unchanged, that is, when it is valid
        // UTF-8. The file itself still goes to the exact target_path.
        if (base::lossy_utf8(name) == name) request.description.suggested_filename = name;
    }
    // A bare name such as "a.bin" has no parent, and "." keeps the folder from being an empty
    // path.
    request.folder = target_path.has_parent_path() ? target_path.parent_path() : fs::path(".");
    request.headers = normalize_headers(headers);
    request.default_user_agent = std::move(default_user_agent);
    request.target_path = target_path;
    request.task = std::move(task);
    request.behavior = behavior;
    request.reuse_existing = true;
    // A task that is not persisted counts as untracked as well.
    request.untracked = !request.task || !request.task->persist;

    // 6-8.
    std::optional<DownloadTaskControl> control;
    if (request.task) control = register_active_download(request.task->task_id);
    const bool anonymous = !request.task;
    // Copied out before request is moved into the run, because the unregistering at the end still
    // needs it.
    const std::optional<std::string> task_id = request.task ? std::optional(request.task->task_id) : std::nullopt;
    auto result = start_registered_download(std::move(request), std::move(control), sink, clock);
    // A tracked leader publishes nothing: whoever joined it sees the channel close.
    outcome->finish(anonymous ? std::optional(result) : std::nullopt);
    // Comes after finish: a caller arriving in between joins an outcome that is already settled,
    // and only from here on can the target be claimed anew.
    detail::StateRef()->targets.erase(target_key);
    if (task_id) unregister_active_download(*task_id);
    return result;
}

namespace {

// Runs a stored download again under its own task id and target path, which is how the attempt
// finds its in-progress file and resume data. It returns nothing: what happens shows in the store
// and the log.
void run_stored_download(const fs::path& base_dir, const std::string& task_id, const DownloadRecord& record,
                         const DownloadRequestContext& context, const DownloadClock& clock, std::string_view what,
                         bool log_pause) {
    std::shared_ptr<const NetworkAccessHook> policy;
    {
        // The block drops the state reference and the lock before the transfer starts; held
        // longer, they would keep set_ovapp_network_access waiting for the whole download.
        const detail::StateRef state;
        auto& slot = state->network_access;
        std::lock_guard lock(slot.mutex);
        // The provider runs under the lock, so it must not call set_ovapp_network_access itself.
        if (slot.provider) policy = slot.provider(record.owner.appid);
    }
    if (!policy) {
        log::warn(kTasksLog, "[Downloads] {} download task refused task_id={}: no network access policy for app {}", what,
                  task_id, record.owner.appid);
        return;
    }
    DownloadTaskContext task{base_dir, task_id, {DownloadOwnerKind::OvApp, record.owner.appid, std::nullopt, std::nullopt},
                             true, std::move(policy)};
    auto outcome = start_download(record.url, fs::path(record.target_path), context.headers, context.user_agent,
                                  std::move(task), context.behavior, [](const TransferEvent&) {}, clock);
    // A paused resume ends quietly, while a paused retry is logged like a failure.
    if (outcome || (!log_pause && outcome.error().message == "Download paused")) return;
    log::warn(kTasksLog, "[Downloads] {} download task failed task_id={} url={} reason={}", what, task_id,
              outcome.error().url, outcome.error().message);
}

}  // namespace

void retry_download(const fs::path& base_dir, const std::string& task_id, const DownloadRecord& record,
                    const DownloadRequestContext& context, const DownloadClock& clock) {
    run_stored_download(base_dir, task_id, record, context, clock, "retry", true);
}

void resume_download(const fs::path& base_dir, const std::string& task_id, const DownloadRecord& record,
                     const DownloadRequestContext& context, const DownloadClock& clock) {
    run_stored_download(base_dir, task_id, record, context, clock, "resume", false);
}

// Applies to stored downloads started from now on; a running one keeps the policy it was given.
// With an empty provider, later ones are refused.
void set_ovapp_network_access(OvAppNetworkAccess provider) {
    const detail::StateRef state;
    auto& slot = state->network_access;
    std::lock_guard lock(slot.mutex);
    slot.provider = std::move(provider);
}

// The first handler stays: the exchange succeeds only while none is set, and later calls return
// false and change nothing.
bool set_browser_download_retry_handler(BrowserDownloadRetryHandler handler) {
    BrowserDownloadRetryHandler empty = nullptr;
    return detail::StateRef()->browser_retry.compare_exchange_strong(empty, handler);
}

std::expected<void, TransferError> dispatch_browser_download_retry(const std::string& task_id) {
    // Loaded once, so the handler that was checked is the one called.
    const auto handler = detail::StateRef()->browser_retry.load();
    if (!handler)
        return std::unexpected(
            TransferError{TransferError::Kind::UnsupportedOperation, "browser download retry handler is unavailable"});
    return handler(task_id);
}

// Opens the store only to report a failure early. The manager keeps just the folder, and its
// methods pass that on with each call.
std::expected<std::shared_ptr<DownloadManager>, TransferError> DownloadManager::open(fs::path base_dir) {
    auto store = open_downloads_store(base_dir);
    if (!store) return std::unexpected(store.error());
    return std::make_shared<DownloadManager>(std::move(base_dir));
}

DownloadManager::DownloadManager(fs::path base_dir) : base_dir_(std::move(base_dir)) {}

std::expected<void, TransferError> DownloadManager::pause(const std::string& task_id) const {
    return pause_download(base_dir_, task_id);
}
std::expected<void, TransferError> DownloadManager::cancel(const std::string& task_id) const {
    return cancel_download(base_dir_, task_id);
}
std::expected<std::vector<DownloadRecord>, TransferError> DownloadManager::list() const {
    return list_downloads(base_dir_);
}

}  // namespace orvane::transfer
