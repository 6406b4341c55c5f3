/*
 * Runs one download from start to a single final outcome, with pause, resume and cancel on the
 * way. run_task fetches into the staging file on the blocking pool and then places the result; the
 * controls do not stop it directly but set request_ and signal the transfer, and run_task reads
 * request_ when the transfer returns. Each run reports in two ways: a one-time completion for the
 * result, and a stream of events read by next. state_, request_, the completion and the parked
 * event are shared and guarded by mutex_. Output paths are reserved in a process-wide set until
 * the job ends.
 */
#include "fs/download/download_job.h"

#include <functional>
#include <mutex>
#include <set>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <fmt/format.h>

#include "fs/download/place_download.h"
#include "orvane/messaging/blocking_pool.h"
#include "orvane/transfer/download_control.h"
#include "orvane/transfer/download_names.h"
#include "process_state.h"

namespace orvane::logic::fs {
namespace {

// Running and Paused are the states that can still change; a paused job therefore still holds its
// reservation and its unsent completion.
bool is_final(DownloadJobState state) {
    return state == DownloadJobState::Canceled || state == DownloadJobState::Completed ||
           state == DownloadJobState::Failed;
}

// A step without figures: zero bytes, no total and no result. It serves Paused, Resumed and
// Canceled.
DownloadStep step(DownloadStep::Kind kind) { return DownloadStep{kind, 0, std::nullopt, std::nullopt}; }

using Completion = std::optional<messaging::OneshotSender<DownloadOutcome>>;

// Does nothing on an empty completion, so callers need not know whether someone else has already
// taken it. A failed send is ignored, since the receiver may be gone.
void settle(Completion& completion, DownloadOutcome outcome) {
    if (completion) (void)completion->send(std::move(outcome));
}

}  // namespace

// Returns false if the path is already held. Paths are compared by their exact native text, so a
// release must use the same spelling as the reservation.
bool reserve_download_output(const std::filesystem::path& path) {
    logic::detail::StateRef state;
    auto& set = state->download_reservations;
    std::lock_guard lock(set.mutex);
    return set.paths.insert(path.native()).second;
}

// Neither an empty path nor one that is not in the set is an error, so cleanup code can call this
// without checking first.
void release_output_reservation(const std::optional<std::filesystem::path>& path) {
    if (!path) return;
    logic::detail::StateRef state;
    auto& set = state->download_reservations;
    std::lock_guard lock(set.mutex);
    set.paths.erase(path->native());
}

// Tries "a.zip", then "a (1).zip", "a (2).zip" and so on until one is free both on disk and in the
// reservation set. The returned path is already reserved, and the caller has to release it.
std::filesystem::path reserve_downloads_candidate(const std::filesystem::path& folder, const std::string& clean_name) {
    const auto [stem, extension] = transfer::split_file_extension(clean_name);
    for (std::uint64_t n = 0;; ++n) {
        const std::string name =
            n == 0 ? clean_name : fmt::format("{} ({}){}", stem, n, extension ? "." + *extension : std::string());
        const auto candidate = folder / name;
        // The extension is replaced, not added: "a.zip" is passed over if "a.part" exists, as well
        // as when its own download_part_path does.
        auto part = candidate;
        part.replace_extension("part");
        if (exists_itself(candidate) || exists_itself(part) || exists_itself(transfer::download_part_path(candidate)))
            continue;
        // The disk checks alone cannot tell two simultaneous downloads apart. If another one has
        // taken the name since, the insert fails and the loop goes on to the next number.
        if (reserve_download_output(candidate)) return candidate;
    }
}

DownloadJob::DownloadJob(asio::any_io_executor executor, DownloadJobPlan plan)
    : executor_(std::move(executor)), plan_(std::move(plan)) {
    auto [tx, rx] = messaging::async_channel<DownloadEvent>();
    events_ = std::move(tx);
    events_rx_ = std::move(rx);
}

// The job must live in a shared_ptr, because spawn_task calls shared_from_this. The receiver is
// handed out separately, so waiting for the result does not need the job itself.
DownloadJob::Started DownloadJob::start(asio::any_io_executor executor, DownloadJobPlan plan) {
    auto job = std::make_shared<DownloadJob>(std::move(executor), std::move(plan));
    auto [tx, rx] = messaging::oneshot<DownloadOutcome>();
    job->completion_ = std::move(tx);  // nothing runs yet
    job->spawn_task();
    return {std::move(job), std::move(rx)};
}

// Used for the first run and again by resume. The coroutine gets its own shared pointer, which
// keeps the job alive until the run ends even if the script has dropped it.
void DownloadJob::spawn_task() {
    if (plan_.spawn) plan_.spawn(run_task(shared_from_this()));
    else asio::co_spawn(executor_, run_task(shared_from_this()), asio::detached);
}

// Temp and userdata outputs pass without a check. A Downloads output with no check function is
// refused, not let through. Only plan_ is read, so run_task may call this without the lock.
std::expected<void, DownloadBusinessFailure> DownloadJob::check_destination() const {
    if (!plan_.output || plan_.output->storage != DownloadStorage::Downloads) return {};
    if (!plan_.check_destination)
        return std::unexpected(
            DownloadBusinessFailure{"downloadFile destination 'downloads' belongs to a stale ovapp session", 3005});
    return plan_.check_destination();
}

// Called with mutex_ held. When the stream is full the event is parked in the single
// pending_event_ slot, replacing one already there, so a final event gets through even if nobody
// has read the progress steps.
void DownloadJob::offer(DownloadEvent event) {
    if (consumer_closed_) return;
    if (auto sent = events_.try_send(std::move(event)); !sent && sent.error().error == messaging::SendError::Full)
        pending_event_ = std::move(sent.error().value);
}

// Moves the sender out under the lock, so whichever of run_task and cancel ends the job first gets
// it and the other receives an empty one. That keeps the result from being settled twice.
Completion DownloadJob::take_completion() { return std::exchange(completion_, std::nullopt); }

// Both members are emptied as they are read, so a second call does nothing. Otherwise it could
// free a name that another download has reserved in the meantime.
void DownloadJob::release_reservation() {
    for (const auto& taken : std::exchange(later_reservations_, {})) release_output_reservation(taken);
    if (!std::exchange(reservation_held_, false)) return;
    release_output_reservation(plan_.reserved);
}

// Completion is always settled (and the reservation released) before the
// task's event is offered; the event never waits for room.
asio::awaitable<void> DownloadJob::run_task(std::shared_ptr<DownloadJob> self) {
    DownloadJob& job = *self;
    const DownloadJobPlan& plan = job.plan_;
    messaging::AsyncSender<DownloadEvent> events;
    {
        auto guard = co_await job.mutex_.lock();
        // A cancel may have ended the job between the spawn and this first lock; nothing should
        // then be fetched.
        if (is_final(job.state_)) co_return;
        events = job.events_;
    }

    // Ends the job for reasons found before any transfer. There is no staging file to discard,
    // only the reservation to give back.
    auto fail_unsent = [&](DownloadTaskError error) -> asio::awaitable<void> {
        Completion completion;
        {
            auto guard = co_await job.mutex_.lock();
            job.request_ = DownloadRequestFlag::NoRequest;
            job.state_ = DownloadJobState::Failed;
            job.release_reservation();
            completion = job.take_completion();
        }
        settle(completion, error);
        auto guard = co_await job.mutex_.lock();
        job.offer(DownloadEvent(std::move(error)));
    };
    std::optional<DownloadTaskError> unsent;
    // Checked before the network is used, on the first run and on each resume, since the session
    // or the grants may have changed while the job was paused.
    if (auto checked = job.check_destination(); !checked) unsent = DownloadMessageFailure{checked.error().detail};
    else if (!plan.network_access) unsent = DownloadMessageFailure{"network access policy unavailable"};
    if (unsent) {
        auto failing = fail_unsent(std::move(*unsent));
        co_await std::move(failing);
        co_return;
    }

    // The transfer, under the app's policy, into the staging file; placement
    // moves it to its destination without replacing anything there.
    const std::filesystem::path target = plan.staging_path;
    // The task id together with the state folder is how pause and cancel find this transfer later,
    // so a resumed run must use the same pair.
    transfer::DownloadTaskContext task{
        plan.state_dir, plan.task_id, {transfer::DownloadOwnerKind::OvApp, plan.app_id, std::nullopt, std::nullopt}, false,
        plan.network_access};
    // The sink owns its own sender because it runs on the blocking pool, where it cannot take the
    // job's lock. Events other than progress are ignored; run_task reports the end itself.
    transfer::TransferEventSink sink = [progress = events](const transfer::TransferEvent& e) mutable {
        // Never waits: a full stream drops the step, the next one carries the count.
        if (const auto* p = std::get_if<transfer::TransferProgress>(&e))
            (void)progress.try_send(DownloadEvent(DownloadStep{DownloadStep::Kind::Progress, p->downloaded, p->total, std::nullopt}));
    };
    // Named before the co_await: g++ 12 mishandles capturing temporaries there.
    std::move_only_function<transfer::DownloadOutcome()> fetch =
        [url = plan.url, target, headers = plan.headers, task = std::move(task), behavior = plan.behavior,
         sink = std::move(sink)]() { return transfer::start_download(url, target, headers, std::nullopt, task, behavior, sink); };
    // start_download returns only when the transfer is over, so it must not run on the thread that
    // serves the coroutines.
    auto fetching = messaging::on_blocking_pool<transfer::DownloadOutcome>(std::move(fetch));
    auto ran = co_await std::move(fetching);
    // A pool task that was dropped has no outcome. Turning that into an ordinary failure lets the
    // branch below clean up and settle as usual.
    if (!ran) ran = transfer::DownloadOutcome(std::unexpected(transfer::DownloadFailure{
                    plan.url, "download task was dropped", transfer::TransferFailureClass::Other, 0, std::nullopt}));

    // A pause or a cancel also arrives here, since both make the transfer stop early. request_ and
    // state_ decide which of the three endings it is.
    if (!*ran) {
        const auto& failure = ran->error();
        DownloadTaskError error =
            download_failure_from_transfer(failure.failure_class, failure.message, failure.file_system);
        Completion completion;
        bool paused = false;
        bool canceled = false;
        {
            auto guard = co_await job.mutex_.lock();
            // The transfer's own stop after a cancel that is not recorded yet is that cancel.
            const bool stopped_by_cancel = job.request_ == DownloadRequestFlag::CancelRequested &&
                                           failure.failure_class == transfer::TransferFailureClass::Canceled;
            if (job.request_ == DownloadRequestFlag::PauseRequested) {
                // The staging files stay for the resume.
                job.request_ = DownloadRequestFlag::NoRequest;
                // The completion is not taken and the reservation is kept, so the result promise
                // stays open and the name stays blocked until a resume or cancel.
                job.state_ = DownloadJobState::Paused;
                paused = true;
            } else if (job.state_ == DownloadJobState::Canceled || stopped_by_cancel) {
                discard_download_output(plan.output, target);
                job.release_reservation();
                job.request_ = DownloadRequestFlag::NoRequest;
                // cancel has already recorded the state, settled the completion and offered the
                // event. Only the cleanup just done was left to this run.
                if (job.state_ == DownloadJobState::Canceled) co_return;
                job.state_ = DownloadJobState::Canceled;
                job.terminal_reported_ = false;
                completion = job.take_completion();
                canceled = true;
            } else {
                job.request_ = DownloadRequestFlag::NoRequest;
                job.state_ = DownloadJobState::Failed;
                // A failed job cannot be resumed, so its partial output goes, unlike after a
                // pause.
                discard_download_output(plan.output, target);
                job.release_reservation();
                completion = job.take_completion();
            }
        }
        DownloadEvent event = std::move(error);
        if (paused || canceled) {
            // For a pause the completion is empty and this sends nothing; for a cancel it carries
            // the sender taken above.
            settle(completion, DownloadCanceled{});
            event = step(paused ? DownloadStep::Kind::Paused : DownloadStep::Kind::Canceled);
        } else {
            // The error is copied out of the event, because the event is still needed for the
            // stream below.
            settle(completion, std::get<DownloadTaskError>(event));
        }
        auto guard = co_await job.mutex_.lock();
        job.offer(std::move(event));
        co_return;
    }

    // Placement, under the job's lock.
    const transfer::DownloadCompleted& done = **ran;
    std::optional<DownloadOutcome> outcome;
    Completion completion;
    bool canceled_due = false;
    {
        // The lock is held through the whole placement. A cancel that arrives meanwhile waits and
        // then finds a final state, so it cannot discard a file that is being moved.
        auto guard = co_await job.mutex_.lock();
        // The transfer can finish before a cancel reaches it. The cancel still wins, and the
        // complete file is thrown away.
        if (job.request_ == DownloadRequestFlag::CancelRequested || job.state_ == DownloadJobState::Canceled) {
            discard_download_output(plan.output, done.path);
            job.release_reservation();
            // Read before state_ is overwritten: true only if cancel has not recorded the end
            // itself, so the Canceled event is not offered twice.
            canceled_due = job.state_ != DownloadJobState::Canceled;
            job.request_ = DownloadRequestFlag::NoRequest;
            job.state_ = DownloadJobState::Canceled;
            job.terminal_reported_ = false;
            completion = job.take_completion();
            outcome = DownloadCanceled{};
        } else if (!is_final(job.state_)) {
            // Asked a second time because the transfer may have taken long enough for the session
            // to end or a grant to be withdrawn.
            if (auto checked = job.check_destination(); !checked) {
                discard_download_output(plan.output, done.path);
                job.state_ = DownloadJobState::Failed;
                outcome = DownloadTaskError(DownloadMessageFailure{checked.error().detail});
            } else {
                PlacementInputs placing{plan.url, plan.output, plan.userdata_dir, plan.usercache_dir, plan.temp_dir,
                                        done.path, done.size, done.content_type};
                if (plan.output && plan.output->storage == DownloadStorage::Downloads)
                    placing.next_downloads_candidate = [&job, &plan] {
                        auto taken = reserve_downloads_candidate(plan.output->path.parent_path(), plan.downloads_name);
                        // Remembered so that release_reservation frees the extra names too,
                        // including those that placement tried and did not use.
                        job.later_reservations_.push_back(taken);
                        return taken;
                    };
                auto placed = place_download(placing);
                job.state_ = placed ? DownloadJobState::Completed : DownloadJobState::Failed;
                if (placed) outcome = std::move(*placed);
                else outcome = std::move(placed.error());
            }
            job.request_ = DownloadRequestFlag::NoRequest;
            // Comes after placement on purpose. Until the file exists at its destination, only the
            // reservation keeps other downloads off that name.
            job.release_reservation();
            completion = job.take_completion();
        } else {
            // The job ended some other way, so outcome stays empty and neither the completion nor
            // the stream is touched.
            discard_download_output(plan.output, done.path);
            job.release_reservation();
        }
    }
    if (!outcome) co_return;
    settle(completion, *outcome);
    std::optional<DownloadEvent> event;
    // A finished step gives the size as both count and total, so a reader sees 100 percent even if
    // earlier progress steps were dropped.
    if (const auto* result = std::get_if<DownloadResult>(&*outcome))
        event = DownloadStep{DownloadStep::Kind::Completed, result->size, result->size, *result};
    else if (const auto* error = std::get_if<DownloadTaskError>(&*outcome)) event = *error;
    else if (canceled_due) event = step(DownloadStep::Kind::Canceled);
    if (!event) co_return;
    auto guard = co_await job.mutex_.lock();
    job.offer(std::move(*event));
}

// Returns the next event, an error, or an empty step once the stream is over. A parked event comes
// before those still queued, and after a final event has been delivered the rest of the queue is
// no longer read.
asio::awaitable<std::expected<std::optional<DownloadStep>, DownloadTaskError>> DownloadJob::next() {
    auto self = shared_from_this();
    using Next = std::expected<std::optional<DownloadStep>, DownloadTaskError>;
    // Delivering a final event ends the stream after it.
    auto deliver = [this](DownloadEvent event) -> Next {
        if (auto* error = std::get_if<DownloadTaskError>(&event)) {
            terminal_reported_ = true;
            state_ = DownloadJobState::Failed;
            return std::unexpected(std::move(*error));
        }
        auto& delivered = std::get<DownloadStep>(event);
        if (delivered.kind == DownloadStep::Kind::Canceled || delivered.kind == DownloadStep::Kind::Completed) {
            terminal_reported_ = true;
            state_ = delivered.kind == DownloadStep::Kind::Canceled ? DownloadJobState::Canceled : DownloadJobState::Completed;
        }
        return std::move(delivered);
    };
    {
        auto guard = co_await mutex_.lock();
        // A failed check takes no event from the stream and does not mark it as ended.
        if (auto checked = check_destination(); !checked) co_return std::unexpected(DownloadTaskError(checked.error()));
        if (pending_event_) co_return deliver(*std::exchange(pending_event_, std::nullopt));
        if (terminal_reported_ || consumer_closed_) co_return Next(std::nullopt);
        // One receive at a time: a second next finds the receiver taken.
        if (receiving_)
            co_return std::unexpected(
                DownloadTaskError(DownloadBusinessFailure{"download iterator receiver unexpectedly missing", 1005}));
        receiving_ = true;
    }
    // The wait holds no lock: the task and the controls go on meanwhile.
    auto event = co_await events_rx_.receive();
    auto guard = co_await mutex_.lock();
    receiving_ = false;
    // Looked at again because the lock was free during the wait: the reader may have closed the
    // stream, or a final event may have been delivered. The event just received is then dropped.
    if (!event || consumer_closed_ || terminal_reported_) co_return Next(std::nullopt);
    co_return deliver(std::move(*event));
}

// Returns once the transfer has been told to stop, which can be before the job is Paused; run_task
// sets that state when the transfer ends. Outside Running the call succeeds and changes nothing.
asio::awaitable<std::expected<void, DownloadBusinessFailure>> DownloadJob::pause() {
    auto self = shared_from_this();
    {
        auto guard = co_await mutex_.lock();
        if (auto checked = check_destination(); !checked) co_return std::unexpected(checked.error());
        if (state_ != DownloadJobState::Running) co_return std::expected<void, DownloadBusinessFailure>();
        // Set before the transfer is signalled. If it stopped first, run_task would find no
        // request and treat the stop as a failure, deleting the partial file.
        request_ = DownloadRequestFlag::PauseRequested;
    }
    if (auto paused = transfer::pause_download(plan_.state_dir, plan_.task_id); !paused) {
        auto guard = co_await mutex_.lock();
        // The request is withdrawn, so that a later genuine failure is not mistaken for this
        // pause.
        request_ = DownloadRequestFlag::NoRequest;
        co_return std::unexpected(DownloadBusinessFailure{"download pause failed: " + paused.error().message, 1005});
    }
    co_return std::expected<void, DownloadBusinessFailure>();
}

asio::awaitable<std::expected<void, DownloadBusinessFailure>> DownloadJob::resume() {
    auto self = shared_from_this();
    auto guard = co_await mutex_.lock();
    if (auto checked = check_destination(); !checked) co_return std::unexpected(checked.error());
    if (state_ == DownloadJobState::Paused) {
        request_ = DownloadRequestFlag::NoRequest;
        state_ = DownloadJobState::Running;
        // Offered before the new run is spawned, so Resumed goes into the stream ahead of that
        // run's progress.
        offer(step(DownloadStep::Kind::Resumed));
        spawn_task();  // the task takes the lock after this one is released
    }
    co_return std::expected<void, DownloadBusinessFailure>();
}

// Unlike pause and resume this does not check the destination, so a download can still be canceled
// after its session or grant has gone.
asio::awaitable<std::expected<void, DownloadBusinessFailure>> DownloadJob::cancel() {
    auto self = shared_from_this();
    using Done = std::expected<void, DownloadBusinessFailure>;
    Completion completion;
    {
        auto guard = co_await mutex_.lock();
        if (is_final(state_)) co_return Done();
        if (state_ == DownloadJobState::Paused) {
            // No task runs: the job ends here.
            completion = take_completion();
            discard_download_output(plan_.output, plan_.staging_path);
            release_reservation();
            request_ = DownloadRequestFlag::NoRequest;
            state_ = DownloadJobState::Canceled;
            terminal_reported_ = false;
            offer(step(DownloadStep::Kind::Canceled));
        } else {
            // Recorded before the transfer is signalled, so run_task can recognise the stop as a
            // cancel even if it gets the lock first.
            request_ = DownloadRequestFlag::CancelRequested;
        }
    }
    if (completion) {
        settle(completion, DownloadCanceled{});
        co_return Done();
    }
    const auto canceled = transfer::cancel_download(plan_.state_dir, plan_.task_id);
    auto guard = co_await mutex_.lock();
    // A transfer that cannot be found has nothing left to stop, so the job is still canceled.
    // Other errors withdraw the request and leave the download running.
    if (!canceled && canceled.error().kind != transfer::TransferError::Kind::ResourceNotFound) {
        request_ = DownloadRequestFlag::NoRequest;
        co_return std::unexpected(DownloadBusinessFailure{"download cancel failed: " + canceled.error().message, 1005});
    }
    // The lock was free during the signal, so run_task may have ended the job already and reported
    // it.
    if (is_final(state_)) {
        request_ = DownloadRequestFlag::NoRequest;
        co_return Done();
    }
    // The staging file and the reservation are left alone here because the transfer may still be
    // writing. run_task finds the Canceled state when it returns and clears both.
    state_ = DownloadJobState::Canceled;
    terminal_reported_ = false;
    offer(step(DownloadStep::Kind::Canceled));
    completion = take_completion();
    settle(completion, DownloadCanceled{});
    co_return Done();
}

// Ends the reader's side only. Later offers are dropped, while the transfer goes on and its
// completion is still settled.
asio::awaitable<void> DownloadJob::close() {
    auto self = shared_from_this();
    auto guard = co_await mutex_.lock();
    consumer_closed_ = true;
    pending_event_.reset();
    events_rx_.close();
}

}  // namespace orvane::logic::fs
