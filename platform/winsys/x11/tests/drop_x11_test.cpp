// Drags from another X client (XDND) onto our windows, on our own Xvfb: a
// small source client of the test's own offers a URI list; the drop target of
// the window under the pointer (or of its parent) receives local file paths,
// or else web links, and a drag whose data never comes ends with a leave.
// Drags out of our windows go the other way, to a small target client of the
// test's own or back onto a window of ours.
#include <ostrel/winsys/testing/winsys_fixture.h>
#include <ostrel/testing/eventually.h>
#include <ostrel/winsys/testing/x_selection.h>
#include <ostrel/winsys/testing/binary_xvfb.h>
#include <ostrel/winsys/testing/x_client.h>

#include <ostrel/winsys/x11/presenter.h>

#include <xcb/xcb.h>

#include <poll.h>

#include <atomic>
#include <optional>
#include <thread>

namespace ostrel::winsys::testing {
namespace {

using namespace std::chrono_literals;

Xvfb* drop_xvfb() { return binary_xvfb(); }

// Notes what reaches it, on the window's thread.
class RecordingTarget final : public DropTarget {
public:
    bool drag_enter(const DragData& data, std::uint32_t, Point) override {
        std::string types;
        for (const auto& [mime, value] : data.items) types += " " + mime;
        WinsysTest::note("enter" + types);
        return true;
    }
    bool drag_over(std::uint32_t, Point) override { return true; }
    bool drag_leave() override {
        WinsysTest::note("leave");
        return true;
    }
    bool drop(const DragData& data, std::uint32_t, Point) override {
        std::string got;
        for (const auto& f : data.files) got += " " + f;
        for (const auto& [mime, value] : data.items) got += " " + mime + "=" + value;
        WinsysTest::note("drop" + got);
        return true;
    }
};

class DropX11 : public WinsysTest {
protected:
    void SetUp() override {
        WinsysTest::SetUp();
        set_clock(nullptr);
        if (drop_xvfb()->display().empty()) GTEST_SKIP() << "Xvfb could not be started";
        auto p = x11::Presenter::start({drop_xvfb()->display(), false, [] { ADD_FAILURE() << "the display went away"; }});
        ASSERT_TRUE(p.has_value());
        presenter = std::move(*p);
        top = make_window(Rect::from_xywh(40, 40, 300, 200));
        // The target is the parent's: drops on the child find it.
        child = make_window(Rect::from_xywh(50, 50, 100, 100), WS_CHILD | WS_VISIBLE, top);
        ASSERT_TRUE(register_drag_drop(top, std::make_shared<RecordingTarget>()));
        pump_pending();
        presenter->flush();
        ASSERT_NE(presenter->x_window(top), 0u);
    }
    void TearDown() override {
        presenter.reset();
        WinsysTest::TearDown();
    }
    // The notes of the target once `count` are in.
    std::vector<std::string> notes(std::size_t count) {
        std::vector<std::string> got;
        pump_until([&] {
            auto more = take_log();
            got.insert(got.end(), more.begin(), more.end());
            return got.size() >= count;
        }, ostrel::testing::kWaitLimit);
        return got;
    }

