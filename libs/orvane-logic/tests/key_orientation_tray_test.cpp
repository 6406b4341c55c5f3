// ov.onKeyDown / onKeyUp / onDeviceOrientationChange and ov.tray.setTitle /
// setIcon from scripts of a running app.
#include <string>

#include <gtest/gtest.h>

#include "app/listener_unsubscribe.h"
#include "app_script_fixture.h"
#include "device/key_orientation_events.h"
#include "orvane/logic/install_ov_api.h"
#include "orvane/ovapp/appservice/event_bus.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/page_instance.h"
#include "script_context_fixture.h"

namespace orvane::logic::device {
namespace {

class KeyAndOrientation : public testing::AppScriptTest {
protected:
    KeyAndOrientation() : AppScriptTest("app.keys") {}
    void SetUp() override {
        AppScriptTest::SetUp();
        if (HasFatalFailure()) return;
        start_script();
    }
    std::size_t count(KeyListenerKind kind) {
        return keyboard_listener_count(app_->app_id(), app_->session_id(), kind);
    }
    std::string run(const std::string& source) {
        auto out = context_.eval(source);
        if (!out) return "threw: " + out.error().message;
        auto text = out->to_string();
        return text ? *text : "?";
    }
    void set_orientation(std::uint8_t kind, std::uint16_t rotation) {
        auto state = app_->lock_instance_state();
        state->orientation.kind = kind;
        state->orientation.rotation = rotation;
    }
};

TEST_F(KeyAndOrientation, KeyCountsFollowWhatTheEventBusHolds) {
    ASSERT_EQ(run("globalThis.offA = ov.onKeyDown(() => {}); globalThis.offB = ov.onKeyDown(() => {}); "
                  "globalThis.offU = ov.onKeyUp(() => {}); typeof offA"),
              "function");
    EXPECT_EQ(count(KeyListenerKind::KeyDown), 2u);
    EXPECT_EQ(count(KeyListenerKind::KeyUp), 1u);
    // Twice: the second call changes nothing.
    EXPECT_EQ(run("String(offA()) + String(offA())"), "undefinedundefined");
    EXPECT_EQ(count(KeyListenerKind::KeyDown), 1u);
    EXPECT_EQ(ovapp::appservice::event_bus_unsubscribe(context_, "KeyDown", 0), 1u);
    run("offB(); offU()");
    EXPECT_EQ(count(KeyListenerKind::KeyDown), 0u);
    EXPECT_EQ(count(KeyListenerKind::KeyUp), 0u);
    EXPECT_TRUE(run("try { ov.onKeyUp(5) } catch (e) { e.name }").starts_with("TypeError"));
}

TEST_F(KeyAndOrientation, TheSessionsKeyCountsGoWithItsLogicContext) {
    ASSERT_EQ(run("globalThis.offA = ov.onKeyDown(() => {}); ov.onKeyUp(() => {}); typeof offA"), "function");
    ASSERT_EQ(count(KeyListenerKind::KeyDown), 1u);
    context_.release();
    EXPECT_EQ(count(KeyListenerKind::KeyDown), 0u);
    EXPECT_EQ(count(KeyListenerKind::KeyUp), 0u);
}

TEST_F(KeyAndOrientation, OrientationIsReportedAtOnceAndAutoIsRefused) {
    const std::string subscribe =
        "globalThis.seen = []; globalThis.off = ov.onDeviceOrientationChange((e) => { seen.push(e.value); throw 1; }); "
        "seen.join(',')";
    EXPECT_EQ(run(subscribe), "portrait") << "never set";
    run("off()");
    set_orientation(1, 180);
    EXPECT_EQ(run(subscribe), "landscape") << "reverse-landscape";
    run("off()");
    set_orientation(0, 180);
    EXPECT_EQ(run(subscribe), "portrait") << "reverse-portrait";
    run("off()");
    set_orientation(2, 180);
    EXPECT_EQ(run("globalThis.seen = []; try { ov.onDeviceOrientationChange((e) => seen.push(e)) } "
                  "catch (e) { e.data.bizCode + ' ' + e.data.detail + ' ' + seen.length }"),
              "1002 Current orientation unavailable 0");
    EXPECT_EQ(ovapp::appservice::event_bus_unsubscribe(context_, "DeviceOrientationChange", 0), 0u);
}

TEST_F(KeyAndOrientation, TheCurrentPagesOwnOrientationComesFirst) {
    auto page = ovapp::build_page(app_, "pages/detail");
    ASSERT_TRUE(page);
    {
        auto session = app_->lock_page_session();
        session->page_table[page->instance_id] = page;
        session->page_stack.push_back(page->instance_id);
    }
    const auto set_page = [&](std::optional<ovapp::PageOrientation> orientation) {
        std::lock_guard lock(page->state_mutex);
        page->state.view_state.orientation = orientation;
    };
    const std::string subscribe =
        "globalThis.seen = []; try { ov.onDeviceOrientationChange((e) => seen.push(e.value))(); seen.join(',') } "
        "catch (e) { e.data.detail + ' ' + seen.length }";
    // The app says reverse-portrait; the page's configuration says otherwise.
    set_orientation(0, 180);
    set_page(ovapp::PageOrientation::Landscape);
    EXPECT_EQ(run(subscribe), "landscape");
    set_page(ovapp::PageOrientation::Auto);
    EXPECT_EQ(run(subscribe), "Current orientation unavailable 0");
    set_page(std::nullopt);
    EXPECT_EQ(run(subscribe), "portrait");
    set_orientation(2, 0);
    set_page(ovapp::PageOrientation::Portrait);
    EXPECT_EQ(run(subscribe), "portrait");
}

TEST(OrientationEventValue, NamesFoldOntoTheirBase) {
    EXPECT_EQ(orientation_event_value(0, 0), "portrait");
    EXPECT_EQ(orientation_event_value(0, 180), "portrait");
    EXPECT_EQ(orientation_event_value(1, 180), "landscape");
    EXPECT_EQ(orientation_event_value(3, 0), "portrait");
    EXPECT_EQ(orientation_event_value(2, 180), std::nullopt);
}

class KindInstance final : public ovapp::appservice::LogicInstance {
public:
    explicit KindInstance(ovapp::OvAppKind kind) : kind_(kind) {}
    const std::string& app_id() const override { return app_id_; }
    std::uint64_t session_id() const override { return 7; }
    ovapp::OvAppKind kind() const override { return kind_; }
    bool logic_enabled() const override { return true; }
    bool session_terminated() const override { return false; }
    ovapp::appservice::ServiceSender service_sender() const override { return {}; }

private:
    std::string app_id_ = "app.tray.test";
    ovapp::OvAppKind kind_;
};

class TrayMembers : public testing::ScriptContextTest {
protected:
    void bind(ovapp::OvAppKind kind) {
        instance_ = std::make_shared<KindInstance>(kind);
        ovapp::appservice::install_runtime_context(context_, instance_);
        ASSERT_TRUE(context_.set_global("ov", context_.new_object()));
        ASSERT_TRUE(install_ov_api(context_));
    }
    std::shared_ptr<KindInstance> instance_;
};

TEST_F(TrayMembers, OnlyTheControlAppMayCallThemAndNothingChanges) {
    bind(ovapp::OvAppKind::Regular);
    for (const std::string call :
         {"ov.tray.setTitle('x')", "ov.tray.setTitle()", "ov.tray.setIcon(Symbol())", "ov.tray.show()", "ov.tray.hide()"}) {
        const auto name = call.substr(0, call.find('('));
        EXPECT_EQ(text_of("try { " + call + "; 'ok' } catch (e) { e.data.bizCode + ' ' + e.data.detail }"),
                  "3000 " + name + " is only available in the Control app")
            << call;
    }
}

TEST_F(TrayMembers, TheControlAppPassesAfterConversion) {
    bind(ovapp::OvAppKind::Home);
    EXPECT_EQ(text_of("String(ov.tray.setTitle('Ostrel')) + String(ov.tray.setTitle()) + String(ov.tray.setIcon('a.png'))"),
              "undefinedundefinedundefined");
    EXPECT_EQ(text_of("[ov.tray.show(), ov.tray.hide()].map(String).join()"), "undefined,undefined");
    EXPECT_TRUE(text_of("try { ov.tray.setIcon(Symbol()); 'ok' } catch (e) { e.name }").starts_with("TypeError"));
}

}  // namespace
}  // namespace orvane::logic::device
