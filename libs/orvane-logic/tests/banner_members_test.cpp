// The banner members in a running guest mini-app: their checks in order, the
// key a guest's banner is shown under, the outcome as the script sees it, and
// the come-forward grant that only a picked action leaves.
#include <atomic>
#include <cmath>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <ostrel/testing/eventually.h>

#include "app/banner_members.h"
#include "app/notification_key.h"
#include "app_script_fixture.h"
#include "orvane/platform/banner_grants.h"
#include "orvane/service/navigation.h"
#include "ostrel/testing/eventually.h"

namespace orvane::logic {
namespace {

namespace pf = orvane::platform;

TEST(NotificationKey, TheControlAppKeepsItsIdAGuestGetsAHashedKey) {
    ovapp::bridge::AppCaller control;
    control.app_id = std::make_shared<const std::string>("app.home");
    control.role = ovapp::bridge::AppSessionRole::ControlApp;
    ovapp::bridge::AppCaller guest = control;
    guest.app_id = std::make_shared<const std::string>("demo");
    guest.role = ovapp::bridge::AppSessionRole::Ordinary;
    EXPECT_EQ(notification_owner(control), std::nullopt);
    EXPECT_EQ(notification_owner(guest), "demo");
    EXPECT_EQ(notification_key(std::nullopt, "x"), "x");
    EXPECT_EQ(notification_key("demo", "x"), "ovapp-5298f7d2bdcc4909c05748fc62514b8b6a622dc5");
    EXPECT_NE(notification_key("demo", "x"), notification_key("other", "x"));
}

TEST(BannerBackground, Forms) {
    struct Case {
        const char* text;
        std::optional<pf::BannerBackground> expected;
    };
    using K = pf::BannerBackground::Kind;
    const Case cases[] = {
        {"", pf::BannerBackground{}},
        {" \u3000system\t", pf::BannerBackground{}},
        {"light", pf::BannerBackground{K::Light}},
        {"dark", pf::BannerBackground{K::Dark}},
        {"Dark", std::nullopt},
        {"#f0A", pf::BannerBackground{K::Custom, 0xFF, 0x00, 0xAA, 255}},
        {"#102030", pf::BannerBackground{K::Custom, 0x10, 0x20, 0x30, 255}},
        {"#10203080", pf::BannerBackground{K::Custom, 0x10, 0x20, 0x30, 0x80}},
        {"#1020", std::nullopt},
        {"#12345g", std::nullopt},
        {"red", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = parse_banner_background(c.text);
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.text;
        if (!got) continue;
        EXPECT_EQ(got->kind, c.expected->kind) << c.text;
        EXPECT_EQ((std::array{got->red, got->green, got->blue, got->alpha}),
                  (std::array{c.expected->red, c.expected->green, c.expected->blue, c.expected->alpha}))
            << c.text;
    }
}

class BannerMembers : public testing::AppScriptTest {
protected:
    BannerMembers() : AppScriptTest("demo") {}
    void SetUp() override {
        AppScriptTest::SetUp();
        if (HasFatalFailure()) return;
        start_script();
    }
    // Waits for the banner under `key` to be the visible one, then ends it with `event`.
    std::thread finish_when_visible(std::string key, pf::BannerEvent event) {
        return std::thread([key = std::move(key), event = std::move(event), this] {
            seen = ostrel::testing::eventually([&] { return pf::banner_queue().snapshot().visible == key; },
                                               ostrel::testing::kWaitLimit);
            pf::banner_queue().finish(key, event);
        });
    }
    std::atomic<bool> seen{false};
};

TEST_F(BannerMembers, ChecksRefuseInOrderBeforeAnythingIsShown) {
    std::string emoji;
    for (int i = 0; i < 65; ++i) emoji += "\U0001F600";
    const std::pair<std::string, std::string> cases[] = {
        {"ov.host.banner.show()", "err:TypeError:E_TYPE:Not JS Object"},
        {"ov.host.banner.show(5)", "err:TypeError:E_TYPE:Not JS Object"},
        {"ov.host.banner.show({})", "err:Error:1002:ov.host.banner.show title is required"},
        {"ov.host.banner.show({title: ''})", "err:Error:1002:ov.host.banner.show title is required"},
        {"ov.host.banner.show({title: 't', id: ''})", "err:Error:1002:ov.host.banner.show id must be 1\u201364 characters"},
        {"ov.host.banner.show({title: 't', id: '" + emoji + "'})",
         "err:Error:1002:ov.host.banner.show id must be 1\u201364 characters"},
        {"ov.host.banner.show({title: '', id: ''})", "err:Error:1002:ov.host.banner.show title is required"},
        {"ov.host.banner.show({title: 't', actions: [{id: 'a', label: 'A'}, {id: 'b', label: 'B'}, {id: 'c', label: 'C'}]})",
         "err:Error:1002:ov.host.banner.show accepts at most two actions"},
        {"ov.host.banner.show({title: 't', actions: [{label: 'A'}]})", "err:Error:1002:banner action id is required"},
        {"ov.host.banner.show({title: 't', actions: [{id: 'a', label: ''}]})",
         "err:Error:1002:banner action label is required"},
        {"ov.host.banner.show({title: 't', actions: [{id: 'a', label: 'A', style: 'Primary'}]})",
         "err:Error:1002:banner action style must be default, primary, or destructive (got Primary)"},
        {"ov.host.banner.show({title: 't', timeoutMs: -1})", "err:Error:1002:ov.host.banner.show timeoutMs must be >= 0"},
        {"ov.host.banner.show({title: 't', timeoutMs: NaN})", "err:Error:1002:ov.host.banner.show timeoutMs must be >= 0"},
        {"ov.host.banner.show({title: 't', background: 'blue'})",
         "err:Error:1002:banner background must be system, light, dark, or #RGB/#RRGGBB/#RRGGBBAA"},
        {"ov.host.banner.dismiss('')", "err:Error:1002:ov.host.banner.dismiss id must not be empty"},
    };
    for (const auto& [call, expected] : cases) EXPECT_EQ(settle(call), expected) << call;
    EXPECT_TRUE(settle("ov.host.banner.show({title: 't', timeoutMs: '5'}).catch(e => e.code + ' ' + e.message)")
                    .starts_with("ok:E_INVALID_ARG Failed to convert field 'timeout_ms': "))
        << "the field is named as the request names it";
    EXPECT_TRUE(settle("ov.host.banner.show({title: 't', actions: [5]}).catch(e => e.message)")
                    .starts_with("ok:Failed to convert field 'actions': "));
    EXPECT_EQ(pf::banner_queue().snapshot(), pf::BannerQueue::Snapshot{});
}

TEST_F(BannerMembers, AnActionOnAGuestsBannerAnswersItAndGrantsOneComingForward) {
    const auto session = app_->session_id();
    (void)pf::take_banner_action_grant("demo", session);  // nothing left from elsewhere
    auto click = finish_when_visible(notification_key("demo", "news"), pf::BannerEvent::action(notification_key("demo", "news"), "open"));
    EXPECT_EQ(settle("ov.host.banner.show({id: 'news', title: 'News', actions: [{id: 'open', label: 'Open', style: "
                     "'primary'}]}).then(r => JSON.stringify(r))"),
              R"(ok:{"id":"news","status":"ok","action":"open"})");
    click.join();
    EXPECT_TRUE(seen) << "shown under the guest's key";
    // The grant lets the guest come forward once; the host is not up here, so the
    // activation is queued with a waiter that only counts.
    int waiting = 0;
    service::set_activation_waiter_starter([&](std::uint64_t) { return ++waiting, true; });
    EXPECT_EQ(settle("ov.surface.bringToFront().then(() => 'forward')"), "ok:forward");
    EXPECT_EQ(waiting, 1);
    EXPECT_EQ(settle("ov.surface.bringToFront()"),
              "err:Error:3000:ov.surface.bringToFront: a guest ovapp may come forward only right after the person "
              "picks an action on its ov.host.banner")
        << "used up";
    service::set_activation_waiter_starter(nullptr);
    EXPECT_FALSE(pf::take_banner_action_grant("demo", session));
}

TEST_F(BannerMembers, ADismissedBannerAnswersCanceledAndGrantsNothing) {
    const auto session = app_->session_id();
    (void)pf::take_banner_action_grant("demo", session);
    // The dismiss, issued right after the show, finds the banner the show put up.
    EXPECT_EQ(settle("(async () => { const shown = ov.host.banner.show({id: 'n', title: 'News', actions: [{id: 'open', "
                     "label: 'Open'}]}); await ov.host.banner.dismiss('n'); return JSON.stringify(await shown); })()"),
              R"(ok:{"id":"n","status":"canceled","reason":"dismissed"})");
    EXPECT_FALSE(pf::take_banner_action_grant("demo", session));
    // A generated id is a version-4 UUID, reported back as given.
    auto ended = std::thread([] {
        (void)ostrel::testing::eventually([] { return pf::banner_queue().snapshot().visible.has_value(); },
                                          ostrel::testing::kWaitLimit);
        const auto visible = pf::banner_queue().snapshot().visible;
        if (visible) pf::banner_queue().finish(*visible, pf::BannerEvent::timeout(*visible));
    });
    const auto generated = settle("ov.host.banner.show({title: 'News'}).then(r => r.status + ' ' + r.reason + ' ' + r.id)");
    ended.join();
    EXPECT_TRUE(generated.starts_with("ok:canceled timeout ")) << generated;
    EXPECT_EQ(generated.size(), std::string("ok:canceled timeout ").size() + 36) << generated;
}

}  // namespace
}  // namespace orvane::logic