    std::unique_ptr<x11::Presenter> presenter;
    Hwnd top = Hwnd::Null, child = Hwnd::Null;
};

TEST_F(DropX11, AFileUriOfThisHostReachesTheTargetAsAPathAWebLinkAsALinkAndOtherUrisAreRefused) {
    struct Case {
        std::string list;
        bool accepted;
        std::vector<std::string> notes;
    };
    const std::vector<Case> cases = {
        {"file:///tmp/dropped%20file.txt\r\n", true, {"enter text/uri-list", "drop /tmp/dropped file.txt"}},
        // A web link comes as one, as a browser takes a link dragged out of another.
        {"https://example.com/x.txt\r\n", true,
         {"enter text/uri-list", "drop text/uri-list=https://example.com/x.txt\r\n text/plain=https://example.com/x.txt"}},
        {"file://elsewhere.example/etc/passwd\r\n", false, {"enter text/uri-list", "leave"}},
        {"http://a/\r\nfile://localhost/tmp/b\r\n", true, {"enter text/uri-list", "drop /tmp/b"}},
    };
    for (const auto& c : cases) {
        XdndSource source(drop_xvfb()->display(), c.list, true);
        const auto out = source.drag(presenter->x_window(top), 40 + 50 + 10, 40 + 50 + 10);
        EXPECT_TRUE(out.accepted_at_position) << c.list;
        EXPECT_TRUE(out.finished) << c.list;
        EXPECT_EQ(out.accepted_at_drop, c.accepted) << c.list;
        EXPECT_EQ(notes(c.notes.size()), c.notes) << c.list;
    }
}

TEST_F(DropX11, ADropWhoseDataNeverComesEndsWithALeaveAndNoCapture) {
    XdndSource source(drop_xvfb()->display(), "file:///tmp/x\r\n", false);
    const auto out = source.drag(presenter->x_window(top), 100, 100);
    EXPECT_TRUE(out.finished);
    EXPECT_FALSE(out.accepted_at_drop);
    EXPECT_EQ(notes(2), (std::vector<std::string>{"enter text/uri-list", "leave"}));
    EXPECT_EQ(capture(), Hwnd::Null);
}

TEST_F(DropX11, ADragOutsideAnyTargetIsNotAccepted) {
    revoke_drag_drop(top);
    XdndSource source(drop_xvfb()->display(), "file:///tmp/x\r\n", true);
    const auto out = source.drag(presenter->x_window(top), 100, 100);
    EXPECT_FALSE(out.accepted_at_position);
    EXPECT_TRUE(out.finished);
    EXPECT_FALSE(out.accepted_at_drop);
}

// Another program's window that takes drops (XDND 5) as a file manager or an
// editor does: it accepts text with `action`, fetches it at the drop and notes
// what came. Through a proxy its drops go to an unseen window of its own, as a
// desktop's root does; a stale proxy (one not naming itself) is left over
// from a client gone, and the window takes its drops itself.
enum class Proxy { None, Own, Stale };
class DropReader {
public:
    DropReader(const std::string& display, Rect at, const char* action = "XdndActionCopy", Proxy proxy = Proxy::None)
        : conn_(xcb_connect(display.c_str(), nullptr)) {
        const auto* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
        window_ = xcb_generate_id(conn_);
        const std::uint32_t values[] = {screen->white_pixel, 1};
        xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window_, screen->root, std::int16_t(at.left), std::int16_t(at.top),
                          std::uint16_t(at.width()), std::uint16_t(at.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        const std::uint32_t version = 5;
        xcb_window_t site = window_;
        if (proxy != Proxy::None) {
            site = xcb_generate_id(conn_);
            xcb_create_window(conn_, 0, site, screen->root, -10, -10, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                              XCB_COPY_FROM_PARENT, 0, nullptr);
            xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, window_, atom("XdndProxy"), XCB_ATOM_WINDOW, 32, 1, &site);
            if (proxy == Proxy::Own)
                xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, site, atom("XdndProxy"), XCB_ATOM_WINDOW, 32, 1, &site);
            else
                site = window_;
        }
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, site, atom("XdndAware"), XCB_ATOM_ATOM, 32, 1, &version);
        action_ = atom(action);
        xcb_map_window(conn_, window_);
        std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
        thread_ = std::thread([this] { serve(); });
    }
    ~DropReader() {
        stop_ = true;
        thread_.join();
        xcb_disconnect(conn_);
    }
    // What it heard, once `count` notes are in.
    std::vector<std::string> notes(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, ostrel::testing::kWaitLimit, [&] { return notes_.size() >= count; });
        return notes_;
    }
    // Every message named the window under the pointer, even through a proxy.
    bool messages_named_window() const { return !misnamed_; }
    // The action the last position asked for.
    std::string asked() {
        std::lock_guard lock(mutex_);
        return asked_;
    }
    // Whether another client could take the pointer now (it lets go at once).
    bool pointer_free() {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
        auto* r = xcb_grab_pointer_reply(conn_,
                                         xcb_grab_pointer(conn_, 0, root, 0, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC,
                                                          XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
                                         nullptr);
        const bool free = r && r->status == XCB_GRAB_STATUS_SUCCESS;
        std::free(r);
        if (free) xcb_ungrab_pointer(conn_, XCB_CURRENT_TIME);
        xcb_flush(conn_);
        return free;
    }
    // Presses and lets go of Escape on the display, as a person does.
    void press_escape() {
        const xcb_setup_t* setup = xcb_get_setup(conn_);
        const auto count = std::uint8_t(setup->max_keycode - setup->min_keycode + 1);
        auto* map = xcb_get_keyboard_mapping_reply(conn_, xcb_get_keyboard_mapping(conn_, setup->min_keycode, count), nullptr);
        ASSERT_NE(map, nullptr);
        const auto* syms = xcb_get_keyboard_mapping_keysyms(map);
        xcb_keycode_t escape = 0;
        for (int i = 0; i < xcb_get_keyboard_mapping_keysyms_length(map) && escape == 0; ++i)
            if (syms[i] == 0xff1b) escape = xcb_keycode_t(setup->min_keycode + i / map->keysyms_per_keycode);
        std::free(map);
        ASSERT_NE(escape, 0) << "no key gives Escape";
        xcb_test_fake_input(conn_, XCB_KEY_PRESS, escape, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(conn_, XCB_KEY_RELEASE, escape, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
    }

private:
    xcb_atom_t atom(const char* name) { return atom_named(conn_, name); }
    void note(std::string s) {
        {
            std::lock_guard lock(mutex_);
            notes_.push_back(std::move(s));
        }
        changed_.notify_all();
    }
    void tell(xcb_window_t source, const char* type, std::uint32_t flags, xcb_atom_t action, int action_at) {
        xcb_client_message_event_t m{};
        m.response_type = XCB_CLIENT_MESSAGE;
        m.format = 32;
        m.window = source;
        m.type = atom(type);
        m.data.data32[0] = window_;
        m.data.data32[1] = flags;
        m.data.data32[action_at] = action;
        xcb_send_event(conn_, 0, source, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&m));
        xcb_flush(conn_);
    }
    void serve() {
        const xcb_atom_t enter = atom("XdndEnter"), position = atom("XdndPosition"), drop = atom("XdndDrop"),
                         leave = atom("XdndLeave"), text = atom("text/plain;charset=utf-8"),
                         type_list = atom("XdndTypeList"), selection = atom("XdndSelection"), into = atom("READ");
        xcb_window_t source = 0;
        while (!stop_) {
            pollfd p{xcb_get_file_descriptor(conn_), POLLIN, 0};
            ::poll(&p, 1, 20);
            while (auto* e = xcb_poll_for_event(conn_)) {
                const auto type = e->response_type & 0x7F;
                if (type == XCB_CLIENT_MESSAGE) {
                    const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(e);
                    if (m->window != window_) misnamed_ = true;
                    if (m->type == enter) {
                        source = m->data.data32[0];
                        std::string types = "enter";
                        if (m->data.data32[1] & 1) {
                            auto* r = xcb_get_property_reply(
                                conn_, xcb_get_property(conn_, 0, source, type_list, XCB_ATOM_ATOM, 0, 64), nullptr);
                            const auto* atoms = r ? static_cast<const xcb_atom_t*>(xcb_get_property_value(r)) : nullptr;
                            for (int i = 0; r && i < xcb_get_property_value_length(r) / 4; ++i) types += " " + name_of_atom(conn_, atoms[i]);
                            std::free(r);
                        }
                        note(types);
                    } else if (m->type == position) {
                        {
                            std::lock_guard lock(mutex_);
                            asked_ = name_of_atom(conn_, m->data.data32[4]);
                        }
                        tell(source, "XdndStatus", 1, action_, 4);
                    } else if (m->type == leave) {
                        note("leave");
                    } else if (m->type == drop) {
                        xcb_convert_selection(conn_, window_, selection, text, into, m->data.data32[2]);
                        xcb_flush(conn_);
                    }
                } else if (type == XCB_SELECTION_NOTIFY) {
                    const auto* n = reinterpret_cast<const xcb_selection_notify_event_t*>(e);
                    std::string got = "drop";
                    if (n->property != XCB_ATOM_NONE) {
                        auto* r = xcb_get_property_reply(
                            conn_, xcb_get_property(conn_, 1, window_, into, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr);
                        if (r) got += " " + std::string(static_cast<const char*>(xcb_get_property_value(r)),
                                                        std::size_t(xcb_get_property_value_length(r)));
                        std::free(r);
                    }
                    tell(source, "XdndFinished", n->property != XCB_ATOM_NONE ? 1 : 0, action_, 2);
                    note(got);
                }
                std::free(e);
            }
        }
    }

    xcb_connection_t* conn_;
    xcb_window_t window_ = 0;
    xcb_atom_t action_ = XCB_ATOM_NONE;
    std::atomic<bool> misnamed_{false};
    std::string asked_;  // under mutex_
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> notes_;
};

// The window's thread and the presenter's note in either order.
std::vector<std::string> sorted(std::vector<std::string> notes) {
    std::ranges::sort(notes);
    return notes;
}

class DragOutX11 : public DropX11 {
protected:
    // A press in our window, then a drag of `data` from it; true once it began
    // (our own window, under the pointer, heard of it).
    bool begin(const DragData& data) {
        pointer.press(100, 100);
        pointer.sync();
        const bool asked = x11::start_drag(top, data, note_effect);
        return asked && notes(1) == std::vector<std::string>{"enter text/plain"};
    }
    // "done" and the effect the drag ended with.
    static void note_effect(std::uint32_t effect) { note("done " + std::to_string(effect)); }
    XClient pointer{drop_xvfb()->display()};
};

TEST_F(DragOutX11, AWordDraggedOutReachesAnotherProgramsWindowAndBackOntoOursAsText) {
    DropReader reader(drop_xvfb()->display(), Rect::from_xywh(400, 100, 200, 200));
    const DragData word{{{"text/plain", "a dragged word"}, {"text/html", "<b>a dragged word</b>"}}, {}, 1};

    ASSERT_TRUE(begin(word));
    pointer.move(450, 150);
    EXPECT_EQ(reader.notes(1),
              (std::vector<std::string>{"enter text/plain;charset=utf-8 UTF8_STRING text/plain text/html"}));
    pointer.release();
    EXPECT_EQ(reader.notes(2).back(), "drop a dragged word");
    EXPECT_EQ(sorted(notes(2)), (std::vector<std::string>{"done 1", "leave"})) << "ours heard it leave";

    // Dropped where it began: our own window takes it as from another program.
    ASSERT_TRUE(begin(word));
    pointer.move(120, 110);
    pointer.release();
    EXPECT_EQ(sorted(notes(2)), (std::vector<std::string>{"done 1", "drop text/plain=a dragged word"}));
}

TEST_F(DragOutX11, ADragReleasedOverNoTargetOrBegunWithNoButtonHeldDropsNothing) {
    ASSERT_TRUE(begin({{{"text/plain", "x"}}, {}, 1}));
    pointer.move(620, 460);  // the bare root
    pointer.release();
    EXPECT_EQ(sorted(notes(2)), (std::vector<std::string>{"done 0", "leave"}));

    // The button already up: nothing to follow.
    ASSERT_TRUE(x11::start_drag(top, {{{"text/plain", "x"}}, {}, 1}, note_effect));
    EXPECT_EQ(notes(1), std::vector<std::string>{"done 0"});
    // Nothing it can offer.
    pointer.press(100, 100);
    pointer.sync();
    ASSERT_TRUE(x11::start_drag(top, {{{"image/png", "x"}}, {}, 1}, note_effect));
    EXPECT_EQ(notes(1), std::vector<std::string>{"done 0"});
    pointer.release();
}

// A shown window of another client's view whose top-left corner is at (x, y):
// its width and height, and whether any of its pixels is dark (text).
struct Shown {
    int width = 0, height = 0;
    bool dark = false;
};
std::optional<Shown> shown_window_at(const std::string& display, int x, int y) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    std::optional<Shown> found;
    auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    const xcb_window_t* children = tree ? xcb_query_tree_children(tree) : nullptr;
    for (int i = 0; tree && i < xcb_query_tree_children_length(tree) && !found; ++i) {
        auto* a = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr);
        auto* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, children[i]), nullptr);
        if (a && g && a->map_state == XCB_MAP_STATE_VIEWABLE && a->override_redirect && g->x == x && g->y == y) {
            found = Shown{g->width, g->height};
            auto* image = xcb_get_image_reply(
                c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, children[i], 0, 0, g->width, g->height, ~0u), nullptr);
            const auto* px = image ? xcb_get_image_data(image) : nullptr;
            for (int at = 0; image && at + 3 < xcb_get_image_data_length(image); at += 4)
                if (px[at] + px[at + 1] + px[at + 2] < 200) found->dark = true;
            std::free(image);
        }
        std::free(a);
        std::free(g);
    }
    std::free(tree);
    xcb_disconnect(c);
    return found;
}

