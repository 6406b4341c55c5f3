// apply() of a host update offer with a scripted update run: the progress
// stream, the result, a second apply, a failure, a run that ends without a
// terminal event, and the route of checkUpdate and claimCustomUpdate.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host_update_fixture.h"
#include "logic_instances.h"
#include "orvane/logic/install_ov_api.h"
#include "orvane/logic/script_api.h"
#include "orvane/logic/update_offers.h"
#include "orvane/ovapp/appservice/runtime_context.h"
#include "script_context_fixture.h"

namespace orvane::logic {
namespace {

using Kind = AppUpdateEvent::Kind;

// Sets the kind alone and leaves the other fields at their defaults, which is enough for the steps
// that carry no payload.
AppUpdateEvent event(Kind kind) {
    AppUpdateEvent e;
    e.kind = kind;
    return e;
}
// The percentage is passed in, not worked out from the bytes, so a caller has to keep the two in
// step by hand. progress(5, 50) fits the package size of 10 that SetUp puts in the offer: 5 of 10
// bytes is 50 percent.
AppUpdateEvent progress(std::uint64_t bytes, std::uint8_t percent) {
    AppUpdateEvent e = event(Kind::DownloadProgress);
    e.downloaded_bytes = bytes;
    e.progress = percent;
    return e;
}
AppUpdateEvent failed(AppUpdateFailureStage stage, std::string error) {
    AppUpdateEvent e = event(Kind::Failed);
    e.stage = stage;
    e.error = std::move(error);
    return e;
}

// A test calls bind() to choose the kind of app, installs its own update run, and then evaluates
// script. The context has no ov object before bind().
class UpdateApply : public testing::ScriptContextTest {
protected:
    // Its slots start empty and go with the test.
    ScriptApi script_api_;

