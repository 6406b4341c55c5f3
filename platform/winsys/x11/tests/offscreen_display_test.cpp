// The offscreen display with a second client in the browser's place: plain
// top-level windows (there is no window manager, so a map shows them) filled
// with colours, read back through watches.
#include <ostrel/winsys/testing/process_with_argument.h>
#include <ostrel/winsys/x11/offscreen_display.h>

#include <gtest/gtest.h>
#include <ostrel/testing/eventually.h>

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace ostrel::winsys::x11 {
namespace {

using namespace std::chrono_literals;
using Frame = OffscreenDisplay::Frame;
using Watch = OffscreenDisplay::Watch;

constexpr auto kWait = ostrel::testing::kWaitLimit;
constexpr std::uint32_t kBlue = 0x3366CC, kRed = 0xCC3311, kGreen = 0x22AA44, kGrey = 0x808080, kWhite = 0xFFFFFF;

std::uint32_t opaque(std::uint32_t rgb) { return 0xFF000000u | rgb; }

// The frame's pixel at (x, y); 0 outside it.
std::uint32_t at(const Frame& f, std::int32_t x, std::int32_t y) {
    if (x < 0 || y < 0 || x >= f.width || y >= f.height || f.pixels.size() != std::size_t(f.width) * std::size_t(f.height))
        return 0;
    return f.pixels[std::size_t(y) * std::size_t(f.width) + std::size_t(x)];
}

bool all_of(const Frame& f, std::uint32_t rgb) {
    return !f.pixels.empty() && std::ranges::all_of(f.pixels, [&](std::uint32_t p) { return p == opaque(rgb); });
}

// The frames a sink was given, for the test's thread.
class Frames {
public:
    std::function<void(Frame)> sink() {
        return [this](Frame f) {
            std::lock_guard lock(mutex_);
            frames_.push_back(std::move(f));
            changed_.notify_all();
        };
    }
    // The first frame from number `after` on that `pred` takes; none by the deadline.
    template <typename Pred>
    std::optional<Frame> wait_for(Pred pred, std::size_t after = 0) {
        std::unique_lock lock(mutex_);
        std::optional<Frame> found;
        changed_.wait_for(lock, kWait, [&] {
            for (std::size_t i = after; i < frames_.size(); ++i)
                if (pred(frames_[i])) return found.emplace(frames_[i]), true;
            return false;
        });
        return found;
    }
    std::optional<Frame> next(std::size_t after) {
        return wait_for([](const Frame&) { return true; }, after);
    }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return frames_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Frame> frames_;
};

// Another client of the display, connecting as the browser does: DISPLAY and XAUTHORITY.
class Painter {
public:
    explicit Painter(const OffscreenDisplay& display) {
        ::setenv("XAUTHORITY", display.authority().c_str(), 1);
        conn_ = xcb_connect(display.name().c_str(), nullptr);
        if (xcb_connection_has_error(conn_)) return;
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
        gc_ = xcb_generate_id(conn_);
        xcb_create_gc(conn_, gc_, screen_->root, 0, nullptr);
    }
    ~Painter() {
        if (shm_address_) ::shmdt(shm_address_);
        xcb_disconnect(conn_);
    }
    bool connected() const { return screen_ != nullptr; }

    enum class Kind { Normal, Unmapped, OverrideRedirect, InputOnly, InputOnlyOverrideRedirect };
    // A top-level window painted `background` by the server when mapped.
    xcb_window_t window(Rect r, std::uint32_t background, Kind kind = Kind::Normal) {
        const xcb_window_t w = xcb_generate_id(conn_);
        const bool input_only = kind == Kind::InputOnly || kind == Kind::InputOnlyOverrideRedirect;
        const std::uint32_t values[] = {
            background, kind == Kind::OverrideRedirect || kind == Kind::InputOnlyOverrideRedirect ? 1u : 0u};
        xcb_create_window(conn_, input_only ? 0 : XCB_COPY_FROM_PARENT, w, screen_->root, std::int16_t(r.left),
                          std::int16_t(r.top), std::uint16_t(r.width()), std::uint16_t(r.height()), 0,
                          input_only ? XCB_WINDOW_CLASS_INPUT_ONLY : XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, input_only ? XCB_CW_OVERRIDE_REDIRECT : XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT,
                          input_only ? values + 1 : values);
        if (kind != Kind::Unmapped) xcb_map_window(conn_, w);
        sync();
        return w;
    }
    void fill(xcb_window_t w, Rect r, std::uint32_t rgb) {
        xcb_change_gc(conn_, gc_, XCB_GC_FOREGROUND, &rgb);
        const xcb_rectangle_t box{std::int16_t(r.left), std::int16_t(r.top), std::uint16_t(r.width()), std::uint16_t(r.height())};
        xcb_poly_fill_rectangle(conn_, w, gc_, 1, &box);
    }
    // As the browser's software output draws: MIT-SHM PutImage from a segment of ours.
    bool shm_fill(xcb_window_t w, Rect r, std::uint32_t rgb) {
        const std::size_t bytes = std::size_t(r.width()) * std::size_t(r.height()) * 4;
        if (!shm_address_) {
            const int id = ::shmget(IPC_PRIVATE, kShmBytes, IPC_CREAT | 0600);
            if (id < 0) return false;
            shm_address_ = ::shmat(id, nullptr, 0);
            shm_seg_ = xcb_generate_id(conn_);
            xcb_generic_error_t* error = xcb_request_check(conn_, xcb_shm_attach_checked(conn_, shm_seg_, std::uint32_t(id), 1));
            ::shmctl(id, IPC_RMID, nullptr);
            if (error) return std::free(error), false;
        }
        if (bytes > kShmBytes) return false;
        std::fill_n(static_cast<std::uint32_t*>(shm_address_), bytes / 4, rgb);
        xcb_shm_put_image(conn_, w, gc_, std::uint16_t(r.width()), std::uint16_t(r.height()), 0, 0,
                          std::uint16_t(r.width()), std::uint16_t(r.height()), std::int16_t(r.left), std::int16_t(r.top),
                          screen_->root_depth, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, shm_seg_, 0);
        sync();  // the segment is ours again
        return true;
    }
    void move(xcb_window_t w, std::int32_t x, std::int32_t y) {
        const std::uint32_t values[] = {std::uint32_t(x), std::uint32_t(y)};
        xcb_configure_window(conn_, w, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
    }
    void resize(xcb_window_t w, std::int32_t width, std::int32_t height) {
        const std::uint32_t values[] = {std::uint32_t(width), std::uint32_t(height)};
        xcb_configure_window(conn_, w, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
    }
    void destroy(xcb_window_t w) { xcb_destroy_window(conn_, w); }
    void unmap(xcb_window_t w) { xcb_unmap_window(conn_, w); }
    void name(xcb_window_t w, std::string_view text) {
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            std::uint32_t(text.size()), text.data());
    }
    Size size_of(xcb_window_t w) {
        std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> g(
            xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, w), nullptr), &std::free);
        return g ? Size{g->width, g->height} : Size{};
    }
    // The first atom of the next client message sent to one of our windows; 0 by the deadline.
    xcb_atom_t next_client_message() {
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (std::chrono::steady_clock::now() < deadline) {
            std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> e(xcb_poll_for_event(conn_), &std::free);
            if (!e) {
                std::this_thread::sleep_for(10ms);
                continue;
            }
            if ((e->response_type & 0x7F) == XCB_CLIENT_MESSAGE)
                return reinterpret_cast<const xcb_client_message_event_t*>(e.get())->data.data32[0];
        }
        return 0;
    }
    xcb_atom_t atom(std::string_view text) {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> a(
            xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, std::uint16_t(text.size()), text.data()), nullptr),
            &std::free);
        return a ? a->atom : 0;
    }
    // Everything sent so far has been done by the server.
    void sync() { std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr)); }

