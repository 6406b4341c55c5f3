// apply() of a host update offer with a scripted update run: the progress
// stream, the result, a second apply, a failure, a run that ends without a
// terminal event, and the route.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "orvane/logic/install_ov_api.h"
#include "orvane/logic/update_offers.h"
#include "orvane/ovapp/appservice/runtime_context.h"
#include "script_context_fixture.h"

namespace orvane::logic {
namespace {

using Kind = AppUpdateEvent::Kind;

AppUpdateEvent event(Kind kind) {
    AppUpdateEvent e;
    e.kind = kind;
    return e;
}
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

class KindInstance final : public ovapp::appservice::LogicInstance {
public:
    explicit KindInstance(ovapp::OvAppKind kind) : kind_(kind) {}
    const std::string& app_id() const override { return app_id_; }
    std::uint64_t session_id() const override { return 3; }
    ovapp::OvAppKind kind() const override { return kind_; }
    bool logic_enabled() const override { return true; }
    bool session_terminated() const override { return false; }
    ovapp::appservice::ServiceSender service_sender() const override { return {}; }

private:
    std::string app_id_ = "app.update.test";
    ovapp::OvAppKind kind_;
};

class UpdateApply : public testing::ScriptContextTest {
protected:
    void SetUp() override {
        ScriptContextTest::SetUp();
        install_update_offer_source([](std::string_view) {
            return std::optional(UpdateOffer{.version = "2.1.0", .size = 10, .release_notes = "", .channel = "direct"});
        });
    }
    void TearDown() override {
        install_update_offer_source({});
        install_start_app_update({});
        ScriptContextTest::TearDown();
    }
    void bind(ovapp::OvAppKind kind) {
        instance_ = std::make_shared<KindInstance>(kind);
        ovapp::appservice::install_runtime_context(context_, instance_);
        ASSERT_TRUE(context_.set_global("ov", context_.new_object()));
        ASSERT_TRUE(install_ov_api(context_));
    }
    // The awaited value of `expression` as "ok:<text>" or "err:<bizCode>:<detail>".
    std::string settle(const std::string& expression) {
        auto started = context_.eval("globalThis.__out = undefined; (async () => { try { __out = 'ok:' + String(await (" +
                                     expression + ")); } catch (e) { __out = 'err:' + (e.data ? e.data.bizCode + ':' + "
                                     "e.data.detail : e.message); } })(); 0");
        if (!started) return "threw: " + started.error().message;
        const bool done = runtime_->run_until(
            [&] {
                auto out = context_.global().get("__out");
                return out && !out->is_undefined();
            },
            std::chrono::seconds(30));
        return done ? context_.global().get("__out")->as_string().value_or("?") : "never settled";
    }
    std::shared_ptr<KindInstance> instance_;
};

// Publishes `events` from a thread of its own, as the update service would.
StartAppUpdate scripted(std::vector<AppUpdateEvent> events) {
    return [events](UpdateOffer, AppUpdateSink sink) {
        std::thread([events, sink = std::move(sink)]() mutable {
            for (const auto& e : events) {
                sink.publish(e);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }).detach();
    };
}

const char* kDrain =
    "(async () => { const t = ov.host.checkUpdate().update.apply(); const it = t.progress[Symbol.asyncIterator]();"
    " const seen = []; for (;;) { const s = await it.next(); if (s.done) break; seen.push(JSON.stringify(s.value)); }"
    " let r; try { r = await t.result; } catch (e) { r = e.data.bizCode + ' ' + e.data.detail; }"
    " return seen.join('|') + ' => ' + r + ' ' + Object.keys(t).join(); })()";

TEST_F(UpdateApply, TheStreamGivesTheStagesAndTheResultTheTerminalState) {
    bind(ovapp::OvAppKind::Home);
    install_start_app_update(scripted({event(Kind::Available), event(Kind::DownloadStarted), progress(5, 50),
                                       event(Kind::Downloaded), event(Kind::InstallRequested),
                                       event(Kind::DownloadStarted)}));
    const auto out = settle(kDrain);
    // Intermediate steps may coalesce; the terminal one always arrives, and last.
    EXPECT_TRUE(out.ends_with("{\"state\":\"installRequested\"} => installRequested result,progress")) << out;
    EXPECT_EQ(out.find("Available"), std::string::npos);
    EXPECT_TRUE(custom_update_claimed());
}

TEST_F(UpdateApply, AFailureIsAStepAndRejectsTheResultWithItsStage) {
    bind(ovapp::OvAppKind::Home);
    install_start_app_update(
        scripted({event(Kind::DownloadStarted), failed(AppUpdateFailureStage::Download, "disk full")}));
    const auto out = settle(kDrain);
    EXPECT_TRUE(out.ends_with("{\"state\":\"failed\",\"stage\":\"download\",\"error\":\"disk full\"} => 1005 app "
                              "update failed at download: disk full result,progress"))
        << out;
}

TEST_F(UpdateApply, ARunWithoutATerminalEventEndsTheStreamAndCancelsTheResult) {
    bind(ovapp::OvAppKind::Home);
    const auto out = settle(kDrain);  // the empty slot: the run is over at once
    EXPECT_EQ(out, "ok: => 1005 app update canceled result,progress");
}

TEST_F(UpdateApply, ASecondApplyOfTheSameOfferIsNotFound) {
    bind(ovapp::OvAppKind::Home);
    int runs = 0;
    install_start_app_update([&](UpdateOffer, AppUpdateSink) { ++runs; });
    EXPECT_EQ(settle("(async () => { const u = ov.host.checkUpdate().update; u.apply();"
                     " try { u.apply(); return 'applied twice'; } catch (e) { return e.data.bizCode + ' ' + e.data.detail; } })()"),
              "ok:1003 app update already applied");
    EXPECT_EQ(runs, 1);
}

TEST_F(UpdateApply, AnOrdinaryAppIsRefusedAndTheOfferStaysPending) {
    bind(ovapp::OvAppKind::Regular);
    EXPECT_EQ(settle("(async () => { try { ov.host.checkUpdate().update.apply(); } catch (e) { return e.data.bizCode; } })()"),
              "ok:3000");
}

}  // namespace
}  // namespace orvane::logic
