// The caption and tab-bar overlays a host window carries, kept in step by
// sync_host_chrome_overlays on a window of the window system.
#include <gtest/gtest.h>

#include <ostrel/winsys/testing/winsys_fixture.h>

#include <orvane/windows/contract_registries.h>

#include "chrome_ui/chrome_overlays.h"
#include "chrome_ui/host_chrome_overlays.h"
#include "host/host_window.h"
#include "orvane/windows/chrome/support.h"
#include "orvane/windows/chrome/window_layout.h"
#include "chrome_ui/overlay_registries.h"
#include "host/surface_registries.h"
#include "own_window_host.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;

// Runs sync_host_chrome_overlays on one window and checks what the caption and tab-bar lookups
// return for it afterwards. The fixture makes an 800 by 600 host at (100, 50) and marks it
// frameless; the tests then change an input such as show state, frame kind, monitor DPI or tab-bar
// model, and sync again before looking. Tab-bar state travels by key: the model is registered
// under this owner key, the window is bound to the same key, and the sync is given it too.
constexpr std::string_view kHcoOwner = "app.overlays:pages/index#1";

class HostChromeOverlays : public ws::testing::WinsysTest {
protected:
    void SetUp() override {
        WinsysTest::SetUp();
        host = make_window(ws::Rect::from_xywh(100, 50, 800, 600));
        set_window_frame_kind(to_handle(host), true);
    }
    // The overlays and the frame records are looked up by the host's handle, so they are cleared
    // before the base fixture ends.
    void TearDown() override {
        destroy_caption_controls(host);
        destroy_tab_bar_overlays(host);
        remove_from_framed_set(to_handle(host));
        set_window_frame_kind(to_handle(host), false);
        remove_from_framed_set(to_handle(host));
        WinsysTest::TearDown();
    }
    // Only replaces the model registered under kHcoOwner; an overlay appears or goes at the next
    // sync. Placement 0 is the bottom edge.
    void use_tab_bar(bool immersive, std::uint8_t placement) {
        chrome::ChromeModel m;
        chrome::ChromeTabBar bar;
        bar.visible = true;
        bar.height = 56;
        bar.overlays_content = immersive;
        bar.placement = placement;
        bar.items = {"Home", "Me"};
        m.tab_bar = bar;
        register_surface_state_object(kHcoOwner, std::make_shared<chrome::ChromeModel>(std::move(m)));
    }
    // No caption gives an empty list, while a dead button gives an empty string, so the other
    // labels keep their positions.
    std::vector<std::string> button_texts() const {
        std::vector<std::string> out;
        const auto c = caption_controls(host);
        if (!c) return out;
        for (const auto b : c->buttons) out.push_back(ws::is_window(b) ? ws::window_text(b) : "");
        return out;
    }

    ws::Hwnd host = ws::Hwnd::Null;
    // The caption controls and tab-bar overlay are the window's records: none reach the next test.
    OwnWindowHost own_windows_;
};