private:
    static constexpr std::size_t kShmBytes = 4u << 20;
    xcb_connection_t* conn_ = nullptr;
    const xcb_screen_t* screen_ = nullptr;
    xcb_gcontext_t gc_ = 0;
    void* shm_address_ = nullptr;
    xcb_shm_seg_t shm_seg_ = 0;
};

class OffscreenDisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "offscreen-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
    std::shared_ptr<OffscreenDisplay> start(std::int32_t width = 800, std::int32_t height = 600,
                                            const std::filesystem::path& under = "auth") {
        auto display = OffscreenDisplay::start({width, height, folder_ / under});
        EXPECT_TRUE(display.has_value()) << (display ? "" : to_string(display.error()));
        return display ? *display : nullptr;
    }

    std::filesystem::path folder_;
};

// One window drawn in two colours, at `origin`: the area below takes the
// background at its (10, 5) and the inner rectangle at its (40, 20).
const Rect kSize = Rect::from_xywh(0, 0, 200, 100);
const Rect kArea{20, 10, 120, 60};
const Rect kInner{50, 20, 150, 80};
bool two_colours(const Frame& f) {
    return f.width == kArea.width() && f.height == kArea.height() && f.offset == Point{kArea.left, kArea.top} &&
           at(f, 10, 5) == opaque(kBlue) && at(f, 40, 20) == opaque(kRed);
}

