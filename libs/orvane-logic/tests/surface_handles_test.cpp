// Surface handles of mini-apps: visibility state and events, and the show,
// hide and close flows against running mini-apps in one window.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "app_script_fixture.h"
#include "orvane/logic/script_classes.h"
#include "orvane/logic/surface_close.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/session/app_gateway.h"
#include "orvane/ovapp/session/app_surfaces.h"
#include "orvane/ovapp/session/instance_close.h"
#include "orvane/ovapp/session/surface_graph.h"
#include "orvane/ovapp/session/surface_state.h"
#include "surface/surface_handles.h"

namespace orvane::logic::surface {
namespace {

// Runs a caller app and a target app together and drives the target's script handle from two
// sides: through the C++ functions that set visibility or mark a close, and through the script
// methods show, hide and close. handle() stores the handle as a script global and subscribes
// loggers to it; events() returns what they logged and empties the log, so a check covers what
// happened since the previous one. The surface graph is reached through the caller app and is
// touched here under its graph_mutex. Until present_target() runs, the target counts as a main
// surface, which hide refuses.
constexpr const char* kTarget = "app.handle.target";

class SurfaceHandles : public testing::AppScriptTest {
protected:
    SurfaceHandles() : AppScriptTest("app.handle.caller") {}
    void SetUp() override {
        AppScriptTest::SetUp();
        app_->set_session_state(ovapp::SessionState::Opened);
        target_ = start_app(kTarget);
        // Fatal, because the next line dereferences target_; an EXPECT would go on into a null
        // pointer.
        ASSERT_TRUE(target_);
        target_->set_session_state(ovapp::SessionState::Opened);
        start_script();
        // Again after the fixture's reset of the window's slots.
        register_surface_handle_operations();
        // Every event of the handle, in order, as "<event>:<payload>".
        ASSERT_TRUE(context_.eval("globalThis.events = [];"));
    }
    void TearDown() override {
        target_.reset();
        AppScriptTest::TearDown();
    }

    // A handle of the target, stored as the global `name`, logging its events.
    std::shared_ptr<JSSurface> handle(const char* name = "h", bool visible = false) {
        // visible seeds the handle's own flag and presents nothing in the window. A test that
        // starts with a hide passes true, since hiding a handle that is already hidden logs no
        // event.
        auto made = make_app_surface_handle(context_, app_, *target_, visible);
        EXPECT_TRUE(made) << (made ? "" : made.error().message);
        if (!made) return nullptr;
        EXPECT_TRUE(context_.set_global(name, *made));
        const std::string n = name;
        // For the name h the loop subscribes h.onShow, h.onHide and h.onClose, and a close by the
        // user is logged as h.close:{"reason":"user"}. The global has to be set before this runs,
        // because the source refers to the handle by name.
        EXPECT_TRUE(context_.eval("for (const [m, e] of [['onShow', 'show'], ['onHide', 'hide'], ['onClose', 'close']])"
                                  " " + n + "[m]((p) => events.push('" + n + ".' + e + ':' + JSON.stringify(p)));"));
        return context_.unwrap<JSSurface>(*made);
    }
    // String(value of `source`), or "threw: <message>".
    std::string text_of(const std::string& source) {
        auto value = context_.eval(source);
        if (!value) return "threw: " + value.error().message;
        return value->to_string().value_or("?");
    }
    // splice(0) takes the entries out while reading them, so a second call right after the first
    // gives [].
    std::string events() { return text_of("JSON.stringify(events.splice(0))"); }

    // The target presented as an aside of the caller's window.
    void present_target() {
        ovapp::place_ovapp_aside(*app_, kTarget, "right");
        auto state = target_->lock_instance_state();
        state->role_lock = ovapp::SurfaceRole::Aside;
        state->surface_presented = true;
        state->options.surface_id = kTarget;
    }
    // Empty when the graph has no node of that id, so a missing surface is not mistaken for a
    // hidden one. The lock covers the read of hidden too, because node points into the graph.
    std::optional<bool> shown_in_window(std::string_view id) {
        const auto state = ovapp::primary_surface_state(*app_);
        std::lock_guard lock(state->graph_mutex);
        const auto* node = ovapp::find_surface_node(state->graph, id);
        if (!node) return std::nullopt;
        return !node->hidden;
    }

