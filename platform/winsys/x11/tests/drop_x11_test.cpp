// Drags from another X client (XDND) onto our windows, on our own Xvfb: a
// small source client of the test's own offers a URI list; the drop target of
// the window under the pointer (or of its parent) receives local file paths,
// or else web links, and a drag whose data never comes ends with a leave.
#include <ostrel/winsys/testing/winsys_fixture.h>
#include <ostrel/testing/eventually.h>
#include <ostrel/winsys/testing/x_selection.h>
#include <ostrel/winsys/testing/binary_xvfb.h>

#include <ostrel/winsys/x11/presenter.h>

#include <xcb/xcb.h>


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

}  // namespace
}  // namespace ostrel::winsys::testing