TEST_F(OffscreenDisplayTest, FindsTheWindowAtItsOriginWhenItAppearsIsThereOrMovesThere) {
    auto display = start();
    ASSERT_TRUE(display);
    Painter painter(*display);
    ASSERT_TRUE(painter.connected());

    enum class When { MadeAfter, AlreadyThere, MovedThereLater };
    const struct {
        const char* name;
        When when;
        Point origin;
    } cases[] = {
        {"made after the watch", When::MadeAfter, {10, 20}},
        {"already there", When::AlreadyThere, {300, 20}},
        {"moved there later", When::MovedThereLater, {10, 300}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Frames frames;
        std::unique_ptr<Watch> watch;
        xcb_window_t w = 0;
        const Rect at_origin = kSize.offset(c.origin.x, c.origin.y);
        if (c.when == When::MadeAfter) {
            watch = display->watch(c.origin, kArea, frames.sink());
            w = painter.window(at_origin, kBlue);
            painter.fill(w, kInner, kRed);
            painter.sync();
            // The server paints the background on the map, before we can see the window.
            auto first = frames.next(0);
            ASSERT_TRUE(first);
            EXPECT_EQ(at(*first, 10, 5), opaque(kBlue));
            EXPECT_TRUE(frames.wait_for(two_colours)) << "the drawing after the map";
            continue;
        }
        w = painter.window(c.when == When::AlreadyThere ? at_origin : kSize.offset(500, 400), kBlue);
        painter.fill(w, kInner, kRed);
        painter.sync();
        watch = display->watch(c.origin, kArea, frames.sink());
        if (c.when == When::MovedThereLater) {
            // Not before it is there.
            Frames witness;
            auto elsewhere = display->watch({500, 400}, kArea, witness.sink());
            ASSERT_TRUE(witness.next(0));
            EXPECT_EQ(frames.count(), 0u);
            painter.move(w, c.origin.x, c.origin.y);
            painter.sync();
        }
        auto first = frames.next(0);
        ASSERT_TRUE(first);
        EXPECT_TRUE(two_colours(*first)) << "the first picture shows what was drawn";
    }
}

TEST_F(OffscreenDisplayTest, PassesOverWindowsThatAreUnmappedOverrideRedirectOrInputOnly) {
    auto display = start();
    ASSERT_TRUE(display);
    Painter painter(*display);
    ASSERT_TRUE(painter.connected());
    const Point origin{40, 40};
    Frames frames;
    auto watch = display->watch(origin, kArea, frames.sink());
    const Rect place = kSize.offset(origin.x, origin.y);
    painter.window(place, kGrey, Painter::Kind::Unmapped);
    painter.window(place, kGreen, Painter::Kind::OverrideRedirect);
    painter.window(place, 0, Painter::Kind::InputOnly);
    // Once a later window elsewhere is seen, so are those.
    Frames witness;
    auto elsewhere = display->watch({400, 300}, kArea, witness.sink());
    painter.window(kSize.offset(400, 300), kWhite);
    ASSERT_TRUE(witness.next(0));
    EXPECT_EQ(frames.count(), 0u);

    const xcb_window_t w = painter.window(place, kBlue);
    auto first = frames.next(0);
    ASSERT_TRUE(first);
    EXPECT_TRUE(all_of(*first, kBlue));

    // When it goes (destroyed, or unmapped), the watch waits for the next window there, and takes it.
    painter.destroy(w);
    painter.sync();
    std::size_t before = frames.count();
    const xcb_window_t next = painter.window(place, kRed);
    ASSERT_TRUE(frames.wait_for([](const Frame& f) { return all_of(f, kRed); }, before));
    painter.unmap(next);
    painter.sync();
    before = frames.count();
    painter.window(place, kGreen);
    EXPECT_TRUE(frames.wait_for([](const Frame& f) { return all_of(f, kGreen); }, before));
}

// The popups a watch of them was told of, for the test's thread.
class Popups {
public:
    std::function<void(OffscreenDisplay::Popup)> sink() {
        return [this](OffscreenDisplay::Popup p) {
            std::lock_guard lock(mutex_);
            seen_.push_back(std::move(p));
            changed_.notify_all();
        };
    }
    template <typename Pred>
    std::optional<OffscreenDisplay::Popup> wait_for(Pred pred) {
        std::unique_lock lock(mutex_);
        std::optional<OffscreenDisplay::Popup> found;
        changed_.wait_for(lock, kWait, [&] {
            for (const auto& p : seen_)
                if (pred(p)) return found.emplace(p), true;
            return false;
        });
        return found;
    }
    bool any_of(std::uint32_t window) {
        std::lock_guard lock(mutex_);
        return std::ranges::any_of(seen_, [&](const auto& p) { return p.window == window; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<OffscreenDisplay::Popup> seen_;
};

TEST_F(OffscreenDisplayTest, PopupsAreToldWithTheirPlaceAndPixelsUntilTheyGoAndTheNextShowOnlyTheirOwn) {
    auto display = start();
    ASSERT_TRUE(display);
    Painter painter(*display);
    ASSERT_TRUE(painter.connected());
    Popups popups;
    auto watch = display->watch_popups(popups.sink());
    const auto normal = painter.window(Rect::from_xywh(10, 10, 300, 200), kGrey);
    const auto helper = painter.window(Rect::from_xywh(0, 0, 1, 1), kGrey, Painter::Kind::OverrideRedirect);
    const auto unseen = painter.window(Rect::from_xywh(300, 300, 50, 50), 0, Painter::Kind::InputOnlyOverrideRedirect);
    const auto menu = painter.window(Rect::from_xywh(60, 90, 80, 40), kBlue, Painter::Kind::OverrideRedirect);
    painter.fill(menu, Rect{0, 20, 80, 40}, kRed);
    painter.sync();

    auto drawn = popups.wait_for([&](const auto& p) {
        return p.window == menu && p.shown && at(p.frame, 5, 5) == opaque(kBlue) && at(p.frame, 5, 30) == opaque(kRed);
    });
    ASSERT_TRUE(drawn) << "the menu's picture, both colours";
    EXPECT_EQ(drawn->rect, Rect::from_xywh(60, 90, 80, 40));
    EXPECT_EQ(drawn->frame.width, 80);
    EXPECT_EQ(drawn->frame.height, 40);

    painter.move(menu, 200, 150);
    painter.sync();
    EXPECT_TRUE(popups.wait_for([&](const auto& p) { return p.window == menu && p.rect.left == 200 && p.rect.top == 150; }))
        << "told where it moved";
    painter.unmap(menu);
    painter.sync();
    EXPECT_TRUE(popups.wait_for([&](const auto& p) { return p.window == menu && !p.shown; })) << "told it went";
    EXPECT_FALSE(popups.any_of(normal)) << "an ordinary window is no popup";
    EXPECT_FALSE(popups.any_of(helper)) << "nor is a one-pixel helper";
    EXPECT_FALSE(popups.any_of(unseen)) << "nor a window that takes input only";

    // A popup's first picture goes out before the display keeps its own copy,
    // in the words of one that went: neither may show the other's pixels.
    // The same size as the menu, then a smaller one: each picture whole, of its own colour.
    for (const Rect place : {Rect::from_xywh(100, 100, 80, 40), Rect::from_xywh(20, 30, 40, 20)}) {
        SCOPED_TRACE(place.width());
        const auto next = painter.window(place, kGreen, Painter::Kind::OverrideRedirect);
        painter.sync();
        auto shown = popups.wait_for([&](const auto& p) { return p.window == next && p.shown && all_of(p.frame, kGreen); });
        ASSERT_TRUE(shown) << "its first picture, green only";
        EXPECT_EQ(shown->frame.width, place.width());
        EXPECT_EQ(shown->frame.height, place.height());
        // A drawing after it is read as a part into the kept picture, made after the first went out.
        painter.fill(next, Rect{0, 0, 10, 10}, kRed);
        painter.sync();
        auto patched = popups.wait_for([&](const auto& p) { return p.window == next && p.shown && at(p.frame, 2, 2) == opaque(kRed); });
        ASSERT_TRUE(patched) << "the drawing after it";
        EXPECT_EQ(at(patched->frame, 20, 15), opaque(kGreen)) << "the rest as it was";
        EXPECT_EQ(at(patched->frame, place.width() - 1, place.height() - 1), opaque(kGreen));
        painter.destroy(next);
        painter.sync();
        ASSERT_TRUE(popups.wait_for([&](const auto& p) { return p.window == next && !p.shown; }));
    }
}

TEST_F(OffscreenDisplayTest, OtherWindowsAreToldWhereWantedAndTakeASizeAndAClose) {
    auto display = start();
    ASSERT_TRUE(display);
    Painter painter(*display);
    ASSERT_TRUE(painter.connected());
    Popups windows;
    // A page's window lies at (10, 10): not wanted.
    auto watch = display->watch_windows([](Rect r) { return r.left != 10 || r.top != 10; }, windows.sink());
    const auto page = painter.window(Rect::from_xywh(10, 10, 300, 200), kGrey);
    const auto menu = painter.window(Rect::from_xywh(60, 90, 80, 40), kBlue, Painter::Kind::OverrideRedirect);
    const auto tools = painter.window(Rect::from_xywh(200, 150, 160, 120), kGreen);
    painter.name(tools, "DevTools - example");
    painter.fill(tools, Rect{0, 60, 160, 120}, kRed);
    painter.sync();

    auto drawn = windows.wait_for([&](const auto& p) {
        return p.window == tools && p.shown && at(p.frame, 5, 5) == opaque(kGreen) && at(p.frame, 5, 100) == opaque(kRed);
    });
    ASSERT_TRUE(drawn) << "the other window's picture, both colours";
    EXPECT_EQ(drawn->rect, Rect::from_xywh(200, 150, 160, 120));
    EXPECT_EQ(drawn->title, "DevTools - example");

    display->resize_window(tools, {220, 130});
    EXPECT_TRUE(windows.wait_for([&](const auto& p) { return p.window == tools && p.shown && p.frame.width == 220; }))
        << "told with the size it was given";
    EXPECT_EQ(painter.size_of(tools), (Size{220, 130}));
    display->close_window(tools);
    EXPECT_EQ(painter.next_client_message(), painter.atom("WM_DELETE_WINDOW")) << "asked to close";

    // Where it is not wanted it goes; back where it is, it comes again.
    painter.move(tools, 10, 10);
    painter.sync();
    EXPECT_TRUE(windows.wait_for([&](const auto& p) { return p.window == tools && !p.shown; }));
    painter.move(tools, 300, 200);
    painter.sync();
    EXPECT_TRUE(windows.wait_for([&](const auto& p) { return p.window == tools && p.shown && p.rect.left == 300; }));
    EXPECT_FALSE(windows.any_of(page)) << "a window where it is not wanted is not told";
    EXPECT_FALSE(windows.any_of(menu)) << "nor is a popup";
}

// A client of the display, as a browser is, with a window taking `events`.
struct InputClient {
    xcb_connection_t* conn = nullptr;
    const xcb_screen_t* screen = nullptr;
    explicit InputClient(const OffscreenDisplay& display) {
        ::setenv("XAUTHORITY", display.authority().c_str(), 1);
        conn = xcb_connect(display.name().c_str(), nullptr);
        if (!xcb_connection_has_error(conn)) screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
    }
    ~InputClient() { xcb_disconnect(conn); }
    bool connected() const { return screen != nullptr; }
    xcb_window_t window(std::int16_t x, std::int16_t y, bool popup, std::uint32_t events) {
        const xcb_window_t w = xcb_generate_id(conn);
        const std::uint32_t values[] = {popup ? 1u : 0u, events};
        xcb_create_window(conn, XCB_COPY_FROM_PARENT, w, screen->root, x, y, 120, 80, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        xcb_map_window(conn, w);
        return w;
    }
    void sync() { std::free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr)); }
    // Hands each event that comes to `take` until it has what it waits for
    // (it gives true) or the wait runs out.
    template <class Take>
    void read_events(Take take) {
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        for (bool done = false; !done && std::chrono::steady_clock::now() < deadline;) {
            xcb_generic_event_t* e = xcb_poll_for_event(conn);
            if (!e) {
                std::this_thread::sleep_for(5ms);
                continue;
            }
            done = take(*e);
            std::free(e);
        }
    }
};

TEST_F(OffscreenDisplayTest, PointerAndKeysSentReachTheWindowUnderThePointer) {
    auto display = start();
    ASSERT_TRUE(display);
    InputClient client(*display);
    ASSERT_TRUE(client.connected());
    xcb_connection_t* conn = client.conn;
    client.window(100, 100, true,
                  XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_KEY_PRESS |
                      XCB_EVENT_MASK_KEY_RELEASE);
    // The keys go where the pointer is, as on a display with no window manager.
    xcb_set_input_focus(conn, XCB_INPUT_FOCUS_POINTER_ROOT, XCB_INPUT_FOCUS_POINTER_ROOT, XCB_CURRENT_TIME);
    client.sync();

    display->send_pointer({130, 125}, 3, true);
    display->send_pointer({130, 125}, 3, false);
    display->send_key(0xFF1B, true);  // Escape
    display->send_key(0xFF1B, false);
    std::vector<std::uint8_t> types;
    std::optional<Point> pressed_at;
    std::uint8_t button = 0;
    client.read_events([&](const xcb_generic_event_t& e) {
        const std::uint8_t type = e.response_type & 0x7F;
        if (type == XCB_BUTTON_PRESS) {
            const auto* b = reinterpret_cast<const xcb_button_press_event_t*>(&e);
            pressed_at = Point{b->event_x, b->event_y};
            button = b->detail;
        }
        if (type >= XCB_KEY_PRESS && type <= XCB_BUTTON_RELEASE) types.push_back(type);
        return types.size() == 4;
    });
    EXPECT_EQ(types, (std::vector<std::uint8_t>{XCB_BUTTON_PRESS, XCB_BUTTON_RELEASE, XCB_KEY_PRESS, XCB_KEY_RELEASE}));
    EXPECT_EQ(pressed_at, (Point{30, 25})) << "in the window's own pixels";
    EXPECT_EQ(button, 3);
}

// The keys a browser's window takes itself go to the window placed at a
// point: it gets the keyboard, above one placed there before it, and a key sent
// then reaches it wherever the pointer is.
TEST_F(OffscreenDisplayTest, TheWindowAtAPlaceTakesTheKeyboard) {
    auto display = start();
    ASSERT_TRUE(display);
    InputClient client(*display);
    ASSERT_TRUE(client.connected());
    xcb_connection_t* conn = client.conn;
    const xcb_window_t under = client.window(36, 5, false, XCB_EVENT_MASK_KEY_PRESS);
    const xcb_window_t page = client.window(36, 5, false, XCB_EVENT_MASK_KEY_PRESS);
    client.window(7, 5, true, XCB_EVENT_MASK_KEY_PRESS);  // a popup is never the one
    client.sync();

    EXPECT_FALSE(display->focus_window_at({7, 5}));
    EXPECT_FALSE(display->focus_window_at({300, 300}));
    ASSERT_TRUE(display->focus_window_at({36, 5}));
    std::unique_ptr<xcb_get_input_focus_reply_t, decltype(&std::free)> focus(
        xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr), &std::free);
    ASSERT_TRUE(focus);
    EXPECT_EQ(focus->focus, page) << "the topmost of the two at the place";
    EXPECT_NE(focus->focus, under);

    display->send_pointer({500, 500}, 0, false);
    display->send_key(0x66, true);  // f
    std::optional<xcb_window_t> typed_in;
    client.read_events([&](const xcb_generic_event_t& e) {
        if ((e.response_type & 0x7F) == XCB_KEY_PRESS) typed_in = reinterpret_cast<const xcb_key_press_event_t*>(&e)->event;
        return typed_in.has_value();
    });
    display->send_key(0x66, false);
    EXPECT_EQ(typed_in, std::optional<xcb_window_t>(page));
}

// A shortcut reaches the focused window as its key alone, the modifiers in
// the key's state: a page that had the person's modifiers already does not
// have them again. They hold for that key only.
TEST_F(OffscreenDisplayTest, AShortcutsModifiersAreInItsKeysStateWithNoKeyOfTheirOwn) {
    auto display = start();
    ASSERT_TRUE(display);
    InputClient client(*display);
    ASSERT_TRUE(client.connected());
    client.window(36, 5, false, XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE);
    client.sync();
    ASSERT_TRUE(display->focus_window_at({36, 5}));

    display->send_shortcut(0x3D, true, true, false);  // Ctrl+Shift+equal
    display->send_key(0x66, true);                    // then f alone
    display->send_key(0x66, false);
    struct Key {
        std::uint8_t type;
        std::uint16_t modifiers;
        bool operator==(const Key&) const = default;
    };
    std::vector<Key> keys;
    client.read_events([&](const xcb_generic_event_t& e) {
        const std::uint8_t type = e.response_type & 0x7F;
        if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
            const auto state = reinterpret_cast<const xcb_key_press_event_t*>(&e)->state;
            keys.push_back({type, std::uint16_t(state & (XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT))});
        }
        return keys.size() == 4;
    });
    constexpr std::uint16_t both = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT;
    EXPECT_EQ(keys, (std::vector<Key>{{XCB_KEY_PRESS, both}, {XCB_KEY_RELEASE, both}, {XCB_KEY_PRESS, 0},
                                      {XCB_KEY_RELEASE, 0}}));
}

// A page's button goes to its window as a person's press there: the window
// placed at the point comes above a window that covered it, still below a
// popup, and takes the press and its release at the point in its own pixels.
TEST_F(OffscreenDisplayTest, AButtonInTheWindowAtAPlaceReachesItAboveOneThatCoveredIt) {
    auto display = start();
    ASSERT_TRUE(display);
    InputClient client(*display);
    ASSERT_TRUE(client.connected());
    constexpr std::uint32_t kButtons = XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE;
    const xcb_window_t page = client.window(36, 5, false, kButtons);
    const xcb_window_t cover = client.window(50, 20, false, kButtons);  // over the page's point, mapped later
    const xcb_window_t popup = client.window(300, 300, true, kButtons);
    client.sync();

    EXPECT_FALSE(display->button_in_window({400, 400}, {30, 25}, 3, true)) << "no window there";
    ASSERT_TRUE(display->button_in_window({36, 5}, {30, 25}, 3, true));
    ASSERT_TRUE(display->button_in_window({36, 5}, {30, 25}, 3, false));
    struct Got {
        std::uint8_t type;
        xcb_window_t window;
        Point at;
        std::uint8_t button;
        bool operator==(const Got&) const = default;
    };
    std::vector<Got> got;
    client.read_events([&](const xcb_generic_event_t& e) {
        const std::uint8_t type = e.response_type & 0x7F;
        if (type == XCB_BUTTON_PRESS || type == XCB_BUTTON_RELEASE) {
            const auto* b = reinterpret_cast<const xcb_button_press_event_t*>(&e);
            got.push_back({type, b->event, Point{b->event_x, b->event_y}, b->detail});
        }
        return got.size() == 2;
    });
    EXPECT_EQ(got, (std::vector<Got>{{XCB_BUTTON_PRESS, page, {30, 25}, 3}, {XCB_BUTTON_RELEASE, page, {30, 25}, 3}}));

    std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
        xcb_query_tree_reply(client.conn, xcb_query_tree(client.conn, client.screen->root), nullptr), &std::free);
    ASSERT_TRUE(tree);
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const std::vector<xcb_window_t> order(children, children + xcb_query_tree_children_length(tree.get()));
    const auto place = [&](xcb_window_t w) { return std::ranges::find(order, w) - order.begin(); };
    EXPECT_GT(place(page), place(cover)) << "above the window that covered it";
    EXPECT_GT(place(popup), place(page)) << "still below the popup";
}

