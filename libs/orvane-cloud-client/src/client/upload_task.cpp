/*
 * Runs one HTTP upload on a blocking thread and brings its outcome back to a coroutine.
 * drive_upload_task wraps the facility in a pool task and shares an UploadTaskState with it,
 * through which the stop flag goes in and the terminal event comes out. http_upload_facility is
 * the HTTP version: it wraps the request's body reader to count bytes and notice the flag.
 */
#include "client/upload_task.h"

#include <memory>
#include <mutex>

#include "client/cloud_http.h"
#include "client/function_reply.h"
#include "orvane/messaging/blocking_pool.h"

namespace ostrel::cloud {

namespace {

// What the task and the driver share; the driver may be gone before the task ends.
struct UploadTaskState {
    // Set when the driver leaves; the facility polls it from the pool's thread, hence the atomic.
    std::atomic<bool> stopped = false;
    std::mutex mutex;
    // Empty until an answer or a failure text arrives. Guarded by mutex, as the task writes it and
    // the driver reads it.
    std::optional<std::variant<UploadResponse, std::string>> terminal;
};

}  // namespace

UploadFacility http_upload_facility() {
    return [](orvane::transfer::HttpExchangeRequest request, const UploadEventSender& send,
              const std::atomic<bool>& stopped) {
        if (auto refused = prepare_cloud_request(request)) return send(transport_failure_text(*refused));
        const std::optional<std::uint64_t> total = request.body_length;
        if (request.body) {
            // The reader holds send and stopped by reference, which works because http_exchange
            // below finishes within this same call.
            request.body = [inner = std::move(request.body), &send, &stopped, total,
                            sent = std::uint64_t{0}](std::span<char> out) mutable
                -> std::expected<std::size_t, orvane::transfer::HttpFailure> {
                // The flag is looked at once per read, so a stop takes effect when the client next
                // asks for body bytes.
                if (stopped.load())
                    return std::unexpected(
                        orvane::transfer::HttpFailure{orvane::transfer::HttpFailureKind::Other, "upload stopped"});
                auto n = inner(out);
                // A failed or empty read reports nothing. Reads of 4096 and 1000 bytes report 4096
                // and then 5096, counted as the client takes them.
                if (n && *n > 0) {
                    sent += *n;
                    send(UploadProgress{sent, total});
                }
                return n;
            };
        }
        auto answer = orvane::transfer::http_exchange(request);
        if (!answer) return send(transport_failure_text(answer.error()));
        send(UploadResponse{answer->status, std::move(answer->body)});
    };
}

asio::awaitable<std::expected<UploadResponse, std::string>> drive_upload_task(
    UploadFacility facility, orvane::transfer::HttpExchangeRequest request,
    std::function<void(std::uint64_t sent, std::optional<std::uint64_t> total)> progress) {
    // Shared ownership, because the task can still be running after this frame is gone.
    auto state = std::make_shared<UploadTaskState>();
    // Leaving (an answer, or the call dropped while waiting) stops the task.
    struct Stop {
        std::shared_ptr<UploadTaskState> state;
        ~Stop() { state->stopped.store(true); }
    } stop{state};
    std::move_only_function<bool()> task = [facility = std::move(facility), request = std::move(request), state,
                                            progress = std::move(progress)]() mutable {
        const UploadEventSender send = [&](UploadTaskEvent event) {
            if (auto* step = std::get_if<UploadProgress>(&event)) {
                if (progress && !state->stopped.load()) progress(step->sent, step->total);
                return;
            }
            std::lock_guard lock(state->mutex);
            // The first terminal event wins; later ones are dropped.
            if (state->terminal) return;
            if (auto* answer = std::get_if<UploadResponse>(&event)) state->terminal = std::move(*answer);
            else state->terminal = std::move(std::get<std::string>(event));
        };
        facility(std::move(request), send, state->stopped);
        return true;
    };
    (void)co_await orvane::messaging::on_blocking_pool<bool>(std::move(task));
    std::lock_guard lock(state->mutex);
    if (!state->terminal) co_return std::unexpected(std::string("upload task ended without a terminal response"));
    if (auto* answer = std::get_if<UploadResponse>(&*state->terminal)) co_return std::move(*answer);
    co_return std::unexpected(std::move(std::get<std::string>(*state->terminal)));
}

}  // namespace ostrel::cloud
