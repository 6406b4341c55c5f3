// The update card and callout: their texts and rules as tables, their
// pictures at both scales in English and Chinese, and the windows over a host
// window (headless, on a manual clock): callout, card, "Later", the Store path
// and the host's own balloon.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <ostrel/testing/eventually.h>

#include <fstream>
#include <thread>

#include "orvane/platform/platform_services.h"
#include "orvane/platform/update_card.h"
#include "ostrel/testing/temp_dir.h"
#include "ostrel/winsys/compositor.h"
#include "ostrel/winsys/testing/winsys_fixture.h"
#include "ostrel/winsys/window_system.h"
#include "update_card_window.h"

namespace orvane::platform {
namespace {

namespace ws = ostrel::winsys;
using std::chrono::milliseconds;

TEST(UpdateCardRules, SizesSubtitlesNotesAndLocales) {
    // The unit is chosen before rounding, so 1048575 bytes stay in KB and round up to "1024 KB".
    // Bytes and KB are whole numbers (1536 / 1024 = 1.5 gives "2 KB"); MB and GB keep one decimal.
    const std::pair<std::uint64_t, const char*> sizes[] = {
        {0, "0 B"}, {1023, "1023 B"}, {1024, "1 KB"}, {1536, "2 KB"}, {1048575, "1024 KB"},
        {1048576, "1.0 MB"}, {5'347'737, "5.1 MB"}, {1073741824, "1.0 GB"}, {3'758'096'384, "3.5 GB"}};
    for (const auto& [bytes, text] : sizes) EXPECT_EQ(format_update_size(bytes), text) << bytes;

    struct Case {
        const char* description;
        std::string subtitle;
        std::vector<std::string> notes;
        bool open_store;
        std::optional<std::string> store_url;
    };
    // A missing or negative size drops out of the subtitle together with its dot. Notes are
    // trimmed, and blank or non-string ones are skipped. Only a JSON true opens the store, not the
    // string "true". A blank link gives a present but empty string, while a missing one gives no
    // value. Text that is not JSON gives an empty request instead of a failure.
    const Case cases[] = {
        {R"({"version":"2.1.0","size":1048576})", "v2.1.0 \u00b7 1.0 MB", {}, false, {}},
        {R"({"size":2048})", "2 KB", {}, false, {}},
        {R"({"version":"2.1.0","size":-5})", "v2.1.0", {}, false, {}},
        {R"({"releaseNotes":["", "   ", " Fix ", 7, null]})", "", {"Fix"}, false, {}},
        {R"({"openStore":"true","storeUrl":"  "})", "", {}, false, std::string()},
        {R"({"openStore":true,"storeUrl":" https://store.example/app "})", "", {}, true, "https://store.example/app"},
        {"not json", "", {}, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        const auto r = parse_update_card_info(c.description);
        EXPECT_EQ(update_card_subtitle(r), c.subtitle);
        EXPECT_EQ(r.release_notes, c.notes);
        EXPECT_EQ(r.open_store, c.open_store);
        EXPECT_EQ(r.store_url, c.store_url);
    }

    // Only the language at the start counts, in either case, so "fr-zh" is not Chinese.
    for (const char* zh : {"zh-CN", "ZH_tw", "zh"}) EXPECT_TRUE(locale_is_zh(zh)) << zh;
    for (const char* en : {"en-US", "", "z", "fr-zh"}) EXPECT_FALSE(locale_is_zh(en)) << en;
    const auto en = update_card_texts("Ostrel", "en-US", false);
    EXPECT_EQ(en.later, "Later");
    EXPECT_EQ(en.action, "Restart Now");
    EXPECT_EQ(en.notes_heading, "What's new");
    EXPECT_EQ(en.callout_title, "Ostrel update available");
    EXPECT_EQ(en.callout_line, "Click to install");
    // An empty locale falls back to English; the last argument chooses between the store and the
    // restart wording.
    EXPECT_EQ(update_card_texts("Ostrel", "", true).action, "Open Store");
    EXPECT_EQ(update_card_texts("Ostrel", "", true).callout_line, "Click to open the store");
    const auto zh = update_card_texts("Ostrel", "zh-CN", true);
    // The title stays in English for a Chinese locale too.
    EXPECT_EQ(zh.title, "Software Update");
    EXPECT_EQ(zh.later, "\u7a0d\u540e");
    EXPECT_EQ(zh.action, "\u6253\u5f00\u5546\u5e97");
    EXPECT_EQ(zh.notes_heading, "\u66f4\u65b0\u5185\u5bb9");
    EXPECT_EQ(zh.callout_title, "Ostrel \u6709\u53ef\u7528\u66f4\u65b0");
    EXPECT_EQ(zh.callout_line, "\u70b9\u51fb\u6253\u5f00\u5546\u5e97");
    EXPECT_EQ(update_card_texts("Ostrel", "zh", false).action, "\u7acb\u5373\u91cd\u542f");
    EXPECT_EQ(update_card_texts("Ostrel", "zh", false).callout_line, "\u70b9\u51fb\u5b89\u88c5");
}

TEST(UpdateCardRules, TheIconIsTheAppIconElseTheBrowsersPicture) {
    ostrel::testing::TempDir dir;
    EXPECT_FALSE(find_update_card_icon(dir.path()).has_value());
    std::filesystem::create_directories(dir.path() / "app.orvane.browser" / "public");
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // search. Its content is no real picture: the search does not decode it.
    std::ofstream(dir.path() / "app.orvane.browser" / "public" / "Orvane.png") << "png";
    EXPECT_EQ(find_update_card_icon(dir.path()), dir.path() / "app.orvane.browser" / "public" / "Orvane.png");
    // Added while the browser's picture is still there, so the next check shows which of the two
    // wins.
    std::ofstream(dir.path() / "AppIcon.png") << "png";
    EXPECT_EQ(find_update_card_icon(dir.path()), dir.path() / "AppIcon.png");
}

// Rows follow each other without padding, and the top byte of a pixel is its alpha. There is no
// range check, so the point must lie inside the image.
std::uint32_t pixel(const ws::Image& image, std::int32_t x, std::int32_t y) {
    return image.pixels[std::size_t(y) * std::size_t(image.width) + std::size_t(x)];
}

TEST(UpdateCardPicture, TheCardAndCalloutAtTheirSizesInEnglishAndChinese) {
    for (const char* locale : {"en-US", "zh-CN"})
        for (const bool notes : {false, true})
            for (const double scale : {1.0, 2.0}) {
                SCOPED_TRACE(::testing::Message() << locale << " notes " << notes << " scale " << scale);
                UpdateCardRequest r;
                r.product_name = "Ostrel";
                r.version = "2.1.0";
                r.size = 48'234'496;
                r.locale = locale;
                if (notes) r.release_notes = {"Faster start", "Fix"};
                // The same layout goes to the painter and to the hit test below, so the buttons
                // are checked where they are drawn.
                const auto l = update_card::layout_card(r, scale);
                EXPECT_EQ(l.width, std::int32_t(380 * scale));
                // Notes add 154 to the height, 159 to 313, and push the buttons down by the same
                // amount, 105 to 259.
                EXPECT_EQ(l.height, std::int32_t((notes ? 313 : 159) * scale));
                // Keeps a margin of 24 at the right and the bottom: 236 + 120 = 356 of 380, and
                // 105 + 30 = 135 of 159.
                EXPECT_EQ(l.action, ws::Rect::from_xywh(std::int32_t(236 * scale), std::int32_t((notes ? 259 : 105) * scale),
                                                        std::int32_t(120 * scale), std::int32_t(30 * scale)));
                EXPECT_EQ(l.later.left, std::int32_t(106 * scale));
                if (notes) {
                    // Braces give left, top, right and bottom here, unlike from_xywh, so the notes
                    // area is 332 wide and 120 high at scale 1.
                    EXPECT_EQ(l.notes, (ws::Rect{std::int32_t(24 * scale), std::int32_t(123 * scale),
                                                 std::int32_t(356 * scale), std::int32_t(243 * scale)}));
                }
                const auto image = update_card::paint_card(r, l, std::nullopt, update_card::CardButton::None, 0);
                ASSERT_EQ(image.width, l.width);
                ASSERT_EQ(image.height, l.height);
                EXPECT_EQ(pixel(image, 0, 0) >> 24, 0u) << "rounded corner";
                EXPECT_EQ(pixel(image, l.width / 2, 4), 0xFFFFFFFFu) << "white card";
                EXPECT_EQ(pixel(image, l.width / 2, l.separator.top), 0xFFE4E4E8u) << "separator";
                // Sampled at the middle, two pixels below the top edge, to meet the plain fill and
                // not the label or a rounded corner.
                EXPECT_EQ(pixel(image, l.action.left + l.action.width() / 2, l.action.top + 2), 0xFF0A84FFu);
                EXPECT_EQ(pixel(image, l.later.left + l.later.width() / 2, l.later.top + 2), 0xFFF0F0F4u);
                EXPECT_EQ(update_card::card_button_at(l, {l.action.left + 1, l.action.top + 1}),
                          update_card::CardButton::Action);
                // One pixel left of the button already counts as no button.
                EXPECT_EQ(update_card::card_button_at(l, {l.later.left - 1, l.later.top + 1}),
                          update_card::CardButton::None);
                const auto pressed = update_card::paint_card(r, l, std::nullopt, update_card::CardButton::Action, 0);
                EXPECT_EQ(pixel(pressed, l.action.left + l.action.width() / 2, l.action.top + 2), 0xFF0069D9u);
                auto png = ws::encode_png(image);
                ASSERT_TRUE(png.has_value());
                // Pictures are written only when this variable is set. The directory must exist,
                // since a stream does not create it and a failed open goes unreported here.
                if (const char* out = std::getenv("OSTREL_UPDATE_CARD_PNG_DIR"))
                    std::ofstream(fmt::format("{}/card-{}-{}-{}.png", out, locale, notes ? "notes" : "plain", scale),
                                  std::ios::binary)
                        .write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));

                const auto cl = update_card::layout_callout(scale);
                EXPECT_EQ(cl.width, std::int32_t(240 * scale));
                EXPECT_EQ(cl.height, std::int32_t(56 * scale));
                const auto callout = update_card::paint_callout(update_card_texts("Ostrel", locale, false), cl);
                EXPECT_EQ(pixel(callout, cl.width / 2, 3), 0xFF21262Bu);
                EXPECT_EQ(pixel(callout, 0, 0) >> 24, 0u);
                // The callout does not depend on the notes, so the second pass would only write
                // the same file again.
                if (const char* out = std::getenv("OSTREL_UPDATE_CARD_PNG_DIR"); out && !notes)
                    if (auto p = ws::encode_png(callout))
                        std::ofstream(fmt::format("{}/callout-{}-{}.png", out, locale, scale), std::ios::binary)
                            .write(reinterpret_cast<const char*>(p->data()), std::streamsize(p->size()));
            }
}

// Gives the first visible top-level window of the class, or Null when there is none. A hidden
// window counts as none, so callers can poll this until a window shows or goes.
ws::Hwnd window_of(std::string_view cls) {
    for (const ws::Hwnd h : ws::top_level_windows())
        if (ws::class_name(h) == cls && ws::is_window(h) && ws::is_window_visible(h)) return h;
    return ws::Hwnd::Null;
}

struct UpdatePromptTest : ws::testing::WinsysTest {
    // The prompt's state of this test alone; its end finds the card threads gone.
    PlatformServices platform;
    // The order matters: the callout and the cards are told to close, then the wait lets their
    // threads end, and only then does the base fixture tear down. The wait needs the fixture's
    // clock, and a thread still running would meet a window system that is being taken apart.
    void TearDown() override {
        close_update_callout();
        for (const ws::Hwnd h : ws::top_level_windows())
            if (ws::class_name(h) == "OvUpdateCardClass") ws::post_message(h, ws::WM_APP + 3, 0, 0);
        EXPECT_TRUE(settles([] { return update_card::update_prompt_threads() == 0; }));
        WinsysTest::TearDown();
    }
    // Waits for the event, moving the manual clock on so retries and timers run.
    bool settles(const std::function<bool()>& done) {
        // Two clocks are at work. The real one bounds the wait, while the manual one moves 10 ms
        // per turn, with 1 ms of real sleep for the prompt's threads to act. The condition is
        // tested first, so an event that has already happened passes without moving time. A
        // timeout returns false for the caller to assert on.
        const auto give_up = std::chrono::steady_clock::now() + ostrel::testing::kWaitLimit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > give_up) return false;
            clock->advance(milliseconds(10));
            std::this_thread::sleep_for(milliseconds(1));
        }
        return true;
    }
    // The two variants differ in version, 2.1.0 and 3.0.0, so a test can tell which offer is
    // pending. Only the plain one has notes, which makes its card 313 high.
    static UpdateCardRequest request(bool store = false) {
        UpdateCardRequest r = parse_update_card_info(
            store ? R"({"version":"3.0.0","openStore":true,"storeUrl":"ftp://store.example/app"})"
                  : R"({"version":"2.1.0","releaseNotes":["Fix"]})");
        r.product_name = "Ostrel";
        r.size = 2048;
        return r;
    }
};

TEST_F(UpdatePromptTest, TheCalloutSitsAtTheHostsCornerAndOpensTheCardLaterBringsItBack) {
    make_window({100, 50, 1300, 850});
    present_update_prompt(request());
    ws::Hwnd callout = ws::Hwnd::Null;
    // The lambda stores the handle as it polls, so `callout` is set once the wait succeeds.
    ASSERT_TRUE(settles([&] { return (callout = window_of("OvUpdateCalloutClass")) != ws::Hwnd::Null; }));
    EXPECT_EQ(ws::window_text(callout), "Update");
    // 16 in from the host's lower left corner: 100 + 16 = 116 across, and a top of 850 - 16 - 56 =
    // 778.
    EXPECT_EQ(ws::window_rect(callout), ws::Rect::from_xywh(116, 850 - 16 - 56, 240, 56));
    // With this style a click on the callout does not take activation from the host window.
    EXPECT_TRUE(ws::ex_style(callout) & ws::WS_EX_NOACTIVATE);

    (void)ws::send_message(callout, ws::WM_LBUTTONDOWN, 0, ws::make_lparam(20, 20));
    ws::Hwnd card = ws::Hwnd::Null;
    ASSERT_TRUE(settles([&] { return (card = window_of("OvUpdateCardClass")) != ws::Hwnd::Null; }));
    EXPECT_FALSE(ws::is_window(callout));
    EXPECT_EQ(ws::window_text(card), "Software Update");
    // Centred on the host, whose middle is (700, 450). Half of 313 is cut to 156, so the card
    // starts at (510, 294).
    EXPECT_EQ(ws::window_rect(card), ws::Rect::from_xywh(700 - 190, 450 - 313 / 2, 380, 313));
    auto png = ws::screenshot_png(card);
    ASSERT_TRUE(png.has_value());
    const auto shot = ws::decode_image(*png, {});
    ASSERT_TRUE(shot.has_value());
    EXPECT_EQ(shot->width, 380);
    EXPECT_EQ(shot->height, 313);

    // The card follows the host.
    ws::move_window(window_of("Test"), 0, 0, 1000, 800);
    // The host's middle is now (500, 400), which puts the card at (310, 244). The place is awaited
    // because the card does not move in the same step as the host.
    ASSERT_TRUE(settles([&] { return ws::window_rect(card).left == 500 - 190 && ws::window_rect(card).top == 400 - 156; }));

    // "Later": the card goes, the callout comes back.
    const auto l = update_card::layout_card(request(), 1.0);
    const auto at = ws::make_lparam(l.later.left + 5, l.later.top + 5);
    (void)ws::send_message(card, ws::WM_LBUTTONDOWN, 0, at);
    (void)ws::send_message(card, ws::WM_LBUTTONUP, 0, at);
    ASSERT_TRUE(settles([&] { return !ws::is_window(card) && window_of("OvUpdateCalloutClass") != ws::Hwnd::Null; }));
}

TEST_F(UpdatePromptTest, AStoreRequestNeverGivesACardAndANewOfferReplacesTheOldAtOnce) {
    make_window({100, 50, 1300, 850});
    present_update_prompt(request());
    ASSERT_TRUE(settles([&] { return window_of("OvUpdateCalloutClass") != ws::Hwnd::Null; }));
    // Opens the card directly, without a click on the callout.
    show_update_card();
    ws::Hwnd card = ws::Hwnd::Null;
    ASSERT_TRUE(settles([&] { return (card = window_of("OvUpdateCardClass")) != ws::Hwnd::Null; }));

    // The new offer is pending at once; the open card stays until a card opens again.
    present_update_prompt(request(true));
    // Read without waiting: the offer must be replaced by the time present_update_prompt returns.
    EXPECT_EQ(pending_update_request()->version, "3.0.0");
    EXPECT_TRUE(ws::is_window(card));
    ws::Hwnd callout = ws::Hwnd::Null;
    ASSERT_TRUE(settles([&] { return (callout = window_of("OvUpdateCalloutClass")) != ws::Hwnd::Null; }));
    // The Store callout opens the listing (an ftp link is refused by the opener), never a card.
    (void)ws::send_message(callout, ws::WM_LBUTTONDOWN, 0, ws::make_lparam(20, 20));
    ASSERT_TRUE(settles([&] { return !ws::is_window(callout); }));
    // An absence cannot be awaited, so 600 ms of manual time pass to give an unwanted card its
    // chance to open.
    for (int i = 0; i < 20; ++i) clock->advance(milliseconds(30));
    int cards = 0;
    // Counts every window of the class, because window_of would stop at the old card and could not
    // show a second one.
    for (const ws::Hwnd h : ws::top_level_windows()) cards += ws::class_name(h) == "OvUpdateCardClass";
    EXPECT_EQ(cards, 1) << "only the old card";
}

TEST_F(UpdatePromptTest, TheHostsBalloonTakesOverAndAHiddenHostGetsNoCallout) {
    // A hidden main window is not found: no callout, and a card centred on the work area.
    const ws::Hwnd host = make_window({100, 50, 1300, 850}, ws::WS_POPUP);
    present_update_prompt(request());
    // Once no prompt thread is left, the search for a host has been given up, and the missing
    // callout below is final and not just late.
    ASSERT_TRUE(settles([] { return update_card::update_prompt_threads() == 0; }));
    EXPECT_EQ(window_of("OvUpdateCalloutClass"), ws::Hwnd::Null);
    show_update_card();
    ws::Hwnd card = ws::Hwnd::Null;
    ASSERT_TRUE(settles([&] { return (card = window_of("OvUpdateCardClass")) != ws::Hwnd::Null; }));
    const ws::Rect work = ws::monitors().front().work;
    // 190 is half of the card's width of 380.
    EXPECT_EQ(ws::window_rect(card).left, (work.left + work.right) / 2 - 190);
    // Closes the card without a click; the fixture's TearDown posts the same message.
    ws::post_message(card, ws::WM_APP + 3, 0, 0);
    ASSERT_TRUE(settles([&] { return !ws::is_window(card); }));

    // The host's balloon: shown there, no callout; once the tray is ready an open callout gives way.
    ws::show_window(host, ws::SW_SHOW);
    int balloons = 0;
    // Declines the first offer and accepts every later one, so the first prompt falls back to a
    // callout.
    install_update_balloon_hook([&] { return ++balloons > 1; });
    present_update_prompt(request());
    ws::Hwnd callout = ws::Hwnd::Null;
    ASSERT_TRUE(settles([&] { return (callout = window_of("OvUpdateCalloutClass")) != ws::Hwnd::Null; }));
    // Asks the hook a second time; it now accepts, so the open callout has to close.
    update_prompt_on_tray_ready();
    EXPECT_EQ(balloons, 2);
    // Waits for the threads as well, so the next prompt starts with nothing left over from this
    // one.
    ASSERT_TRUE(settles([&] { return !ws::is_window(callout) && update_card::update_prompt_threads() == 0; }));
    present_update_prompt(request());
    // The hook has already run when the call returns, so the count is read without a wait.
    EXPECT_EQ(balloons, 3);
    // Another 600 ms of manual time in which a callout shown by mistake would appear.
    for (int i = 0; i < 20; ++i) clock->advance(milliseconds(30));
    EXPECT_EQ(window_of("OvUpdateCalloutClass"), ws::Hwnd::Null);
}

}  // namespace
}  // namespace orvane::platform