TEST_F(OffscreenDisplayTest, EachDrawingReachesTheSinkAndTheLastPictureShowsTheLastOfABurst) {
    auto display = start();
    ASSERT_TRUE(display);
    Painter painter(*display);
    ASSERT_TRUE(painter.connected());
    const Rect whole = Rect::from_xywh(0, 0, 400, 100);
    const xcb_window_t w = painter.window(whole.offset(10, 10), kBlue);
    Frames frames;
    auto watch = display->watch({10, 10}, whole, frames.sink());
    ASSERT_TRUE(frames.next(0));

    const struct {
        const char* name;
        bool shm;
    } ways[] = {{"PolyFillRectangle", false}, {"MIT-SHM PutImage", true}};
    std::uint32_t colour = 0x102030;
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        auto draw = [&](Rect r, std::uint32_t rgb) {
            if (way.shm) return painter.shm_fill(w, r, rgb);
            painter.fill(w, r, rgb);
            return true;
        };
        colour += 0x010101;
        std::size_t before = frames.count();
        ASSERT_TRUE(draw(whole, colour));
        painter.sync();
        EXPECT_TRUE(frames.wait_for([&](const Frame& f) { return all_of(f, colour); }, before)) << "a redraw";

        // Forty columns drawn one after another, as fast as they go: every
        // one shows in the end, however the reads fell between them.
        before = frames.count();
        auto column_colour = [&](int i) { return colour + std::uint32_t(i) * 0x000100u + 0x010000u; };
        for (int i = 0; i < 40; ++i) ASSERT_TRUE(draw(Rect::from_xywh(i * 10, 0, 10, 100), column_colour(i)));
        painter.sync();
        auto done = frames.wait_for(
            [&](const Frame& f) {
                for (int i = 0; i < 40; ++i)
                    if (at(f, i * 10 + 5, 50) != opaque(column_colour(i))) return false;
                return true;
            },
            before);
        EXPECT_TRUE(done) << "the last picture shows every column";
    }
}

