// The update callout and card on a real X server (our own Xvfb): they appear
// where the host window puts them, drawn in their colours, and a click by
// XTest opens the card from the callout and "Later" brings the callout back.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <ostrel/winsys/testing/winsys_fixture.h>
#include <ostrel/winsys/testing/x_client.h>
#include <ostrel/winsys/testing/xvfb.h>
#include <ostrel/winsys/x11/presenter.h>

#include "orvane/platform/platform_services.h"
#include "presented_display.h"
#include "orvane/platform/update_card.h"
#include "update_card_window.h"

namespace orvane::platform {
namespace {

namespace ws = ostrel::winsys;
using std::chrono::milliseconds;

// Takes the update prompt through one round trip: callout, click, card, click, callout. The
// prompt's windows change on their own threads, so each step polls through this helper instead of
// assuming a result at once. on_display turns a window class into an X window that can be measured
// and clicked, and TearDown ends the prompt before the presenter goes.
bool eventually(const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        // Tested only after `done` failed, so the condition is tried at least once and again after
        // the last sleep.
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(milliseconds(5));
    }
    return true;
}

// Null serves both ways: tests wait for it to go away and for it to come back.
ws::Hwnd shown(std::string_view cls) {
    for (const ws::Hwnd h : ws::top_level_windows())
        if (ws::class_name(h) == cls && ws::is_window(h) && ws::is_window_visible(h)) return h;
    return ws::Hwnd::Null;
}

class UpdateCardX11 : public testing::PresentedDisplayTest {
protected:
    // The prompt's state of this test alone; its end finds the card threads gone.
    PlatformServices platform;
    void TearDown() override {
        close_update_callout();
        // A test that stopped early may leave its card open. Posting does not wait for the card;
        // the thread count below does.
        for (const ws::Hwnd h : ws::top_level_windows())
            if (ws::class_name(h) == "OvUpdateCardClass") ws::post_message(h, ws::WM_APP + 3, 0, 0);
        EXPECT_TRUE(eventually([] { return update_card::update_prompt_threads() == 0; }));
        PresentedDisplayTest::TearDown();
    }
    // The X window of a visible window once the display shows it.
    std::uint32_t on_display(ws::testing::XClient& client, std::string_view cls) {
        std::uint32_t x = 0;
        (void)eventually([&] {
            presenter->flush();
            const ws::Hwnd h = shown(cls);
            x = h == ws::Hwnd::Null ? 0 : presenter->x_window(h);
            // An X window can exist before it is mapped, and only a viewable one has pixels to
            // read or takes clicks.
            return x != 0 && client.viewable(x);
        });
        return x;
    }
};

TEST_F(UpdateCardX11, TheCalloutOpensTheCardAndLaterBringsTheCalloutBack) {
    // These are edges: 1000 by 700 pixels, centred on (600, 400).
    make_window({100, 50, 1100, 750});
    UpdateCardRequest request = parse_update_card_info(R"({"version":"2.1.0","releaseNotes":["Fix"]})");
    request.product_name = "Ostrel";
    request.size = 48'234'496;
    present_update_prompt(request);
    ws::testing::XClient client(server.display());

    const std::uint32_t callout = on_display(client, "OvUpdateCalloutClass");
    ASSERT_NE(callout, 0u) << "the callout never showed";
    // 16 pixels in from the host's left and bottom edges: left 100 + 16 = 116, top 678.
    EXPECT_EQ(client.geometry(callout), ws::Rect::from_xywh(116, 750 - 16 - 56, 240, 56));
    EXPECT_EQ(client.pixel(callout, 120, 3), 0x21262Bu);

    // Screen coordinates (156, 698), inside the callout.
    client.click(116 + 40, 750 - 72 + 20);
    const std::uint32_t card = on_display(client, "OvUpdateCardClass");
    ASSERT_NE(card, 0u) << "the card never showed";
    EXPECT_TRUE(eventually([&] { return shown("OvUpdateCalloutClass") == ws::Hwnd::Null; }));
    const ws::Rect at = client.geometry(card);
    // Centred on the host: left 410, top 400 - 156 = 244, as 313 / 2 rounds down.
    EXPECT_EQ(at, ws::Rect::from_xywh(600 - 190, 400 - 313 / 2, 380, 313));
    const auto l = update_card::layout_card(request, 1.0);
    // The card can be viewable before it is painted, so the first colour is waited for.
    EXPECT_TRUE(eventually([&] {
        presenter->flush();
        return client.pixel(card, l.action.left + l.action.width() / 2, l.action.top + 2) == 0x0A84FFu;
    })) << "the Restart Now button";
    EXPECT_EQ(client.pixel(card, l.later.left + l.later.width() / 2, l.later.top + 2), 0xF0F0F4u);
    EXPECT_EQ(client.pixel(card, l.width / 2, l.separator.top), 0xE4E4E8u);

    // The layout is relative to the card, while clicks take screen coordinates.
    client.click(at.left + l.later.left + 10, at.top + l.later.top + 10);
    EXPECT_TRUE(eventually([] { return shown("OvUpdateCardClass") == ws::Hwnd::Null; })) << "Later closes the card";
    // Looked up afresh, as the returning callout may have another X window.
    EXPECT_NE(on_display(client, "OvUpdateCalloutClass"), 0u) << "and brings the callout back";
}

}  // namespace
}  // namespace orvane::platform