TEST_F(DragOutX11, ALabelOfWhatIsDraggedFollowsThePointerBesideItAndGoesAtTheEnd) {
    DropReader reader(drop_xvfb()->display(), Rect::from_xywh(400, 100, 200, 200));
    ASSERT_TRUE(begin({{{"text/plain", "a dragged word"}}, {}, 1}));
    const auto& display = drop_xvfb()->display();
    EXPECT_TRUE(ostrel::testing::eventually([&] { return shown_window_at(display, 116, 116).has_value(); }));
    pointer.move(450, 150);
    std::optional<Shown> label;
    EXPECT_TRUE(ostrel::testing::eventually([&] { return (label = shown_window_at(display, 466, 166)) && label->dark; }))
        << "no label with text beside the pointer";
    // Beside the pointer, never under it: the reader still hears the drag.
    EXPECT_EQ(reader.notes(1).back(), "enter");
    pointer.release();
    EXPECT_EQ(reader.notes(2).back(), "drop a dragged word");
    EXPECT_TRUE(ostrel::testing::eventually([&] { return !shown_window_at(display, 466, 166); }));
    EXPECT_EQ(sorted(notes(2)), (std::vector<std::string>{"done 1", "leave"}));
}

TEST_F(DragOutX11, EscapeCancelsTheDragWithALeaveAndTheReleaseDropsNothing) {
    DropReader reader(drop_xvfb()->display(), Rect::from_xywh(400, 100, 200, 200));
    const DragData word{{{"text/plain", "a word"}}, {}, 1};

    ASSERT_TRUE(begin(word));
    pointer.move(450, 150);
    ASSERT_EQ(reader.notes(1).size(), 1u);
    reader.press_escape();
    EXPECT_EQ(reader.notes(2).back(), "leave");
    EXPECT_EQ(sorted(notes(2)), (std::vector<std::string>{"done 0", "leave"}));
    // The release that follows still comes to our window, which saw the press.
    EXPECT_FALSE(reader.pointer_free());
    pointer.release();
    EXPECT_TRUE(ostrel::testing::eventually([&] { return reader.pointer_free(); }));

    // The release after Escape dropped nothing: the next drag's enter is the
    // reader's next note.
    ASSERT_TRUE(begin(word));
    pointer.move(450, 150);
    EXPECT_EQ(reader.notes(3).back(), "enter");
    pointer.release();
    EXPECT_EQ(reader.notes(4).back(), "drop a word");
    EXPECT_EQ(sorted(notes(2)), (std::vector<std::string>{"done 1", "leave"}));
}