// Each picture is handed on whole, though made from the last one's copy and
// only the part drawn anew: every drawing so far shows in it, in its place.
TEST_F(OffscreenDisplayTest, EveryPictureHoldsEveryDrawingBeforeIt) {
    auto display = start();
    ASSERT_TRUE(display);
    Painter painter(*display);
    ASSERT_TRUE(painter.connected());
    const Rect whole = Rect::from_xywh(0, 0, 300, 200);
    const xcb_window_t w = painter.window(whole.offset(10, 10), kBlue);
    Frames frames;
    auto watch = display->watch({10, 10}, whole, frames.sink());
    ASSERT_TRUE(frames.wait_for([](const Frame& f) { return all_of(f, kBlue); }));
    const Rect drawn[] = {Rect::from_xywh(0, 0, 8, 8),     Rect::from_xywh(292, 192, 8, 8), Rect::from_xywh(140, 90, 20, 20),
                          Rect::from_xywh(0, 150, 300, 4), Rect::from_xywh(200, 0, 4, 200), Rect::from_xywh(140, 90, 4, 4)};
    const std::uint32_t colours[] = {kRed, kGreen, kRed, kGreen, kRed, kGreen};
    for (std::size_t i = 0; i < std::size(drawn); ++i) {
        SCOPED_TRACE(i);
        const std::size_t before = frames.count();
        painter.fill(w, drawn[i], colours[i]);
        painter.sync();
        const Point inside{drawn[i].left + 1, drawn[i].top + 1};
        const auto got = frames.wait_for([&](const Frame& f) { return at(f, inside.x, inside.y) == opaque(colours[i]); }, before);
        ASSERT_TRUE(got) << "the drawing is read";
        // What each pixel must show: the last drawing over it, else the background.
        for (const Point p : {Point{1, 1}, Point{295, 195}, Point{150, 100}, Point{142, 92}, Point{10, 151}, Point{201, 10},
                              Point{250, 50}, Point{201, 151}}) {
            std::uint32_t expected = kBlue;
            for (std::size_t j = 0; j <= i; ++j)
                if (drawn[j].contains(p)) expected = colours[j];
            EXPECT_EQ(at(*got, p.x, p.y), opaque(expected)) << p.x << "," << p.y;
        }
    }
}

// The browser redraws the bounding box of a frame's changes: a part of the
// page under a changed tab strip comes again as it was, and is not handed on.
TEST_F(OffscreenDisplayTest, ADrawingThatLeavesThePixelsAsTheyWereIsNotHandedOn) {
    auto display = start();
    ASSERT_TRUE(display);
    Painter painter(*display);
    ASSERT_TRUE(painter.connected());
    const Rect whole = Rect::from_xywh(0, 0, 200, 100);
    const xcb_window_t a = painter.window(whole.offset(10, 10), kBlue);
    const xcb_window_t b = painter.window(whole.offset(10, 200), kBlue);
    // Watched first, so read before `b` in any pass that reads both.
    Frames frames_a, frames_b;
    auto watch_a = display->watch({10, 10}, whole, frames_a.sink());
    auto watch_b = display->watch({10, 200}, whole, frames_b.sink());
    ASSERT_TRUE(frames_a.wait_for([](const Frame& f) { return all_of(f, kBlue); }));
    ASSERT_TRUE(frames_b.wait_for([](const Frame& f) { return all_of(f, kBlue); }));
    const std::size_t a_before = frames_a.count();
    painter.fill(a, Rect::from_xywh(20, 20, 60, 40), kBlue);
    painter.sync();
    const std::size_t b_before = frames_b.count();
    painter.fill(b, Rect::from_xywh(20, 20, 60, 40), kRed);
    painter.sync();
    ASSERT_TRUE(frames_b.wait_for([](const Frame& f) { return at(f, 30, 30) == opaque(kRed); }, b_before));
    EXPECT_EQ(frames_a.count(), a_before) << "a picture as it was went on";
    painter.fill(a, Rect::from_xywh(20, 20, 60, 40), kGreen);
    painter.sync();
    const auto changed = frames_a.wait_for([](const Frame& f) { return at(f, 30, 30) == opaque(kGreen); }, a_before);
    ASSERT_TRUE(changed) << "a change after it still goes on";
    EXPECT_EQ(at(*changed, 5, 5), opaque(kBlue));
}

// Processor time the display's thread has used so far, in clock ticks; none when no thread has its name.
std::optional<long> display_thread_ticks() {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        if (name != "x11-offscreen") continue;
        std::string stat;
        std::getline(std::ifstream(task.path() / "stat"), stat);
        // After the name in parentheses: state, then fields 4 to 13; utime and stime are the 14th and 15th.
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        for (int i = 3; i <= 13; ++i) fields >> field;
        long user = 0, system = 0;
        fields >> user >> system;
        return user + system;
    }
    return std::nullopt;
}

