// The engine's cursor on an offscreen display, with a second client in the
// browser's place: two top-level windows, one with a named cursor and one
// with a picture, and the display's pointer put over each by point_at.
#include <ostrel/winsys/x11/engine_cursor.h>
#include <ostrel/winsys/x11/offscreen_display.h>

#include <gtest/gtest.h>
#include <ostrel/testing/eventually.h>

#include <xcb/render.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <stdlib.h>

#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::winsys::x11 {
namespace {

using ostrel::testing::eventually_that;

// Each name goes through cursor_for_name and must match exactly: the near misses "Pointer" (a
// capital) and "hand2 " (a trailing space) have to come back empty, though "pointer" and "hand2"
// both give Hand.
TEST(EngineCursorNames, NamesOfTheCursorThemesAndFontMapToOurCursors) {
    const struct {
        const char* name;
        // Empty means the name was not recognised. That differs from CursorId::None, which is a
        // real answer and is what the name "none" gives.
        std::optional<CursorId> id;
    } cases[] = {
        {"left_ptr", CursorId::Arrow},       {"default", CursorId::Arrow},       {"hand2", CursorId::Hand},
        {"pointer", CursorId::Hand},         {"xterm", CursorId::IBeam},         {"text", CursorId::IBeam},
        {"col-resize", CursorId::SizeWE},    {"sb_h_double_arrow", CursorId::SizeWE},
        {"row-resize", CursorId::SizeNS},    {"ns-resize", CursorId::SizeNS},    {"nwse-resize", CursorId::SizeNWSE},
        {"nesw-resize", CursorId::SizeNESW}, {"move", CursorId::SizeAll},        {"fleur", CursorId::SizeAll},
        {"progress", CursorId::Wait},        {"watch", CursorId::Wait},          {"none", CursorId::None},
        // Names we have no cursor of: the picture is shown instead.
        {"", std::nullopt},                  {"zoom-in", std::nullopt},          {"Pointer", std::nullopt},
        {"hand2 ", std::nullopt},
    };
    // The quotes in the message make an empty name or a trailing space visible when a case fails.
    for (const auto& c : cases) EXPECT_EQ(cursor_for_name(c.name), c.id) << '"' << c.name << '"';
}

// Another client of the display, as the browser connects.
class Browser {
public:
    // XAUTHORITY has to be set before xcb_connect, which finds the display's cookie through it.
    // The variable belongs to the whole process and stays set after this object is gone. When the
    // connection fails, screen_ stays null, and connected() reports that.
    explicit Browser(const OffscreenDisplay& display) {
        ::setenv("XAUTHORITY", display.authority().c_str(), 1);
        conn_ = xcb_connect(display.name().c_str(), nullptr);
        // xcb_connect hands back an object even on failure, so the error has to be asked for, and
        // the destructor disconnects in both cases.
        if (xcb_connection_has_error(conn_)) return;
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
        // An XFIXES client has to state its version before its other requests, here before the
        // cursor naming in named_cursor. The reply is not looked at, just waited for and freed.
        std::free(xcb_xfixes_query_version_reply(conn_, xcb_xfixes_query_version(conn_, 4, 0), nullptr));
    }
    ~Browser() { xcb_disconnect(conn_); }
    bool connected() const { return screen_ != nullptr; }

