// The progress stream and cancel of video compression tasks over real
// messaging subscriptions.
#include <filesystem>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "media/video/compress_progress.h"
#include "orvane/platform/video_compression.h"
#include "scratch_files.h"

namespace orvane::logic::media {
namespace {

using messaging::MessagePayload;

// Publishes JSON progress messages to real messaging subscriptions and checks the steps that the
// progress stream makes of them: a value, or the end. subscribed_state opens a channel, moves its
// receiver into the stream state and hands the id back so a test can publish to it. read_steps
// then pulls a fixed number of steps on an io_context that the test runs itself. It writes through
// a reference, so the vector must outlive the run. The cancel test also brings in the platform's
// job registry and an output file.
asio::awaitable<void> read_steps(std::shared_ptr<CompressProgressState> state, int count,
                                 std::vector<CompressProgressStep>& out) {
    for (int i = 0; i < count; ++i) out.push_back(co_await compress_progress_next(state));
}

std::shared_ptr<CompressProgressState> subscribed_state(messaging::SubscriptionId& id) {
    auto subscription = messaging::messaging_subscribe_channel();
    id = subscription.id;
    auto state = std::make_shared<CompressProgressState>();
    state->receiver.emplace(std::move(subscription.receiver));
    return state;
}

TEST(CompressProgress, ParsesOnlyASingleUnsignedByteSizedProgress) {
    // The parser accepts the whole unsigned byte range, so 255 stays 255 here. Limiting values to
    // 100 happens later, in the stream.
    EXPECT_EQ(parse_compress_progress(R"({"progress":42,"other":"x"})"), 42);
    EXPECT_EQ(parse_compress_progress(R"({"progress":255})"), 255);
    // The repeated key is refused although 1 and 2 would each be valid alone.
    for (const char* bad : {R"({"progress":256})", R"({"progress":-1})", R"({"progress":1.5})", R"({"other":1})",
                            R"({"progress":1,"progress":2})", "not json", "[1]"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(parse_compress_progress(bad), std::nullopt);
    }
    // The 128 arrays inside the outer object make 129 levels. The text is refused for its depth,
    // even though its progress value is fine.
    const std::string deep = R"({"progress":1,"x":)" + std::string(128, '[') + std::string(128, ']') + "}";
    EXPECT_EQ(parse_compress_progress(deep), std::nullopt);
}

TEST(CompressProgress, DeliversNewClampedValuesAndSkipsWhatItCannotRead) {
    messaging::SubscriptionId id = 0;
    auto state = subscribed_state(id);
    // Of these seven messages three values come out. The second 10 is a repeat, "not json" and -1
    // cannot be read, and 150 is cut to 100, which turns the last 100 into a repeat as well.
    for (const char* message : {R"({"progress":10})", R"({"progress":10})", "not json", R"({"progress":20})",
                                R"({"progress":-1})", R"({"progress":150})", R"({"progress":100})"})
        messaging::messaging_publish(id, MessagePayload::from_json(message));
    // Messages already queued are still delivered after the unsubscribe. Only then does the stream
    // report its end.
    messaging::messaging_unsubscribe(id);

    asio::io_context io;
    std::vector<CompressProgressStep> steps;
    // Five steps are asked for with three values to give, so the last two show that the end is
    // reported again on a further call.
    asio::co_spawn(io, read_steps(state, 5, steps), asio::detached);
    io.run();
    EXPECT_EQ(steps, (std::vector<CompressProgressStep>{{false, 10}, {false, 20}, {false, 100}, {true, {}}, {true, {}}}));
}

TEST(CompressProgress, CloseEndsTheStream) {
    messaging::SubscriptionId id = 0;
    auto state = subscribed_state(id);
    messaging::messaging_publish(id, MessagePayload::from_json(R"({"progress":5})"));
    asio::io_context io;
    std::vector<CompressProgressStep> steps;
    asio::co_spawn(
        io,
        [](std::shared_ptr<CompressProgressState> s, std::vector<CompressProgressStep>& out) -> asio::awaitable<void> {
            // The queued 5 is never delivered: closing gives the end at once, and so does the next
            // step.
            out.push_back(co_await compress_progress_close(s));
            out.push_back(co_await compress_progress_next(s));
        }(state, steps),
        asio::detached);
    io.run();
    EXPECT_EQ(steps, (std::vector<CompressProgressStep>{{true, {}}, {true, {}}}));
    messaging::messaging_unsubscribe(id);
}

TEST(CompressProgress, CancelRunsOnceEndsAWaitingStepAndDeletesTheOutput) {
    messaging::SubscriptionId progress_id = 0;
    auto state = subscribed_state(progress_id);
    const auto dir = scratch::fresh_test_dir("ostrel-compress");
    const auto output = dir / "out.mp4";
    scratch::write_file(output, "partial");
    auto cancel = std::make_shared<CompressCancelState>();
    cancel->task_id = "task-1";
    cancel->progress_id = progress_id;
    cancel->completion_id = messaging::messaging_subscribe_once().id;
    cancel->output = output;
    // The registry returns the flag that a running job would watch. Cancel must find it through
    // the same task id.
    const auto job_cancelled = platform::register_video_compression("task-1");

    asio::io_context io;
    std::vector<CompressProgressStep> steps;
    asio::co_spawn(io, read_steps(state, 1, steps), asio::detached);
    // poll runs what is ready without blocking, so the reader gets as far as its wait for a
    // message and control comes back here.
    io.poll();
    ASSERT_TRUE(steps.empty());  // waiting for a message

    cancel_video_compression_task(*cancel);
    EXPECT_TRUE(job_cancelled->load());
    EXPECT_FALSE(std::filesystem::exists(output));
    // Nothing was published, so the reader can finish only because cancel ended its wait.
    io.run();
    EXPECT_EQ(steps, (std::vector<CompressProgressStep>{{true, {}}}));

    // A second cancel changes nothing: a new output file stays.
    scratch::write_file(output, "again");
    cancel_video_compression_task(*cancel);
    EXPECT_TRUE(std::filesystem::exists(output));
    std::filesystem::remove_all(dir);
    // The registry outlives the test, so the task id is taken out again.
    platform::unregister_video_compression("task-1");
}

}  // namespace
}  // namespace orvane::logic::media