TEST_F(OffscreenDisplayTest, ADrawingAfterAQuietSpellStillGivesTheWholePicture) {
    auto display = start();
    ASSERT_TRUE(display);
    Painter painter(*display);
    ASSERT_TRUE(painter.connected());
    const xcb_window_t w = painter.window(kSize.offset(10, 10), kBlue);
    painter.fill(w, kInner, kRed);
    painter.sync();
    Frames frames;
    auto watch = display->watch({10, 10}, kArea, frames.sink());
    ASSERT_TRUE(frames.wait_for(two_colours));
    // A small drawing comes with the part read anew, in the picture's own
    // place: where it may differ from the one before.
    const std::size_t before_small = frames.count();
    painter.fill(w, Rect::from_xywh(30, 20, 6, 4), kGreen);
    painter.sync();
    const auto small = frames.wait_for([](const Frame& f) { return at(f, 12, 12) == opaque(kGreen); }, before_small);
    ASSERT_TRUE(small);
    ASSERT_TRUE(small->changed) << "a patched picture tells its part";
    const Rect drawn = Rect::from_xywh(10, 10, 6, 4);
    EXPECT_EQ(small->changed->intersect(drawn), drawn);
    EXPECT_EQ(small->changed->intersect(Rect{0, 0, small->width, small->height}), *small->changed);
    // Longer than the display keeps its pictures to patch once nothing is drawn.
    std::this_thread::sleep_for(3s);
    // Having given them back, its thread sleeps until the next event: it
    // polled without end while it thought it still kept one.
    const auto idle_from = display_thread_ticks();
    ASSERT_TRUE(idle_from) << "no thread of the display";
    std::this_thread::sleep_for(1s);
    const auto idle_to = display_thread_ticks();
    ASSERT_TRUE(idle_to);
    EXPECT_LT(*idle_to - *idle_from, ::sysconf(_SC_CLK_TCK) / 10) << "the quiet display's thread kept a processor busy";
    const std::size_t before = frames.count();
    painter.fill(w, Rect::from_xywh(60, 30, 10, 10), kGreen);
    painter.sync();
    const auto after = frames.wait_for([](const Frame& f) { return at(f, 45, 25) == opaque(kGreen); }, before);
    ASSERT_TRUE(after) << "the small drawing is read";
    EXPECT_FALSE(after->changed) << "read whole, so all of it may be new";
    EXPECT_EQ(at(*after, 10, 5), opaque(kBlue)) << "with what was drawn before it";
    EXPECT_EQ(at(*after, 80, 40), opaque(kRed));
}

TEST_F(OffscreenDisplayTest, OverlappingWindowsKeepTheirOwnPixels) {
    auto display = start();
    ASSERT_TRUE(display);
    Painter painter(*display);
    ASSERT_TRUE(painter.connected());
    const Rect size = Rect::from_xywh(0, 0, 300, 200);
    const xcb_window_t under = painter.window(size.offset(100, 100), kRed);
    painter.window(size.offset(150, 150), kBlue);  // above, over most of it
    Frames under_frames, over_frames;
    auto under_watch = display->watch({100, 100}, size, under_frames.sink());
    auto over_watch = display->watch({150, 150}, size, over_frames.sink());
    auto first_under = under_frames.next(0);
    auto first_over = over_frames.next(0);
    ASSERT_TRUE(first_under && first_over);
    EXPECT_TRUE(all_of(*first_under, kRed));
    EXPECT_TRUE(all_of(*first_over, kBlue));

    // Drawn where the other covers it, and still read.
    const std::size_t before = under_frames.count();
    painter.fill(under, {100, 100, 300, 200}, kGreen);
    painter.sync();
    auto redrawn = under_frames.wait_for([](const Frame& f) { return at(f, 150, 150) == opaque(kGreen); }, before);
    ASSERT_TRUE(redrawn);
    EXPECT_EQ(at(*redrawn, 50, 50), opaque(kRed));
}

TEST_F(OffscreenDisplayTest, WindowsPartlyOffTheScreenOrLargerThanItAreReadWhole) {
    auto display = start(640, 480);
    ASSERT_TRUE(display);
    Painter painter(*display);
    ASSERT_TRUE(painter.connected());
    const struct {
        const char* name;
        Rect place;
    } cases[] = {
        {"off the left and bottom edges", Rect::from_xywh(-100, 400, 400, 200)},
        {"off the right and top edges", Rect::from_xywh(500, -50, 300, 150)},
        {"larger than the screen", Rect::from_xywh(5, 5, 1000, 700)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::int32_t width = c.place.width(), height = c.place.height();
        const xcb_window_t w = painter.window(c.place, kGrey);
        // Each corner in its own colour, most of them drawn off the screen.
        const std::uint32_t corners[] = {kRed, kGreen, kBlue, kWhite};
        const Point spots[] = {{0, 0}, {width - 20, 0}, {0, height - 20}, {width - 20, height - 20}};
        for (int i = 0; i < 4; ++i) painter.fill(w, Rect::from_xywh(spots[i].x, spots[i].y, 20, 20), corners[i]);
        painter.sync();
        Frames frames;
        auto watch = display->watch({c.place.left, c.place.top}, Rect::from_xywh(0, 0, width, height), frames.sink());
        auto first = frames.next(0);
        ASSERT_TRUE(first);
        EXPECT_EQ(first->width, width);
        EXPECT_EQ(first->height, height);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(at(*first, spots[i].x + 10, spots[i].y + 10), opaque(corners[i])) << "corner " << i;
        EXPECT_EQ(at(*first, width / 2, height / 2), opaque(kGrey));
    }
}

TEST_F(OffscreenDisplayTest, TheAreaChangesAndIsCutToTheWindow) {
    auto display = start();
    ASSERT_TRUE(display);
    Painter painter(*display);
    ASSERT_TRUE(painter.connected());
    const Point origin{30, 30};
    const xcb_window_t w = painter.window(Rect::from_xywh(origin.x, origin.y, 300, 200), kBlue);
    painter.fill(w, {100, 50, 200, 150}, kRed);
    painter.sync();
    Frames frames;
    auto watch = display->watch(origin, {-20, -10, 30, 30}, frames.sink());
    auto first = frames.next(0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->offset, (Point{0, 0})) << "cut from the start";
    EXPECT_EQ(first->width, 30);
    EXPECT_EQ(first->height, 30);

    const struct {
        Rect area;
        Rect expected;           // what is read, in window coordinates; empty for nothing
        std::optional<Point> red;  // a spot of the inner rectangle, in the frame
    } cases[] = {
        {{0, 0, 300, 200}, {0, 0, 300, 200}, Point{150, 100}},   // larger
        {{110, 60, 130, 70}, {110, 60, 130, 70}, Point{0, 0}},   // smaller
        {{250, 150, 400, 300}, {250, 150, 300, 200}, std::nullopt},  // over the far edges
        {{400, 300, 500, 400}, {}, std::nullopt},                // wholly outside
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.area.left << "," << c.area.top << " - " << c.area.right << "," << c.area.bottom);
        const std::size_t before = frames.count();
        watch->set_area(c.area);
        auto f = frames.next(before);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->width, c.expected.width());
        EXPECT_EQ(f->height, c.expected.height());
        EXPECT_EQ(f->pixels.size(), std::size_t(c.expected.width()) * std::size_t(c.expected.height()));
        if (!c.expected.empty()) {
            EXPECT_EQ(f->offset, (Point{c.expected.left, c.expected.top}));
        }
        if (c.red) {
            EXPECT_EQ(at(*f, c.red->x, c.red->y), opaque(kRed));
        } else if (!c.expected.empty()) {
            EXPECT_EQ(at(*f, 0, 0), opaque(kBlue));
        }
    }

    // The window grows under an area that was cut: read again at the new size.
    std::size_t before = frames.count();
    watch->set_area({250, 150, 400, 300});
    ASSERT_TRUE(frames.wait_for([](const Frame& f) { return f.width == 50; }, before));
    before = frames.count();
    painter.resize(w, 500, 400);
    painter.sync();
    EXPECT_TRUE(frames.wait_for(
        [](const Frame& f) { return f.width == 150 && f.height == 150 && all_of(f, kBlue); }, before));
}