    void SetUp() override {
        ScriptContextTest::SetUp();
        // A store offer: shown without a signed manifest.
        testing::install_host_update_setup(/*store=*/true);
        // The answer is in place before a script can ask, so checkUpdate finds this offer in the
        // tests that get that far.
        orvane::update::UpdateInfo offer;
        offer.version = "2.1.0";
        offer.package_size = 10;
        testing::host_provider().answer(std::optional(offer));
    }
    // The runtime context with its instance goes in first, then an empty ov global, then the API.
    // A failed ASSERT here returns from bind() only, so the calling test would carry on without a
    // complete ov.
    void bind(ovapp::OvAppKind kind) {
        instance_ = std::make_shared<testing::KindInstance>(kind, "app.update.test");
        ovapp::appservice::install_runtime_context(context_, instance_);
        ASSERT_TRUE(context_.set_global("ov", context_.new_object()));
        ASSERT_TRUE(install_ov_api(context_));
    }
    // The awaited value of `expression` as "ok:<text>" or "err:<bizCode>:<detail>".
    std::string settle(const std::string& expression) { return testing::settle_expression(*runtime_, context_, expression); }
    // Null until bind() has run; the fixture then holds a reference for the rest of the test.
    std::shared_ptr<testing::KindInstance> instance_;
};

// Publishes `events` from a thread of its own, as the update service would.
StartAppUpdate scripted(std::vector<AppUpdateEvent> events) {
    // The events are captured by copy, so the thread reads nothing of the test's own data and may
    // outlive the call. The sink moves into the thread and is released when its loop is over;
    // mutable is there so that the captured sink is not const.
    return [events](UpdateOffer, AppUpdateSink sink) {
        std::thread([events, sink = std::move(sink)]() mutable {
            for (const auto& e : events) {
                sink.publish(e);
                // The pause also follows the last event, so the sink lives about 20 ms beyond it
                // and an event sent after a terminal one still reaches an open sink.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }).detach();
    };
}

// Reads the stream to its end, then awaits the result, and returns "<steps as JSON, joined by |>
// => <result> <keys of the task>". A rejected result is written as its bizCode and detail, so
// success and failure can be compared as text.
const char* kDrain =
    "(async () => { const t = (await ov.host.checkUpdate()).update.apply(); const it = t.progress[Symbol.asyncIterator]();"
    " const seen = []; for (;;) { const s = await it.next(); if (s.done) break; seen.push(JSON.stringify(s.value)); }"
    " let r; try { r = await t.result; } catch (e) { r = e.data.bizCode + ' ' + e.data.detail; }"
    " return seen.join('|') + ' => ' + r + ' ' + Object.keys(t).join(); })()";

TEST_F(UpdateApply, TheStreamGivesTheStagesAndTheResultTheTerminalState) {
    bind(ovapp::OvAppKind::Home);
    // The run sends one more DownloadStarted after InstallRequested. The ends_with check below
    // shows that this late event neither becomes a step nor changes the result.
    install_start_app_update(scripted({event(Kind::Available), event(Kind::DownloadStarted), progress(5, 50),
                                       event(Kind::Downloaded), event(Kind::InstallRequested),
                                       event(Kind::DownloadStarted)}));
    const auto out = settle(kDrain);
    // Intermediate steps may coalesce; the terminal one always arrives, and last.
    EXPECT_TRUE(out.ends_with("{\"state\":\"installRequested\"} => installRequested result,progress")) << out;
    EXPECT_EQ(out.find("Available"), std::string::npos);
    // kDrain calls checkUpdate and apply but not claimCustomUpdate, so the claim is a consequence
    // of those two.
    EXPECT_TRUE(custom_update_claimed());
}

TEST_F(UpdateApply, AFailureIsAStepAndRejectsTheResultWithItsStage) {
    bind(ovapp::OvAppKind::Home);
    install_start_app_update(
        scripted({event(Kind::DownloadStarted), failed(AppUpdateFailureStage::Download, "disk full")}));
    const auto out = settle(kDrain);
    // The one failure shows up twice: as the last step with stage and error in fields of their
    // own, and as the rejection with code 1005, whose detail joins the same stage and error into a
    // sentence.
    EXPECT_TRUE(out.ends_with("{\"state\":\"failed\",\"stage\":\"download\",\"error\":\"disk full\"} => 1005 app "
                              "update failed at download: disk full result,progress"))
        << out;
}

TEST_F(UpdateApply, ARunWithoutATerminalEventEndsTheStreamAndCancelsTheResult) {
    bind(ovapp::OvAppKind::Home);
    // The sink is destroyed as the lambda returns, with nothing published. That release is what
    // ends the stream here.
    install_start_app_update([](UpdateOffer, AppUpdateSink) {});  // the run is over at once
    const auto out = settle(kDrain);
    // No step was seen, so the joined list is empty and "ok:" is followed directly by " => ".
    EXPECT_EQ(out, "ok: => 1005 app update canceled result,progress");
}

TEST_F(UpdateApply, ASecondApplyOfTheSameOfferIsNotFound) {
    bind(ovapp::OvAppKind::Home);
    int runs = 0;
    // Counts through a reference to a local, so the installed function must not be called after
    // the test body has ended.
    install_start_app_update([&](UpdateOffer, AppUpdateSink) { ++runs; });
    // The second apply() throws at the call itself: the script catches it without awaiting
    // anything. Both calls go to the same object u, since a second checkUpdate would give another
    // one.
    EXPECT_EQ(settle("(async () => { const u = (await ov.host.checkUpdate()).update; u.apply();"
                     " try { u.apply(); return 'applied twice'; } catch (e) { return e.data.bizCode + ' ' + e.data.detail; } })()"),
              "ok:1003 app update already applied");
    EXPECT_EQ(runs, 1);
}

TEST_F(UpdateApply, AnOrdinaryAppIsRefusedBeforeTheServiceIsAsked) {
    bind(ovapp::OvAppKind::Regular);
    EXPECT_EQ(settle("ov.host.checkUpdate()"), "err:3000:ov.host.checkUpdate is only available in the Control app");
    // The async wrapper turns an exception thrown by the call into a rejection as well. Both
    // functions share one refusal, whose text names checkUpdate.
    EXPECT_EQ(settle("(async () => ov.host.claimCustomUpdate())()"),
              "err:3000:ov.host.checkUpdate is only available in the Control app");
    // SetUp has an offer ready, so a count of zero means that the refusal came before the provider
    // was reached.
    EXPECT_EQ(testing::host_provider().requests(), 0u);
}

}  // namespace
}  // namespace orvane::logic