    xcb_window_t window(Rect r, xcb_cursor_t cursor) {
        const xcb_window_t w = xcb_generate_id(conn_);
        // The values follow the order of the mask's bits, not of the flags as written: the
        // background pixel comes before the cursor.
        const std::uint32_t values[] = {0xFFFFFF, cursor};
        xcb_create_window(conn_, XCB_COPY_FROM_PARENT, w, screen_->root, std::int16_t(r.left), std::int16_t(r.top),
                          std::uint16_t(r.width()), std::uint16_t(r.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_CURSOR, values);
        xcb_map_window(conn_, w);
        // The round trip makes sure the server has created and mapped the window before the caller
        // uses it. Another client, such as the engine's own connection, has no ordering with the
        // requests queued here.
        sync();
        return w;
    }
    // A cursor of the X cursor font under a theme's name, as themed cursors carry one.
    xcb_cursor_t named_cursor(std::uint16_t glyph, std::string_view name) {
        const xcb_font_t font = xcb_generate_id(conn_);
        xcb_open_font(conn_, font, 6, "cursor");
        const xcb_cursor_t c = xcb_generate_id(conn_);
        // In the cursor font the glyph after a shape is its mask, so glyph 60 is drawn with mask
        // 61. The colours are black for the shape and white around it.
        xcb_create_glyph_cursor(conn_, c, font, font, glyph, std::uint16_t(glyph + 1), 0, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF);
        xcb_close_font(conn_, font);
        // No sync follows: requests of one connection are handled in order, so the cursor exists
        // by the time window() or set_cursor() names it.
        xcb_xfixes_set_cursor_name(conn_, c, std::uint16_t(name.size()), name.data());
        return c;
    }
    // An ARGB picture cursor without a name.
    xcb_cursor_t picture_cursor(std::int32_t side, std::uint32_t argb, Point hotspot) {
        const auto formats = xcb_render_query_pict_formats_reply(conn_, xcb_render_query_pict_formats(conn_), nullptr);
        if (!formats) return 0;
        xcb_render_pictformat_t format = 0;
        // Looks for the 32-bit format with alpha in the top byte and red below it, so that a pixel
        // written as 0xAARRGGBB means what it says. With several matches the last one wins; with
        // none the function returns 0, which callers have to check.
        for (auto it = xcb_render_query_pict_formats_formats_iterator(formats); it.rem > 0; xcb_render_pictforminfo_next(&it))
            if (it.data->depth == 32 && it.data->direct.alpha_mask == 0xFF && it.data->direct.alpha_shift == 24 &&
                it.data->direct.red_shift == 16)
                format = it.data->id;
        std::free(formats);
        if (!format) return 0;
        const xcb_pixmap_t pixmap = xcb_generate_id(conn_);
        // The pixmap's depth has to equal that of the picture format chosen above, and the
        // graphics context is made from the pixmap so that it has this depth too.
        xcb_create_pixmap(conn_, 32, pixmap, screen_->root, std::uint16_t(side), std::uint16_t(side));
        const xcb_gcontext_t gc = xcb_generate_id(conn_);
        xcb_create_gc(conn_, gc, pixmap, 0, nullptr);
        const std::vector<std::uint32_t> pixels(std::size_t(side * side), argb);
        xcb_put_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, std::uint16_t(side), std::uint16_t(side), 0, 0, 0, 32,
                      std::uint32_t(pixels.size() * 4), reinterpret_cast<const std::uint8_t*>(pixels.data()));
        xcb_free_gc(conn_, gc);
        const xcb_render_picture_t picture = xcb_generate_id(conn_);
        xcb_render_create_picture(conn_, picture, pixmap, format, 0, nullptr);
        const xcb_cursor_t c = xcb_generate_id(conn_);
        // The hotspot has to lie inside the picture, as (2, 5) does in one of 8 by 8. The cursor
        // keeps what it needs, so the picture and the pixmap can be freed right after.
        xcb_render_create_cursor(conn_, c, picture, std::uint16_t(hotspot.x), std::uint16_t(hotspot.y));
        xcb_render_free_picture(conn_, picture);
        xcb_free_pixmap(conn_, pixmap);
        sync();
        return c;
    }
    void set_cursor(xcb_window_t w, xcb_cursor_t c) {
        xcb_change_window_attributes(conn_, w, XCB_CW_CURSOR, &c);
        sync();
    }
    // The reply arrives after the server has handled everything sent before it on this connection,
    // so this both flushes and waits.
    void sync() { std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr)); }

private:
    xcb_connection_t* conn_ = nullptr;
    // Points into the setup data owned by conn_, so it is valid until the disconnect.
    const xcb_screen_t* screen_ = nullptr;
};

// What `changed` was given, for the test's thread.
struct Seen {
    // Guards cursors, which the callback appends to while the test's thread polls.
    std::mutex mutex;
    std::vector<std::pair<CursorId, std::shared_ptr<const CursorImage>>> cursors;
    // Returns a copy, so the caller can look at it without the lock, and the shared picture stays
    // alive when more cursors arrive.
    std::optional<std::pair<CursorId, std::shared_ptr<const CursorImage>>> last() {
        std::lock_guard lock(mutex);
        if (cursors.empty()) return std::nullopt;
        return cursors.back();
    }
    // The cursors so far by number, for a failed wait.
    std::function<std::string()> describe() {
        // The returned function holds a pointer to this object, which therefore has to outlive the
        // wait.
        return [this] {
            std::lock_guard lock(mutex);
            std::string out;
            for (const auto& [id, image] : cursors) out += std::to_string(int(id)) + (image ? "(picture) " : " ");
            return out.empty() ? std::string("none") : out;
        };
    }
};

class EngineCursorTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "engine-cursor-XXXXXX").string();
        // mkdtemp writes the folder's final name over the X characters, hence the modifiable
        // string, which is kept as the folder's path afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        auto display = OffscreenDisplay::start({800, 600, folder_ / "auth"});
        ASSERT_TRUE(display.has_value()) << to_string(display.error());
        display_ = *display;
    }
    void TearDown() override {
        // The display goes first, since its authority file lies in the folder removed next. After
        // a SetUp that failed early, both steps find nothing to do.
        display_.reset();
        std::error_code ec;
        // The error code keeps a failed removal from throwing; it is not reported.
        std::filesystem::remove_all(folder_, ec);
    }

    std::filesystem::path folder_;
    std::shared_ptr<OffscreenDisplay> display_;
};

