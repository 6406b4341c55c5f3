#pragma once
// The progress stream and cancel of a video compression task: the native job
// publishes {"progress": n} messages to a channel subscription; the stream
// delivers each new value (clamped to 100, never the same twice in a row) and
// skips messages it cannot read.
//
// Threads: next and close run as coroutines on the calling worker and
// serialise on the state's async mutex; only one step waits for a message at
// a time (a second concurrent next reports "done"). Cancel may run anywhere
// and does its work once.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <vesk/context.h>
#include <vesk/value.h>

#include "orvane/messaging/async_mutex.h"
#include "orvane/messaging/messaging_registry.h"

namespace orvane::logic::media {

struct CompressProgressState {
    messaging::AsyncMutex lock;
    std::optional<messaging::ChannelReceiver<messaging::MessagePayload>> receiver;
    std::optional<std::uint8_t> last;
    bool closed = false;
};

struct CompressProgressStep {
    bool done = true;
    std::optional<std::uint8_t> progress;
    friend bool operator==(const CompressProgressStep&, const CompressProgressStep&) = default;
};

// The `progress` member of a message: an unsigned integer up to 255 in a JSON
// object nested at most 128 deep, given once; none otherwise.
std::optional<std::uint8_t> parse_compress_progress(std::string_view json);

asio::awaitable<CompressProgressStep> compress_progress_next(std::shared_ptr<CompressProgressState> state);
asio::awaitable<CompressProgressStep> compress_progress_close(std::shared_ptr<CompressProgressState> state);

// {done} or {done, value: {progress}}.
vesk::Result<vesk::Value> compress_progress_result(const vesk::Context& context, const CompressProgressStep& step);

struct CompressCancelState {
    std::atomic<bool> finished{false};
    std::string task_id;  // the native job's registry key
    messaging::SubscriptionId progress_id = 0;
    messaging::SubscriptionId completion_id = 0;
    std::filesystem::path output;
};

// Once: cancels the native job, ends both subscriptions (a waiting next then
// reports "done") and deletes the output file, ignoring failures.
void cancel_video_compression_task(CompressCancelState& state);

}  // namespace orvane::logic::media