TEST_F(HostChromeOverlays, TheCaptionFollowsTheHostWithoutAnOwnerKey) {
    sync_host_chrome_overlays(host_window_of(host), std::nullopt);
    const auto controls = caption_controls(host);
    ASSERT_TRUE(controls);
    ASSERT_TRUE(ws::is_window(controls->overlay));
    EXPECT_EQ(ws::class_name(controls->overlay), kCaptionOverlayClass);
    EXPECT_EQ(ws::window_rect(controls->overlay), ws::Rect::from_xywh(100, 50, 800, 28));
    EXPECT_EQ(button_texts(), (std::vector<std::string>{"Minimize", "Maximize", "Close"}));
    EXPECT_EQ(ws::parent(controls->buttons[0]), host);
    EXPECT_EQ(ws::user_data(controls->buttons[2]), 3u);
    // Close sits flush with the host's right edge: 100 + 800 - 46 = 854, and 46 wide ends at 900.
    EXPECT_EQ(ws::window_rect(controls->buttons[2]), ws::Rect::from_xywh(100 + 800 - 46, 50, 46, 28));
    EXPECT_FALSE(tab_bar_overlay(host)) << "no owner key: no tab-bar overlay";

    ws::show_window(host, ws::SW_SHOWMAXIMIZED);
    sync_host_chrome_overlays(host_window_of(host), std::nullopt);
    EXPECT_EQ(button_texts()[1], "Restore");
    // A sent message returns after it is handled, so the zoom state can be checked on the next
    // line without waiting.
    ws::send_message(caption_controls(host)->buttons[1], ws::BM_CLICK, 0, 0);
    EXPECT_FALSE(ws::is_zoomed(host)) << "its click restores the window";

    ws::show_window(host, ws::SW_MINIMIZE);
    sync_host_chrome_overlays(host_window_of(host), std::nullopt);
    EXPECT_FALSE(caption_controls(host)) << "a minimised host loses its caption";
    // `controls` still holds the handles of the first sync, so this proves the window itself is
    // gone and not just its record.
    EXPECT_FALSE(ws::is_window(controls->overlay));
    ws::show_window(host, ws::SW_RESTORE);
    sync_host_chrome_overlays(host_window_of(host), std::nullopt);
    EXPECT_TRUE(caption_controls(host)) << "and gets it back when restored";

    set_window_frame_kind(to_handle(host), false);
    sync_host_chrome_overlays(host_window_of(host), std::nullopt);
    EXPECT_FALSE(caption_controls(host)) << "a framed window has none";
}

TEST_F(HostChromeOverlays, At144DpiTheCaptionIs42HighWith69WideButtons) {
    // 144 DPI is a scale of 1.5 over 96: 28 becomes 42 and 46 becomes 69.
    ws::set_monitors({ws::Monitor{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 144, true, "m"}});
    sync_host_chrome_overlays(host_window_of(host), std::nullopt);
    const auto controls = caption_controls(host);
    ASSERT_TRUE(controls);
    EXPECT_EQ(ws::window_rect(controls->overlay).height(), 42);
    EXPECT_EQ(ws::window_rect(controls->buttons[0]).width(), 69);
    ws::set_monitors({});
}

TEST_F(HostChromeOverlays, OnlyAnImmersiveBottomTabBarGetsAnOverlay) {
    register_window_owner_key(to_handle(host), std::string(kHcoOwner));
    struct Case {
        bool immersive;
        std::uint8_t placement;
        bool overlay;
    };
    // The case with an overlay must stay last, because the checks after the loop go on with the
    // overlay it leaves.
    for (const auto& c : {Case{false, 0, false}, Case{true, 1, false}, Case{true, 0, true}}) {
        use_tab_bar(c.immersive, c.placement);
        sync_host_chrome_overlays(host_window_of(host), kHcoOwner);
        const auto entry = tab_bar_overlay(host);
        ASSERT_EQ(entry.has_value(), c.overlay) << c.immersive << " " << int(c.placement);
        if (!entry) continue;
        EXPECT_EQ(ws::class_name(entry->overlay), kTabBarOverlayClass);
        EXPECT_EQ(ws::get_window(entry->overlay, ws::GW_OWNER), host);
        EXPECT_EQ(entry->rect.bottom, 600);
        // The recorded rect is relative to the host, hence the bottom of 600 above; adding the
        // host's origin (100, 50) gives the screen position.
        EXPECT_EQ(ws::window_rect(entry->overlay), entry->rect.offset(100, 50));
    }
    const ws::Hwnd overlay = tab_bar_overlay(host)->overlay;
    sync_host_chrome_overlays(host_window_of(host), kHcoOwner);
    EXPECT_EQ(tab_bar_overlay(host)->overlay, overlay) << "a second run reuses the overlay";
    // The key and the immersive model stay registered, so hiding the host is alone the reason the
    // overlay goes.
    ws::show_window(host, ws::SW_HIDE);
    sync_host_chrome_overlays(host_window_of(host), kHcoOwner);
    EXPECT_FALSE(tab_bar_overlay(host));
    EXPECT_FALSE(ws::is_window(overlay));
    // TearDown does not remove this key, so the test does it.
    remove_host_window_key(kHcoOwner);
}

}  // namespace
}  // namespace orvane::windows