TEST_F(OffscreenDisplayTest, OnlyClientsWithTheCookieGetIn) {
    auto display = start(800, 600, "made/here/auth");  // missing folders are made
    ASSERT_TRUE(display);
    struct stat st{};
    ASSERT_EQ(::stat(display->authority().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(display->authority().parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // One entry: any host, this display's number, a 16-byte cookie.
    std::ifstream in(display->authority(), std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), {});
    std::size_t at_byte = 0;
    auto u16 = [&] {
        if (at_byte + 2 > file.size()) return -1;
        const int v = (std::uint8_t(file[at_byte]) << 8) | std::uint8_t(file[at_byte + 1]);
        at_byte += 2;
        return v;
    };
    auto counted = [&] {
        const int n = u16();
        if (n < 0 || at_byte + std::size_t(n) > file.size()) return std::string("<bad>");
        std::string s = file.substr(at_byte, std::size_t(n));
        at_byte += std::size_t(n);
        return s;
    };
    EXPECT_EQ(u16(), 0xFFFF);
    counted();  // address: any for FamilyWild
    EXPECT_EQ(":" + counted(), display->name());
    EXPECT_EQ(counted(), "MIT-MAGIC-COOKIE-1");
    std::string cookie = counted();
    ASSERT_EQ(cookie.size(), 16u);
    EXPECT_EQ(at_byte, file.size());

    std::string wrong = cookie;
    wrong[0] = char(wrong[0] ^ 1);
    const std::string missing = (folder_ / "none").string();
    const struct {
        const char* name;
        const char* xauthority;      // through XAUTHORITY when set
        const std::string* cookie;   // else explicitly
        bool admitted;
    } cases[] = {
        {"the authority file", display->authority().c_str(), nullptr, true},
        {"no authority file", missing.c_str(), nullptr, false},
        {"the cookie", nullptr, &cookie, true},
        {"another cookie", nullptr, &wrong, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        xcb_connection_t* conn = nullptr;
        if (c.xauthority) {
            ::setenv("XAUTHORITY", c.xauthority, 1);
            conn = xcb_connect(display->name().c_str(), nullptr);
        } else {
            char name[] = "MIT-MAGIC-COOKIE-1";
            xcb_auth_info_t auth{int(sizeof name - 1), name, int(c.cookie->size()), const_cast<char*>(c.cookie->data())};
            conn = xcb_connect_to_display_with_auth_info(display->name().c_str(), &auth, nullptr);
        }
        EXPECT_EQ(xcb_connection_has_error(conn) == 0, c.admitted);
        xcb_disconnect(conn);
    }
}

TEST_F(OffscreenDisplayTest, StartRefusesBadOptionsAndAMissingServer) {
    const struct {
        const char* name;
        std::int32_t width, height;
        bool folder;
        Error error;
    } cases[] = {
        {"no width", 0, 600, true, Error::InvalidArgument},
        {"too tall", 800, kMaxSurfaceExtent + 1, true, Error::InvalidArgument},
        {"no folder", 800, 600, false, Error::InvalidArgument},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto display = OffscreenDisplay::start({c.width, c.height, c.folder ? folder_ : std::filesystem::path()});
        ASSERT_FALSE(display);
        EXPECT_EQ(display.error(), c.error);
    }

    // A folder that cannot be made.
    { std::ofstream(folder_ / "file") << "x"; }
    auto under_file = OffscreenDisplay::start({800, 600, folder_ / "file" / "auth"});
    ASSERT_FALSE(under_file);
    EXPECT_EQ(under_file.error(), Error::DisplayUnavailable);

    // No Xvfb to run: nothing is left behind.
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    std::filesystem::create_directory(folder_ / "empty");
    ::setenv("PATH", (folder_ / "empty").c_str(), 1);
    auto none = OffscreenDisplay::start({800, 600, folder_ / "auth"});
    ::setenv("PATH", path.c_str(), 1);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), Error::DisplayUnavailable);
    EXPECT_TRUE(std::filesystem::is_empty(folder_ / "auth")) << "the cookie file is removed";
}

TEST_F(OffscreenDisplayTest, ADroppedWatchIsNotCalledAgain) {
    auto display = start();
    ASSERT_TRUE(display);
    Painter painter(*display);
    ASSERT_TRUE(painter.connected());
    const Point origin{50, 50};
    const Rect whole = Rect::from_xywh(0, 0, 100, 100);
    const xcb_window_t w = painter.window(whole.offset(origin.x, origin.y), kBlue);
    Frames witness;
    auto witness_watch = display->watch(origin, whole, witness.sink());
    ASSERT_TRUE(witness.next(0));
    // Each drawing the witness has seen was read for every watch of the window.
    std::uint32_t colour = 0x101010;
    auto draw_and_see = [&] {
        colour += 0x010101;
        const std::size_t before = witness.count();
        painter.fill(w, whole, colour);
        painter.sync();
        return witness.wait_for([&](const Frame& f) { return all_of(f, colour); }, before).has_value();
    };

    // Dropped between calls.
    {
        Frames frames;
        auto watch = display->watch(origin, whole, frames.sink());
        ASSERT_TRUE(frames.next(0));
        watch.reset();
        const std::size_t calls = frames.count();
        ASSERT_TRUE(draw_and_see());
        ASSERT_TRUE(draw_and_see());
        EXPECT_EQ(frames.count(), calls);
    }

    // Dropped while its sink runs: the drop waits for that call.
    {
        std::mutex mutex;
        std::condition_variable changed;
        int calls = 0;
        bool in_call = false;
        auto watch = display->watch(origin, whole, [&](Frame) {
            {
                std::lock_guard lock(mutex);
                ++calls;
                in_call = true;
            }
            changed.notify_all();
            std::this_thread::sleep_for(200ms);  // holds the call open for the drop below
            std::lock_guard lock(mutex);
            in_call = false;
        });
        {
            std::unique_lock lock(mutex);
            ASSERT_TRUE(changed.wait_for(lock, kWait, [&] { return in_call; }));
        }
        watch.reset();
        std::lock_guard lock(mutex);
        EXPECT_FALSE(in_call) << "the call had returned";
        const int seen = calls;
        EXPECT_EQ(seen, 1);
    }
    ASSERT_TRUE(draw_and_see());

    // Dropped by its own sink, on the display's thread: no wait for itself.
    {
        std::mutex mutex;
        std::unique_ptr<Watch> self;
        int calls = 0;
        {
            std::lock_guard lock(mutex);
            self = display->watch(origin, whole, [&](Frame) {
                std::lock_guard lock(mutex);
                ++calls;
                self.reset();
            });
        }
        ASSERT_TRUE(draw_and_see());
        ASSERT_TRUE(draw_and_see()) << "the display goes on";
        std::lock_guard lock(mutex);
        EXPECT_EQ(self, nullptr);
        EXPECT_EQ(calls, 1);
    }
}


using ostrel::winsys::testing::process_with_argument;

// A process's resident memory in KiB; 0 when it cannot be read.
std::size_t resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6));
    return 0;
}

