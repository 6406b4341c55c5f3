#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvane/platform/native_video.h"
#include "orvane/platform/pull_down_refresh.h"

namespace orvane::platform {
namespace {

// The cell is set once per process, so one test walks its whole life.
TEST(NativeVideo, RefusedUntilTheHostRegistersThenTheFirstDispatcherStays) {
    const auto no_host = PlatformError::not_supported("no native video host is registered on Linux");
    EXPECT_EQ(create_native_video_handle("video-1").error(), no_host);
    EXPECT_EQ(send_video_command(NativeVideoHandle{}, VideoCommand{1, 0}).error(), no_host);

    std::vector<std::string> seen;
    ASSERT_TRUE(register_native_video_dispatcher(std::make_shared<const NativeVideoDispatcher>(
        [&](std::string_view id, const VideoCommand& command) -> std::optional<std::string> {
            seen.push_back(std::string(id) + "/" + std::to_string(command.kind) + "/" + std::to_string(command.value));
            if (command.kind == 9) return "no such command";
            return std::nullopt;
        })));
    EXPECT_FALSE(register_native_video_dispatcher(std::make_shared<const NativeVideoDispatcher>(
        [](std::string_view, const VideoCommand&) -> std::optional<std::string> { return "second"; })));

    auto handle = create_native_video_handle("video-1");
    ASSERT_TRUE(handle.has_value());
    EXPECT_TRUE(send_video_command(*handle, VideoCommand{2, 1.5}).has_value()) << "the first dispatcher answers";
    EXPECT_EQ(send_video_command(*handle, VideoCommand{9, 0}).error(), PlatformError::platform("no such command"));
    EXPECT_EQ(seen, (std::vector<std::string>{"video-1/2/1.500000", "video-1/9/0.000000"}));
}

TEST(Unsupported, NamesTheServiceAndThePlatform) {
    EXPECT_EQ(unsupported_here("share"), PlatformError::not_supported("share is not supported on Linux yet"));
    EXPECT_EQ(to_string(create_stream_decoder()), "Not supported: create_stream_decoder is not supported on Linux yet");
}

TEST(PullDownRefresh, FailsUnlessThePresenterTakesIt) {
    install_pull_down_refresh_presenter(nullptr);
    EXPECT_EQ(start_pull_down_refresh("app:index#1").error(),
              PlatformError::platform("Failed to start pull down refresh"));
    EXPECT_EQ(stop_pull_down_refresh("app:index#1").error(), PlatformError::platform("Failed to stop pull down refresh"));
    install_pull_down_refresh_presenter([](std::string_view key, bool start) { return start && key == "app:index#1"; });
    EXPECT_TRUE(start_pull_down_refresh("app:index#1").has_value());
    EXPECT_FALSE(start_pull_down_refresh("app:other#2").has_value());
    EXPECT_FALSE(stop_pull_down_refresh("app:index#1").has_value()) << "a presenter's refusal is a failure too";
    install_pull_down_refresh_presenter(nullptr);
}

}  // namespace
}  // namespace orvane::platform
