// ov.createVideoContext in a process without a native video host: the
// component id's checks, and that the state and its player-event
// subscription are made once per component of a mini-app and steer the stream.
#include <string>

#include <gtest/gtest.h>

#include "app_script_fixture.h"
#include "media/video/context.h"
#include "media/video/stream.h"
#include "orvane/messaging/messaging_registry.h"

namespace orvane::logic::media::video {
namespace video_context_cases {

// Each test gets a running mini-app whose script context has ov, with no video host behind it.
class VideoContext : public testing::AppScriptTest {
protected:
    VideoContext() : AppScriptTest("app.videocontext") {}
    void SetUp() override {
        AppScriptTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that function only, so without this test
        // the script would be started on a half-built app.
        if (HasFatalFailure()) return;
        start_script();
    }
    // Turns a call into text: bizCode and detail when the error carries data, else its name and
    // code. "returned" means that nothing was thrown, and "threw" that the evaluation itself
    // failed.
    std::string thrown_by(const std::string& arg) {
        auto value = context_.eval("(() => { try { ov.createVideoContext(" + arg +
                                   "); return 'returned'; } catch (e) { return e.data ? e.data.bizCode + ' ' + "
                                   "e.data.detail : e.name + ' ' + e.code; } })()");
        return value ? value->to_string().value_or("?") : "threw";
    }
};

TEST_F(VideoContext, WithoutAVideoHostTheStateIsMadeOnceAndTheCallRefused) {
    EXPECT_EQ(thrown_by("''"), "1002 componentId required");
    EXPECT_EQ(thrown_by("'  '"), "1002 componentId required");
    EXPECT_EQ(thrown_by("5"), "TypeError E_TYPE");
    // The id is trimmed before use: the state made by this refused call is looked up below as
    // "cam".
    EXPECT_EQ(thrown_by("' cam '"), "6000 no native video host is registered on Linux");
    const auto state = video_context_state(app_.get(), "cam");
    std::optional<std::uint64_t> first;
    {
        // The block releases the lock before the next script call, which goes through the same
        // state again.
        std::lock_guard lock(state->subscription_mutex);
        first = state->subscription;
    }
    // Fatal, because the id is dereferenced for the publishes below.
    ASSERT_TRUE(first) << "the player events are subscribed before the refusal";
    EXPECT_EQ(thrown_by("'cam'"), "6000 no native video host is registered on Linux");
    {
        std::lock_guard lock(state->subscription_mutex);
        EXPECT_EQ(state->subscription, first) << "the same state, no second subscription";
    }
    // The subscription steers the stream state.
    messaging::messaging_publish(*first, messaging::MessagePayload::from_json(R"({"event":"playrequest"})"));
    // Read straight after the publish without waiting, so the event is handled before the publish
    // returns.
    EXPECT_TRUE(state->play_intent.load());
    messaging::messaging_publish(*first, messaging::MessagePayload::from_json(R"({"event":"unmount"})"));
    // Locked only after the publish, so handling the unmount event can clear the subscription
    // first.
    std::lock_guard lock(state->subscription_mutex);
    EXPECT_FALSE(state->subscription) << "unmount ends the subscription";
}

}  // namespace video_context_cases
}  // namespace orvane::logic::media::video