TEST_F(OffscreenDisplayTest, TheServerGivesBackThePixelsOfWindowsThatWent) {
    auto display = start();
    ASSERT_TRUE(display);
    const pid_t pid = process_with_argument(display->authority().string());
    ASSERT_GT(pid, 0) << "the server, found by its -auth";
    Painter painter(*display);
    ASSERT_TRUE(painter.connected());
    const std::size_t before = resident_kib(pid);
    ASSERT_GT(before, 0u);
    // Each window's pixels (Composite keeps them) painted whole, then gone; the
    // later, smaller one came from the server's heap, which kept it.
    for (const Rect r : {Rect::from_xywh(0, 0, 1600, 1200), Rect::from_xywh(0, 0, 1400, 1000)}) {
        const xcb_window_t w = painter.window(r, kBlue);
        painter.fill(w, r, kRed);
        painter.sync();
        painter.destroy(w);
        painter.sync();
    }
    EXPECT_LT(resident_kib(pid), before + 2048) << "the pixels of the second window went back";
}

TEST_F(OffscreenDisplayTest, DroppingTheDisplayEndsTheServer) {
    auto display = start();
    ASSERT_TRUE(display);
    const pid_t pid = process_with_argument(display->authority().string());
    ASSERT_GT(pid, 0) << "the server, found by its -auth";
    const std::string socket = "/tmp/.X11-unix/X" + display->name().substr(1);
    struct stat socket_stat{};
    ASSERT_EQ(::stat(socket.c_str(), &socket_stat), 0);
    const auto authority = display->authority();
    const std::string name = display->name();
    Frames frames;
    auto outliving = display->watch({0, 0}, {0, 0, 10, 10}, frames.sink());
    // Its root carries a mark, by which a server answering at its name later
    // (another test's, which takes anyone, on the number freed) is told apart.
    constexpr std::string_view kMark = "OSTREL_TEST_ENDED_SERVER";
    ::setenv("XAUTHORITY", authority.c_str(), 1);
    {
        xcb_connection_t* marking = xcb_connect(name.c_str(), nullptr);
        ASSERT_EQ(xcb_connection_has_error(marking), 0);
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
            xcb_intern_atom_reply(marking, xcb_intern_atom(marking, 0, std::uint16_t(kMark.size()), kMark.data()), nullptr),
            &std::free);
        ASSERT_TRUE(atom);
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(marking)).data->root;
        xcb_change_property(marking, XCB_PROP_MODE_REPLACE, root, atom->atom, XCB_ATOM_STRING, 8, 1, "1");
        std::free(xcb_get_input_focus_reply(marking, xcb_get_input_focus(marking), nullptr));
        xcb_disconnect(marking);
    }

    display.reset();
    EXPECT_FALSE(std::filesystem::exists(authority)) << "the cookie file is removed";
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    const int alive = ::kill(pid, 0);
    const int error = errno;
    EXPECT_EQ(alive, -1) << "the server's process is gone";
    EXPECT_EQ(error, ESRCH);
    // Another server may have taken the number since: then the path is its socket, made later.
    struct stat after{};
    const bool same = ::stat(socket.c_str(), &after) == 0 && after.st_ino == socket_stat.st_ino &&
                      after.st_ctim.tv_sec == socket_stat.st_ctim.tv_sec &&
                      after.st_ctim.tv_nsec == socket_stat.st_ctim.tv_nsec;
    EXPECT_FALSE(same) << "it ended as asked, and removed its socket";
    // Nothing answers at its name but, maybe, another server, without the mark.
    xcb_connection_t* conn = xcb_connect(name.c_str(), nullptr);
    if (xcb_connection_has_error(conn) == 0) {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
            xcb_intern_atom_reply(conn, xcb_intern_atom(conn, 1, std::uint16_t(kMark.size()), kMark.data()), nullptr),
            &std::free);
        if (atom && atom->atom != XCB_ATOM_NONE) {
            const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root;
            std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> mark(
                xcb_get_property_reply(conn, xcb_get_property(conn, 0, root, atom->atom, XCB_ATOM_STRING, 0, 1), nullptr),
                &std::free);
            EXPECT_TRUE(!mark || mark->type == XCB_ATOM_NONE) << "the ended server still answers at " << name;
        }
    }
    xcb_disconnect(conn);

    // A watch held past the display stays harmless.
    outliving->set_area({0, 0, 20, 20});
    outliving.reset();
    EXPECT_EQ(frames.count(), 0u);
}

// A server started before an exec and handed over is the one the display
// takes when it is for this display: its cookie file and the server reading
// it are the display's. One started for another display is ended, and the
// display starts its own.
TEST_F(OffscreenDisplayTest, TakesTheServerHandedOverForItAndEndsOneForAnother) {
    // The cookie goes in no environment: it is read from the server's own
    // file, and a server whose file is gone is not taken either.
    enum class Case { Same, OtherScreen, CookieFileGone };
    for (const Case c : {Case::Same, Case::OtherScreen, Case::CookieFileGone}) {
        SCOPED_TRACE(int(c));
        const bool same = c == Case::Same;
        auto server = spawn_display_server(folder_ / "auth", 800, c == Case::OtherScreen ? 601 : 600);
        ASSERT_TRUE(server);
        const pid_t pid = server->server.pid();
        const auto authority = server->authority;
        hand_display_server_over(std::move(*server));
        if (c == Case::CookieFileGone) std::filesystem::remove(authority);
        keep_handed_over_display_server();
        EXPECT_EQ(std::getenv("OSTREL_BROWSER_DISPLAY_SERVER"), nullptr);
        auto display = start();
        ASSERT_TRUE(display);
        EXPECT_EQ(display->authority() == authority, same);
        EXPECT_EQ(process_with_argument(display->authority().string()) == pid, same);
        if (!same) {
            const auto deadline = std::chrono::steady_clock::now() + kWait;
            while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
            EXPECT_NE(::kill(pid, 0), 0) << "the server not taken is ended";
            EXPECT_FALSE(std::filesystem::exists(authority));
        }
        // Taken once: the next display starts its own.
        auto next = start();
        ASSERT_TRUE(next);
        EXPECT_NE(next->authority(), authority);
    }
}

// A client may be started on a server as soon as it listens, before it takes
// clients: the name found is the one the display then has, and a server that
// has ended listens as nothing.
TEST_F(OffscreenDisplayTest, AHandedOverServerIsFoundListeningAsTheDisplayItBecomes) {
    auto server = spawn_display_server(folder_ / "auth", 800, 600);
    ASSERT_TRUE(server);
    const auto listening = wait_for_listening(*server, kWait);
    ASSERT_TRUE(listening);
    hand_display_server_over(std::move(*server));
    keep_handed_over_display_server();
    auto display = start();
    ASSERT_TRUE(display);
    EXPECT_EQ(display->name(), *listening);

    auto ended = spawn_display_server(folder_ / "auth", 800, 600);
    ASSERT_TRUE(ended);
    ended->server.terminate();
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (ended->server.poll_exit().value_or(std::nullopt) == std::nullopt && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(wait_for_listening(*ended, kWait), std::nullopt);
}

// A server that dies under the display says so: a browser started after it
// must not be given a display that is not there.
TEST_F(OffscreenDisplayTest, AServerThatDiesLeavesTheDisplayNotAlive) {
    auto display = start();
    ASSERT_TRUE(display);
    EXPECT_TRUE(display->alive());
    const pid_t pid = process_with_argument(display->authority().string());
    ASSERT_GT(pid, 0) << "the server, found by its -auth";
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (display->alive() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(display->alive());
}

}  // namespace
}  // namespace ostrel::winsys::x11
