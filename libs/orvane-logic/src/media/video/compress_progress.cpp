/*
 * Turns a compression job's messages into a stream of distinct progress values and ends the job on
 * request. Each step borrows the receiver from the shared state, waits for a message without
 * holding the lock, and puts the receiver back unless the stream was closed meanwhile. A missing
 * receiver therefore means closed, ended or in use by another step, and all three read as "done".
 */
#include "media/video/compress_progress.h"

#include <algorithm>

#include <asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "orvane/base/text.h"
#include "orvane/messaging/async_receive.h"
#include "orvane/platform/video_compression.h"

namespace orvane::logic::media {
namespace {

constexpr int kMaxJsonDepth = 128;

}  // namespace

std::optional<std::uint8_t> parse_compress_progress(std::string_view json) {
    // Checked before parsing, so deeply nested input never reaches the parser.
    if (orvane::base::json_nested_deeper_than(json, kMaxJsonDepth)) return std::nullopt;
    int progress_keys = 0;
    const nlohmann::json::parser_callback_t count_keys = [&](int depth, nlohmann::json::parse_event_t event,
                                                             nlohmann::json& parsed) {
        // Depth 1 is the outermost object, so {"a":{"progress":5}} does not count. Counting is
        // needed because the parser keeps just one of two equal keys and would hide the duplicate.
        if (event == nlohmann::json::parse_event_t::key && depth == 1 && parsed == "progress") ++progress_keys;
        return true;
    };
    const auto message = nlohmann::json::parse(json, count_keys, false);
    if (message.is_discarded() || !message.is_object() || progress_keys != 1) return std::nullopt;
    // Indexing a const object requires the key to exist, which the count of exactly one has
    // established.
    const auto& value = message["progress"];
    // Takes 42, but neither -1 nor 42.0; 300 fails the range test below.
    if (value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
        const auto number = value.get<std::uint64_t>();
        if (number <= 255) return static_cast<std::uint8_t>(number);
    }
    return std::nullopt;
}

asio::awaitable<CompressProgressStep> compress_progress_next(std::shared_ptr<CompressProgressState> state) {
    for (;;) {
        auto guard = co_await state->lock.lock();
        if (state->closed || !state->receiver) co_return CompressProgressStep{};
        auto receiver = std::move(*state->receiver);
        state->receiver.reset();
        const auto last = state->last;
        // Released before the wait, so that close and a second next need not wait for a message.
        guard.reset();

        auto message = co_await messaging::async_receive(receiver, asio::use_awaitable);

        guard = co_await state->lock.lock();
        // The receiver is not put back, so later calls report "done" at once.
        if (!message) co_return CompressProgressStep{};  // the channel ended
        if (!state->closed) state->receiver.emplace(std::move(receiver));
        const auto parsed = message->is_json() ? parse_compress_progress(message->json) : std::nullopt;
        // The guard is released at the end of each round, before the next one locks again.
        if (!parsed) continue;
        const auto value = std::min<std::uint8_t>(*parsed, 100);
        // Compared after clamping: 100 followed by 150 is delivered once.
        if (last == value) continue;
        state->last = value;
        co_return CompressProgressStep{false, value};
    }
}

asio::awaitable<CompressProgressStep> compress_progress_close(std::shared_ptr<CompressProgressState> state) {
    auto guard = co_await state->lock.lock();
    state->closed = true;
    state->receiver.reset();
    co_return CompressProgressStep{};
}

vesk::Result<vesk::Value> compress_progress_result(const vesk::Context& context, const CompressProgressStep& step) {
    auto result = context.new_object();
    if (auto done = result.set("done", context.boolean(step.done)); !done) return std::unexpected(done.error());
    if (step.progress) {
        auto value = context.new_object();
        if (auto set = value.set("progress", context.number(*step.progress)); !set)
            return std::unexpected(set.error());
        if (auto set = result.set("value", value); !set) return std::unexpected(set.error());
    }
    return result;
}

void cancel_video_compression_task(CompressCancelState& state) {
    // The exchange lets one caller through; later ones leave the job, the subscriptions and the
    // output file alone.
    if (state.finished.exchange(true)) return;
    platform::cancel_video_compression(state.task_id);
    messaging::messaging_unsubscribe(state.progress_id);
    messaging::messaging_unsubscribe(state.completion_id);
    std::error_code ignored;
    std::filesystem::remove(state.output, ignored);
}

}  // namespace orvane::logic::media