TEST_F(EngineCursorTest, TheCursorOfTheWindowPointedAtIsHandedOnByNameOrAsItsPicture) {
    Browser browser(*display_);
    ASSERT_TRUE(browser.connected());
    const xcb_cursor_t hand = browser.named_cursor(60, "hand2");
    const xcb_cursor_t picture = browser.picture_cursor(8, 0xFF102030u, {2, 5});
    ASSERT_NE(picture, 0u);
    const xcb_window_t first = browser.window(Rect::from_xywh(10, 10, 200, 150), hand);
    browser.window(Rect::from_xywh(300, 10, 200, 150), picture);

    // Declared before the engine's cursor, so it is destroyed after it: the callback holds a
    // reference to it.
    Seen seen;
    auto cursor = EngineCursor::start({display_->name(), display_->authority(),
                                       [&](CursorId id, std::shared_ptr<const CursorImage> image) {
                                           std::lock_guard lock(seen.mutex);
                                           seen.cursors.emplace_back(id, std::move(image));
                                       }});
    ASSERT_TRUE(cursor.has_value()) << to_string(cursor.error());

    // Until a look found the window there, a move is not known to reach it.
    EXPECT_FALSE((*cursor)->point_at({10, 10}, {20, 30}));
    // The call above returned false, yet its point is still acted on: the hand arrives without a
    // second call. A named cursor comes without a picture.
    EXPECT_TRUE(eventually_that("the hand of the first window", [&] {
        const auto last = seen.last();
        return last && last->first == CursorId::Hand && !last->second;
    }, seen.describe()));

    EXPECT_TRUE((*cursor)->point_at({10, 10}, {20, 30})) << "found there";
    (*cursor)->point_at({300, 10}, {20, 30});
    // Asserted, not just expected, because the lines below dereference the last entry and its
    // picture.
    ASSERT_TRUE(eventually_that("the picture of the second window", [&] {
        const auto last = seen.last();
        return last && last->first == CursorId::Image && last->second;
    }, seen.describe()));
    const auto image = seen.last()->second;
    EXPECT_EQ(image->width, 8);
    EXPECT_EQ(image->height, 8);
    EXPECT_EQ(image->hotspot, (Point{2, 5}));
    ASSERT_EQ(image->pixels.size(), 64u);
    EXPECT_EQ(image->pixels.front(), 0xFF102030u);

    (*cursor)->point_at({10, 10}, {20, 30});
    // The last entry was the picture, so a hand in last place has to be a new report and not the
    // first one.
    EXPECT_TRUE(eventually_that("the hand again", [&] {
        const auto last = seen.last();
        return last && last->first == CursorId::Hand;
    }, seen.describe()));
    // The page changes its cursor under a still pointer (an I-beam over a field).
    browser.set_cursor(first, browser.named_cursor(152, "text"));
    EXPECT_TRUE(eventually_that("the first window's new cursor", [&] {
        const auto last = seen.last();
        return last && last->first == CursorId::IBeam;
    }, seen.describe()));
    // The pointer follows the person's within the window (the browser shows a
    // tooltip where it is), and a point it is at already moves nothing.
    const auto placed = (*cursor)->placements();
    (*cursor)->point_at({10, 10}, {40, 50});
    EXPECT_TRUE(eventually_that("a move within the window", [&] { return (*cursor)->placements() == placed + 1; },
                                [&] { return (*cursor)->placements(); }));
    (*cursor)->point_at({10, 10}, {40, 50});
    (*cursor)->point_at({10, 10}, {41, 50});
    // Waits for at least two so that a surplus move also ends the wait and is caught by the exact
    // check below. From a count of n, (40, 50) gives n + 1, its repeat adds nothing, and (41, 50)
    // gives n + 2.
    EXPECT_TRUE(eventually_that("the next move", [&] { return (*cursor)->placements() >= placed + 2; },
                                [&] { return (*cursor)->placements(); }));
    EXPECT_EQ((*cursor)->placements(), placed + 2) << "the pointer already at the point was not moved again";
}

TEST_F(EngineCursorTest, StartRefusesAMissingCallbackAndADisplayItCannotOpen) {
    // Name and cookie file are good here, so the refusal can come from nothing but the null
    // callback. The two cases after it spoil the cookie path and the display name in turn, and
    // both give the same error.
    const auto none = EngineCursor::start({display_->name(), display_->authority(), nullptr});
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), Error::InvalidArgument);
    const auto changed = [](CursorId, std::shared_ptr<const CursorImage>) {};
    const auto no_cookie = EngineCursor::start({display_->name(), folder_ / "missing", changed});
    ASSERT_FALSE(no_cookie.has_value());
    EXPECT_EQ(no_cookie.error(), Error::DisplayUnavailable);
    const auto no_display = EngineCursor::start({"no display", display_->authority(), changed});
    ASSERT_FALSE(no_display.has_value());
    EXPECT_EQ(no_display.error(), Error::DisplayUnavailable);
}

}  // namespace
}  // namespace ostrel::winsys::x11
