// The desktop's input method over XIM, on our own Xvfb: a small XIM server of
// the test's own commits "你好" for the key N and hands every other key back.
// Typing N into a focused edit control gives one change with the committed
// text; the keys handed back are typed as usual.
#include <ostrel/winsys/testing/winsys_fixture.h>
#include <ostrel/testing/eventually.h>
#include <ostrel/winsys/testing/x_client.h>
#include <ostrel/winsys/testing/binary_xvfb.h>

#include <ostrel/winsys/edit.h>
#include <ostrel/winsys/x11/presenter.h>

#include <xcb-imdkit/encoding.h>
#include <xcb-imdkit/imdkit.h>

#include <poll.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <cstdlib>
#include <thread>

namespace ostrel::winsys::testing {
namespace {

using namespace std::chrono_literals;

Xvfb* im_xvfb() { return binary_xvfb(); }

constexpr const char* kServerName = "ostrel-test";

// The input method: N commits a Chinese word, everything else goes back.
class TestInputMethod {
public:
    explicit TestInputMethod(const std::string& display) : conn_(xcb_connect(display.c_str(), nullptr)) {
        const auto* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
        window_ = xcb_generate_id(conn_);
        xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        // The key N on this server's keyboard.
        const auto* setup = xcb_get_setup(conn_);
        auto* km = xcb_get_keyboard_mapping_reply(
            conn_, xcb_get_keyboard_mapping(conn_, setup->min_keycode, std::uint8_t(setup->max_keycode - setup->min_keycode + 1)),
            nullptr);
        if (km) {
            const auto* syms = xcb_get_keyboard_mapping_keysyms(km);
            for (int i = 0; i < xcb_get_keyboard_mapping_keysyms_length(km); ++i)
                if (syms[i] == 'n' && !n_key_) n_key_ = std::uint8_t(setup->min_keycode + i / km->keysyms_per_keycode);
                else if (syms[i] == 'a' && !a_key_) a_key_ = std::uint8_t(setup->min_keycode + i / km->keysyms_per_keycode);
                else if (syms[i] == 0xFF50 && !home_key_) home_key_ = std::uint8_t(setup->min_keycode + i / km->keysyms_per_keycode);
            std::free(km);
        }
        xcb_compound_text_init();
        static std::uint32_t style_list[] = {XCB_IM_PreeditCallbacks | XCB_IM_StatusNothing,
                                             XCB_IM_PreeditNothing | XCB_IM_StatusNothing};
        static xcb_im_encoding_t encoding_list[] = {const_cast<char*>("COMPOUND_TEXT")};
        static const xcb_im_styles_t styles = {2, style_list};
        static const xcb_im_encodings_t encodings = {1, encoding_list};
        static const xcb_im_trigger_keys_t no_keys = {0, nullptr};
        im_ = xcb_im_create(conn_, 0, window_, kServerName, XCB_IM_ALL_LOCALES, &styles, &no_keys, &no_keys,
                            &encodings, XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE, &TestInputMethod::on_message,
                            this);
        opened_ = im_ && xcb_im_open_im(im_);
        xcb_flush(conn_);
        thread_ = std::thread([this] { serve(); });
    }
    ~TestInputMethod() {
        stop_ = true;
        thread_.join();
        if (im_) {
            xcb_im_close_im(im_);
            xcb_im_destroy(im_);
        }
        xcb_disconnect(conn_);
    }
    bool opened() const { return opened_; }
    std::uint8_t n_key() const { return n_key_; }
    std::uint8_t a_key() const { return a_key_; }
    std::uint8_t home_key() const { return home_key_; }
    int forwarded() const { return forwarded_.load(); }
    // Where the client last said its caret is, if it did.
    std::optional<std::pair<int, int>> spot() const {
        std::lock_guard lock(mutex_);
        return spot_;
    }

private:
    static void on_message(xcb_im_t* im, xcb_im_client_t*, xcb_im_input_context_t* ic,
                           const xcb_im_packet_header_fr_t* hdr, void*, void* arg, void* user) {
        auto* self = static_cast<TestInputMethod*>(user);
        if (ic) {
            // The one-way move sets the spot without a message of its own: read it at the next one.
            const auto at = xcb_im_input_context_get_preedit_attr(ic)->spot_location;
            std::lock_guard lock(self->mutex_);
            self->spot_ = {at.x, at.y};
        }
        if (hdr->major_opcode != XCB_XIM_FORWARD_EVENT) return;
        auto* key = static_cast<xcb_key_press_event_t*>(arg);
        ++self->forwarded_;
        if (key->detail == self->n_key_) {
            if ((key->response_type & 0x7F) != XCB_KEY_PRESS) return;
            std::size_t length = 0;
            const std::string word = "你好";
            char* text = xcb_utf8_to_compound_text(word.data(), word.size(), &length);
            xcb_im_commit_string(im, ic, XCB_XIM_LOOKUP_CHARS, text, std::uint32_t(length), 0);
            std::free(text);
            return;
        }
        xcb_im_forward_event(im, ic, key);
    }
    void serve() {
        while (!stop_) {
            pollfd p{xcb_get_file_descriptor(conn_), POLLIN, 0};
            ::poll(&p, 1, 20);
            while (auto* e = xcb_poll_for_event(conn_)) {
                if (im_) xcb_im_filter_event(im_, e);
                std::free(e);
            }
            xcb_flush(conn_);
        }
    }