    std::shared_ptr<ovapp::OvApp> target_;
};

TEST_F(SurfaceHandles, VisibilityChangesEmitOnceAndFollowThePairedHandle) {
    auto first = handle("h");
    auto second = handle("p");
    ASSERT_TRUE(first && second);
    // The link goes one way, from h to p: changes are made through h and passed on, with h's event
    // first.
    first->paired = *context_.global().get("p");
    auto watcher = watch_surface_visibility(kTarget, false);
    const auto h = *context_.global().get("h");

    ASSERT_TRUE(set_handle_visibility(context_, h, *first, false, "shell"));
    EXPECT_EQ(events(), "[]");
    ASSERT_TRUE(set_handle_visibility(context_, h, *first, true, "shell"));
    EXPECT_EQ(events(), R"(["h.show:{\"source\":\"shell\"}","p.show:{\"source\":\"shell\"}"])");
    EXPECT_EQ(text_of("[h.visible, p.visible].join()"), "true,true");
    // The watcher already holds the value: the host's own report of it is not passed on.
    report_surface_visibility(kTarget, true);
    report_surface_visibility(kTarget, false);
    EXPECT_EQ(watcher->receive(), false);

    // A paired handle that already agrees gets no event.
    ASSERT_TRUE(set_handle_visibility(context_, h, *first, false, "opener"));
    // p is set to shown directly, so the show that follows changes h alone: p.hide is logged, but
    // no second p.show.
    second->visible = true;
    ASSERT_TRUE(set_handle_visibility(context_, h, *first, true, "opener"));
    EXPECT_EQ(events(), R"(["h.hide:{\"source\":\"opener\"}","p.hide:{\"source\":\"opener\"}",)"
                        R"("h.show:{\"source\":\"opener\"}"])");

    ASSERT_TRUE(mark_handle_closed(context_, h, *first, "user"));
    // After the close a visibility change still returns success but logs nothing and leaves
    // visible false. p logs no close, so a close is not passed on to the paired handle.
    ASSERT_TRUE(set_handle_visibility(context_, h, *first, true, "shell"));
    EXPECT_EQ(events(), R"(["h.close:{\"reason\":\"user\"}"])");
    EXPECT_EQ(text_of("[h.alive, h.visible].join()"), "false,false");
    (void)notify_surface_closed(kTarget, "user");
}

TEST_F(SurfaceHandles, AnUnsubscribeFunctionRemovesOnlyItsListener) {
    auto record = handle();
    ASSERT_TRUE(record);
    // The second off() finds nothing to remove and must leave the other listener in place. The
    // show before the hide is needed because the handle starts hidden.
    ASSERT_TRUE(context_.eval("globalThis.seen = []; const off = h.onHide(() => seen.push('a'));"
                              " h.onHide(() => seen.push('b')); off(); off();"));
    ASSERT_TRUE(set_handle_visibility(context_, *context_.global().get("h"), *record, true, "shell"));
    ASSERT_TRUE(set_handle_visibility(context_, *context_.global().get("h"), *record, false, "shell"));
    EXPECT_EQ(text_of("seen.join()"), "b");
    EXPECT_EQ(text_of("try { h.onShow(1); 'no error' } catch (e) { e.name }"), "TypeError");
}

TEST_F(SurfaceHandles, MainSurfacesCanBeNeitherHiddenNorClosedAsTheStableRoot) {
    ASSERT_TRUE(handle());
    EXPECT_EQ(settle("h.hide()"),
              "err:Error:E_SURFACE_ROLE_LOCKED:a main surface cannot be hidden; select another main or close it");
    {
        // The block releases graph_mutex before h.close() runs, which consults root_main in this
        // same graph.
        const auto state = ovapp::primary_surface_state(*app_);
        std::lock_guard lock(state->graph_mutex);
        state->graph.root_main = kTarget;
    }
    EXPECT_EQ(settle("h.close()"), "err:Error:E_SURFACE_ROLE_LOCKED:the stable root main surface cannot be closed");
    EXPECT_EQ(target_->session_state(), ovapp::SessionState::Opened);
    EXPECT_EQ(text_of("h.alive"), "true");
    EXPECT_EQ(events(), "[]");
}

TEST_F(SurfaceHandles, CloseEndsTheTargetOnceAndTellsItsWaiters) {
    ASSERT_TRUE(handle());
    auto waiter = wait_for_surface_close(kTarget);
    EXPECT_EQ(settle("h.close()"), "ok:undefined");
    EXPECT_NE(target_->session_state(), ovapp::SessionState::Opened);
    // A wait of zero seconds: the waiter has its reason by the time the close promise settles.
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(waiter.get(), "programmatic");
    EXPECT_EQ(settle("h.close()"), "ok:undefined");
    EXPECT_EQ(events(), R"(["h.close:{\"reason\":\"programmatic\"}"])");
    EXPECT_EQ(settle("h.show()"), "err:Error:E_SURFACE_CLOSED:surface handle is closed");
    EXPECT_EQ(text_of("[h.alive, h.visible].join()"), "false,false");
}

TEST_F(SurfaceHandles, ATargetThatIsGoneClosesTheHandleWithAppClosed) {
    ASSERT_TRUE(handle("h"));
    // Two handles, because the first call on a dead target already ends its handle: h learns of it
    // through show, which fails, and k through close, which succeeds with the reason app_closed
    // instead of programmatic.
    ASSERT_TRUE(handle("k"));
    ASSERT_TRUE(ovapp::close_ovapp(kTarget));
    EXPECT_EQ(settle("h.show()"), "err:Error:E_SURFACE_CLOSED:surface handle is closed");
    EXPECT_EQ(settle("h.hide()"), "err:Error:E_SURFACE_CLOSED:surface handle is closed");
    EXPECT_EQ(settle("k.close()"), "ok:undefined");
    EXPECT_EQ(events(), R"(["h.close:{\"reason\":\"app_closed\"}","k.close:{\"reason\":\"app_closed\"}"])");
}

TEST_F(SurfaceHandles, APresentedTargetIsHiddenAndShownInTheWindow) {
    ASSERT_TRUE(handle("h", true));
    present_target();
    ASSERT_EQ(shown_in_window(kTarget), true);
    EXPECT_EQ(settle("h.hide()"), "ok:undefined");
    EXPECT_EQ(shown_in_window(kTarget), false);
    EXPECT_EQ(settle("h.show()"), "ok:undefined");
    EXPECT_EQ(shown_in_window(kTarget), true);
    EXPECT_EQ(events(), R"(["h.hide:{\"source\":\"opener\"}","h.show:{\"source\":\"opener\"}"])");
    EXPECT_EQ(text_of("h.visible"), "true");

    // Closing a presented target hides its surface and ends the app.
    EXPECT_EQ(settle("h.close()"), "ok:undefined");
    EXPECT_NE(target_->session_state(), ovapp::SessionState::Opened);
    EXPECT_EQ(events(), R"(["h.close:{\"reason\":\"programmatic\"}"])");
}

TEST_F(SurfaceHandles, ClosesDecidedInTheWindowReachWaitersWithTheirReason) {
    present_target();
    // The wait is tied to the surface id and needs no handle. The reason arrives trimmed: "
    // reclaimed " is heard as "reclaimed".
    auto waiter = wait_for_surface_close(kTarget);
    const auto state = ovapp::primary_surface_state(*app_);
    (void)ovapp::close_app_main_surface(*state, kTarget, " reclaimed ");
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(waiter.get(), "reclaimed");
}

}  // namespace
}  // namespace orvane::logic::surface