TEST_F(DragOutX11, AWindowNamingAProxyIsServedThroughItAndAStaleProxyIsPassedOver) {
    for (const Proxy proxy : {Proxy::Own, Proxy::Stale}) {
        SCOPED_TRACE(proxy == Proxy::Own ? "own proxy" : "stale proxy");
        DropReader reader(drop_xvfb()->display(), Rect::from_xywh(400, 100, 200, 200), "XdndActionCopy", proxy);
        ASSERT_TRUE(begin({{{"text/plain", "a word"}}, {}, 1}));
        pointer.move(450, 150);
        pointer.release();
        EXPECT_EQ(reader.notes(2), (std::vector<std::string>{"enter", "drop a word"}));
        EXPECT_TRUE(reader.messages_named_window());
        EXPECT_EQ(sorted(notes(2)), (std::vector<std::string>{"done 1", "leave"}));
    }
}

TEST_F(DragOutX11, TheDragAsksForAnActionTheSourceAllowsAndEndsWithTheOneTheTargetTook) {
    struct Case {
        std::uint32_t operations;
        const char* answer;
        const char* asked;
        std::uint32_t effect;
    };
    const Case cases[] = {
        {1 | 16, "XdndActionMove", "XdndActionCopy", 16},
        {2, "XdndActionLink", "XdndActionLink", 2},
        {16, "XdndActionMove", "XdndActionMove", 16},
        // One the source does not allow, or the target's own: the one asked for.
        {1, "XdndActionMove", "XdndActionCopy", 1},
        {1, "XdndActionPrivate", "XdndActionCopy", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.answer) + " for " + std::to_string(c.operations));
        DropReader reader(drop_xvfb()->display(), Rect::from_xywh(400, 100, 200, 200), c.answer);
        ASSERT_TRUE(begin({{{"text/plain", "a word"}}, {}, c.operations}));
        pointer.move(450, 150);
        pointer.release();
        EXPECT_EQ(reader.notes(2).back(), "drop a word");
        EXPECT_EQ(reader.asked(), c.asked);
        EXPECT_EQ(sorted(notes(2)), (std::vector<std::string>{"done " + std::to_string(c.effect), "leave"}));
    }
}

}  // namespace
}  // namespace ostrel::winsys::testing