    xcb_connection_t* conn_;
    xcb_window_t window_ = 0;
    xcb_im_t* im_ = nullptr;
    bool opened_ = false;
    std::uint8_t n_key_ = 0, a_key_ = 0, home_key_ = 0;
    std::atomic<int> forwarded_{0};
    mutable std::mutex mutex_;
    std::optional<std::pair<int, int>> spot_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

Handler change_logger() {
    return [](Hwnd, std::uint32_t msg, WParam w, LParam l) -> std::optional<LResult> {
        if (msg == WM_COMMAND && command_code(w) == EN_CHANGE) WinsysTest::note(window_text(Hwnd(l)));
        return std::nullopt;
    };
}

class InputMethodX11 : public WinsysTest {
protected:
    void SetUp() override {
        WinsysTest::SetUp();
        set_clock(nullptr);
        if (im_xvfb()->display().empty()) GTEST_SKIP() << "Xvfb could not be started";
    }
};

// Presses and releases a key through XTest.
void press(const std::string& display, std::uint8_t code) {
    auto* conn = xcb_connect(display.c_str(), nullptr);
    xcb_test_fake_input(conn, XCB_KEY_PRESS, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(conn, XCB_KEY_RELEASE, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    std::free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
    xcb_disconnect(conn);
}

TEST_F(InputMethodX11, ACommitIsOneChangeAndKeysHandedBackAreTyped) {
    ::setenv("XMODIFIERS", (std::string("@im=") + kServerName).c_str(), 1);
    TestInputMethod server(im_xvfb()->display());
    ASSERT_TRUE(server.opened());
    ASSERT_NE(server.n_key(), 0);
    auto presenter = x11::Presenter::start({im_xvfb()->display(), false, [] { ADD_FAILURE() << "the display went away"; }});
    ASSERT_TRUE(presenter);
    ASSERT_TRUE(register_edit_class());
    const Hwnd top = make_window(Rect::from_xywh(20, 20, 300, 100), WS_POPUP | WS_VISIBLE, Hwnd::Null, 0, change_logger());
    CreateParams field;
    field.class_name = std::string(kEditClass);
    field.style = WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL;
    field.width = 280, field.height = 30;
    field.parent = top;
    auto edit = create_window(field);
    ASSERT_TRUE(edit);
    set_focus(*edit);
    pump_pending();
    (*presenter)->flush();

    XClient client(im_xvfb()->display());
    client.move(100, 50);  // keys go to the window under the pointer
    // The input method connects in the background; until then keys are typed
    // directly. Each press of A is typed once either way.
    // One key in flight at a time: a press on every wake feeds the queue
    // faster than a loaded machine types, and the wait never ends.
    ASSERT_NE(server.a_key(), 0);
    std::size_t presses = 0;
    ASSERT_TRUE(pump_until([&] {
        if (server.forwarded() > 0) return true;
        if (window_text(*edit).size() == presses) {
            press(im_xvfb()->display(), server.a_key());
            ++presses;
        }
        return false;
    }, ostrel::testing::kWaitLimit)) << "the input method never saw a key";
    ASSERT_TRUE(pump_until([&] { return window_text(*edit) == std::string(presses, 'a'); }, ostrel::testing::kWaitLimit)) << window_text(*edit);
    send_message(*edit, WM_SETTEXT, 0, LParam(""));
    take_log();
    press(im_xvfb()->display(), server.n_key());
    ASSERT_TRUE(pump_until([&] { return window_text(*edit) == "你好"; }, ostrel::testing::kWaitLimit)) << window_text(*edit);
    EXPECT_EQ(take_log(), std::vector<std::string>{"你好"});
    EXPECT_EQ(send_message(*edit, WM_GETTEXTLENGTH, 0, 0), 2);
    // A key the input method hands back is typed as usual.
    press(im_xvfb()->display(), server.a_key());
    ASSERT_TRUE(pump_until([&] { return window_text(*edit) == "你好a"; }, ostrel::testing::kWaitLimit)) << window_text(*edit);

    // The candidates open at the caret, on its line's bottom, in the top-level
    // window's pixels. The server learns the spot with the next key it is sent.
    const Point origin = client_to_screen(*edit, {0, 0});
    const Rect frame = window_rect(top);
    const int field_x = origin.x - frame.left, field_y = origin.y - frame.top;
    // The next key goes once the server has been sent the last one.
    auto spot_after_keys = [&](std::uint8_t key, auto done) {
        int sent = -1;
        return pump_until([&] {
            if (auto at = server.spot(); at && done(*at)) return true;
            if (server.forwarded() > sent) {
                sent = server.forwarded();
                press(im_xvfb()->display(), key);
            }
            return false;
        }, ostrel::testing::kWaitLimit);
    };
    ASSERT_TRUE(spot_after_keys(server.a_key(), [&](std::pair<int, int> at) { return at.first > field_x + 10; }))
        << window_text(*edit);
    const auto at_end = *server.spot();
    EXPECT_GT(at_end.second, field_y);
    EXPECT_LE(at_end.second, field_y + 30);
    // Home again and again leaves the caret at the start, so the spot the
    // server reads settles there however late each move reaches it.
    ASSERT_NE(server.home_key(), 0);
    ASSERT_TRUE(spot_after_keys(server.home_key(), [&](std::pair<int, int> at) { return at.first < at_end.first - 10; }))
        << "ends at " << at_end.first << ", now at " << server.spot()->first;
    EXPECT_EQ(server.spot()->second, at_end.second);
    presenter->reset();
}

}  // namespace
}  // namespace ostrel::winsys::testing
