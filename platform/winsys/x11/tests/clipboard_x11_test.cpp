// The clipboard on a real X server (our own Xvfb): a second client converts
// the CLIPBOARD selection as other programs do and reads the text back,
// large texts in INCR chunks; another client taking the clipboard ends ours.
// The other way round, an edit control pastes what another client serves.
#include <ostrel/winsys/testing/winsys_fixture.h>
#include <ostrel/testing/eventually.h>
#include <ostrel/winsys/testing/x_selection.h>
#include <ostrel/winsys/testing/binary_xvfb.h>

#include <ostrel/winsys/clipboard.h>
#include <ostrel/winsys/edit.h>
#include <ostrel/winsys/x11/presenter.h>

#include <xcb/xcb.h>

#include <poll.h>

#include <cstdlib>
#include <cstring>
#include <thread>

namespace ostrel::winsys::testing {
namespace {

using namespace std::chrono_literals;

// Selections belong to one X server, so the presenter, the requestor and each SelectionServer in
// these tests must connect to this same display.
Xvfb* clipboard_xvfb() { return binary_xvfb(); }

// What another program does to paste: convert the selection into a property
// of its own window and read it, following INCR transfers.
class SelectionRequestor {
public:
    // Sets up the window that conversions are addressed to. It is never mapped; it exists only to
    // hold the property in which the owner leaves its data, and to own a selection in
    // take_clipboard.
    explicit SelectionRequestor(const std::string& display) : conn_(xcb_connect(display.c_str(), nullptr)) {
        const auto* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
        window_ = xcb_generate_id(conn_);
        // INCR transfers depend on this mask: without PropertyNotify events convert would never
        // hear that the next chunk was written and would end as "stalled".
        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(conn_, 0, window_, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(conn_);
    }
    // Closing the connection makes the server destroy the window and give up any selection it
    // owns, so ownership taken in one test does not last into the next.
    ~SelectionRequestor() { xcb_disconnect(conn_); }

    // One outcome of convert. When refused is set by a timeout rather than by the owner, type
    // holds "no answer" or "stalled" instead of an atom name; a plain refusal leaves it empty.
    // chunks stays 0 for text that came whole.
    struct Reply {
        bool refused = false;
        std::string type;  // of the first reply: INCR for a transfer in chunks
        std::string data;
        std::size_t chunks = 0;
    };

    Reply convert(const char* target, const char* selection = "CLIPBOARD") {
        Reply out;
        const xcb_atom_t property = atom("PASTED");
        xcb_convert_selection(conn_, window_, atom(selection), atom(target), property, XCB_CURRENT_TIME);
        xcb_flush(conn_);
        // The owner writes the property before it sends SelectionNotify, so the PropertyNotify for
        // that first write is dropped while waiting here. Were it kept, the INCR loop below would
        // mistake it for the first chunk.
        auto* notify = wait_for([&](const xcb_generic_event_t* e) {
            return (e->response_type & 0x7F) == XCB_SELECTION_NOTIFY;
        });
        if (!notify) return {true, "no answer", {}, 0};
        // An owner refuses by answering with no property. The field is read into a local because
        // the event is freed before the result is used.
        const bool refused = reinterpret_cast<xcb_selection_notify_event_t*>(notify)->property == XCB_ATOM_NONE;
        std::free(notify);
        if (refused) return {true, {}, {}, 0};
        auto first = take(property);
        out.type = name(first.first);
        // The value under an INCR property is only a size hint, so it is not added to data; any
        // other type means the property already holds the whole text.
        if (first.first != atom("INCR")) {
            out.data = std::move(first.second);
            return out;
        }
        // Each deletion (take) asks the owner for the next chunk; an empty one ends it.
        for (;;) {
            auto* more = wait_for([&](const xcb_generic_event_t* e) {
                if ((e->response_type & 0x7F) != XCB_PROPERTY_NOTIFY) return false;
                const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(e);
                // take's own deletion also raises a PropertyNotify for this property. Without the
                // state test that event would lead to a read of a property that is gone, and its
                // empty result would end the transfer early.
                return p->atom == property && p->state == XCB_PROPERTY_NEW_VALUE;
            });
            // The part received so far is kept, so a failing test can show how far the transfer
            // got.
            if (!more) return {true, "stalled", std::move(out.data), out.chunks};
            std::free(more);
            auto chunk = take(property);
            // The closing empty chunk has been deleted by take like the others, which completes
            // the exchange, and it is not counted in chunks.
            if (chunk.second.empty()) return out;
            out.data += chunk.second;
            ++out.chunks;
        }
    }

    std::vector<std::string> targets() {
        std::vector<std::string> names;
        const xcb_atom_t property = atom("PASTED");
        xcb_convert_selection(conn_, window_, atom("CLIPBOARD"), atom("TARGETS"), property, XCB_CURRENT_TIME);
        xcb_flush(conn_);
        auto* notify = wait_for([](const xcb_generic_event_t* e) {
            return (e->response_type & 0x7F) == XCB_SELECTION_NOTIFY;
        });
        if (!notify) return names;
        std::free(notify);
        auto [type, bytes] = take(property);
        // The reply is an array of 4-byte atoms in the byte order of this client: 12 bytes give
        // names at offsets 0, 4 and 8, and a trailing piece shorter than 4 bytes is ignored.
        for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
            xcb_atom_t a;
            std::memcpy(&a, bytes.data() + i, 4);
            names.push_back(name(a));
        }
        return names;
    }

    // What a program does on copy: takes the clipboard for its own window.
    void take_clipboard(const char* selection = "CLIPBOARD") {
        xcb_set_selection_owner(conn_, window_, atom(selection), XCB_CURRENT_TIME);
        // The server handles a connection's requests in order, so once this unrelated reply
        // arrives the change of owner has taken effect.
        std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
    }

private:
    xcb_atom_t atom(const char* n) {
        // The 0 lets the server create a name it does not know yet. Events that arrive during this
        // round trip stay queued in xcb for wait_for.
        auto* r = xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, std::uint16_t(std::strlen(n)), n), nullptr);
        const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(r);
        return a;
    }
    std::string name(xcb_atom_t a) {
        auto* r = xcb_get_atom_name_reply(conn_, xcb_get_atom_name(conn_, a), nullptr);
        if (!r) return {};
        // The name in the reply has no terminating zero, so its length must be passed.
        std::string n(xcb_get_atom_name_name(r), std::size_t(xcb_get_atom_name_name_length(r)));
        std::free(r);
        return n;
    }
    // Reads and deletes the property: its type and bytes.
    std::pair<xcb_atom_t, std::string> take(xcb_atom_t property) {
        // The server deletes a property only when the read reaches its end, so the length, counted
        // in 4-byte units, is made large enough to fetch everything at once. Accepting any type
        // lets the caller tell INCR from text.
        auto* r = xcb_get_property_reply(
            conn_, xcb_get_property(conn_, 1, window_, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0x7FFFFFFF), nullptr);
        if (!r) return {XCB_ATOM_NONE, {}};
        const auto* v = static_cast<const char*>(xcb_get_property_value(r));
        std::string bytes(v, std::size_t(xcb_get_property_value_length(r)));
        const xcb_atom_t type = r->type;
        std::free(r);
        xcb_flush(conn_);
        return {type, std::move(bytes)};
    }
    // Gives the first event that matches, which the caller must free, or null after kWaitLimit.
    // Events passed over on the way are freed and lost to later calls, so callers must wait for
    // things in the order they happen.
    template <class Match>
    xcb_generic_event_t* wait_for(Match match) {
        const auto deadline = std::chrono::steady_clock::now() + ostrel::testing::kWaitLimit;
        while (std::chrono::steady_clock::now() < deadline) {
            // The queue is emptied before polling because an earlier reply wait may already have
            // read events off the socket, and poll would not report those.
            while (auto* e = xcb_poll_for_event(conn_)) {
                if (match(e)) return e;
                std::free(e);
            }
            // Sleeps until the socket has data, for at most 50 ms, so that the deadline is checked
            // again even on a silent connection.
            pollfd p{xcb_get_file_descriptor(conn_), POLLIN, 0};
            ::poll(&p, 1, 50);
        }
        return nullptr;
    }

    xcb_connection_t* conn_;
    xcb_window_t window_ = 0;
};

class ClipboardX11 : public WinsysTest {
protected:
    void SetUp() override {
        WinsysTest::SetUp();
        set_clock(nullptr);
        if (clipboard_xvfb()->display().empty()) GTEST_SKIP() << "Xvfb could not be started";
        auto p = x11::Presenter::start({clipboard_xvfb()->display(), false, [] { ADD_FAILURE() << "the display went away"; }});
        ASSERT_TRUE(p.has_value());
        presenter = std::move(*p);
        other = std::make_unique<SelectionRequestor>(clipboard_xvfb()->display());
    }
    // This runs after a skipped or failed SetUp too, when both pointers may still be null; reset
    // accepts that.
    void TearDown() override {
        other.reset();
        presenter.reset();
        WinsysTest::TearDown();
    }

    std::unique_ptr<x11::Presenter> presenter;
    std::unique_ptr<SelectionRequestor> other;
};

TEST_F(ClipboardX11, AnotherClientPastesTheTextInEachFormat) {
    const std::string text = "https://a.example/caf\xC3\xA9?q=na\xC3\xAFve \xE2\x9C\x93 \xE6\x97\xA5\xE6\x9C\xAC";
    ASSERT_TRUE(set_clipboard_text(text));

    const auto targets = other->targets();
    for (const char* t : {"TARGETS", "TIMESTAMP", "UTF8_STRING", "STRING"})
        EXPECT_NE(std::find(targets.begin(), targets.end(), t), targets.end()) << t;

    auto utf8 = other->convert("UTF8_STRING");
    EXPECT_FALSE(utf8.refused);
    EXPECT_EQ(utf8.type, "UTF8_STRING");
    EXPECT_EQ(utf8.data, text);
    // Latin-1 holds é and ï, not the check mark or the CJK characters.
    auto latin1 = other->convert("STRING");
    EXPECT_EQ(latin1.type, "STRING");
    // Each character Latin-1 lacks becomes one question mark, not one per byte: the three bytes of
    // the check mark give one, and the six of the two CJK characters give two. The first question
    // mark is the URL's own.
    EXPECT_EQ(latin1.data, "https://a.example/caf\xE9?q=na\xEFve ? ??");
    EXPECT_TRUE(other->convert("image/png").refused);

    // A new text replaces the old one for the next paste.
    ASSERT_TRUE(set_clipboard_text("second"));
    EXPECT_EQ(other->convert("UTF8_STRING").data, "second");
}

TEST_F(ClipboardX11, TextsBeyondTheRequestSizeGoInIncrChunks) {
    // 3 bytes a character, about 1 MB: beyond the core request size of 256 KiB.
    std::string text;
    // The running number makes every line different, so a lost, repeated or swapped chunk changes
    // the text.
    for (int i = 0; text.size() < 1'000'000; ++i) text += "\xE2\x82\xAC" + std::to_string(i) + "\n";
    ASSERT_TRUE(set_clipboard_text(text));
    auto pasted = other->convert("UTF8_STRING");
    EXPECT_FALSE(pasted.refused) << pasted.type;
    EXPECT_EQ(pasted.type, "INCR");
    // With at most 256 KiB in a request, 1,000,000 bytes need 1,000,000 / 262,144 = 3.8, so at
    // least 4 chunks.
    EXPECT_GE(pasted.chunks, 4u);
    EXPECT_EQ(pasted.data.size(), text.size());
    // Compared as a bool so that a mismatch does not print both megabyte texts.
    EXPECT_TRUE(pasted.data == text);
}

TEST_F(ClipboardX11, AnotherClientTakingTheClipboardEndsOursUntilTheNextCopy) {
    ASSERT_TRUE(set_clipboard_text("ours"));
    other->take_clipboard();
    // The server has already changed the owner, but this process learns of it later through the
    // presenter, so the test polls.
    const auto deadline = std::chrono::steady_clock::now() + ostrel::testing::kWaitLimit;
    while (clipboard_text() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(clipboard_text(), std::nullopt);

    // The next copy takes it back.
    ASSERT_TRUE(set_clipboard_text("ours again"));
    EXPECT_EQ(other->convert("UTF8_STRING").data, "ours again");
    EXPECT_EQ(clipboard_text(), "ours again");
}

TEST_F(ClipboardX11, AnotherClientPastesWhatWasSelectedLastFromThePrimarySelection) {
    ASSERT_TRUE(set_clipboard_text("copied"));
    ASSERT_TRUE(set_primary_selection_text("selected 世界"));
    // The selection is taken when the presenter's thread comes to it.
    SelectionRequestor::Reply pasted;
    // Until the presenter owns PRIMARY a conversion can be refused, so it is tried again; the last
    // reply is kept for the check below.
    const auto deadline = std::chrono::steady_clock::now() + ostrel::testing::kWaitLimit;
    do {
        pasted = other->convert("UTF8_STRING", "PRIMARY");
        if (!pasted.refused && pasted.data == "selected 世界") break;
        std::this_thread::sleep_for(10ms);
    } while (std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(pasted.data, "selected 世界");
    EXPECT_EQ(other->convert("UTF8_STRING").data, "copied");  // the clipboard is another selection

    other->take_clipboard("PRIMARY");
    // The limit counts on from the first deadline, so time the first loop left unused is added to
    // this wait.
    while (primary_selection_text() && std::chrono::steady_clock::now() < deadline + ostrel::testing::kWaitLimit)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(primary_selection_text(), std::nullopt);
    EXPECT_EQ(clipboard_text(), "copied");
}

TEST_F(ClipboardX11, WithThePresenterGoneTextsStayInTheProcess) {
    // The text must be set after the presenter is gone, to show that setting and reading work
    // without a display connection.
    presenter.reset();
    ASSERT_TRUE(set_clipboard_text("headless"));
    EXPECT_EQ(clipboard_text(), "headless");
}

TEST_F(ClipboardX11, AnEditControlPastesWhatAnotherClientCopiedAndUndoTakesItBack) {
    ASSERT_TRUE(register_edit_class());
    const Hwnd top = make_window(Rect::from_xywh(0, 0, 300, 100));
    CreateParams p;
    p.class_name = std::string(kEditClass);
    p.title = "say ";
    p.style = WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL;
    p.width = 200, p.height = 30;
    p.parent = top;
    auto edit = create_window(p);
    ASSERT_TRUE(edit);
    set_focus(*edit);
    // "say " is four characters long, so an empty selection at 4 puts the caret at its end and the
    // paste is appended.
    send_message(*edit, EM_SETSEL, 4, 4);
    auto ctrl = [](std::uint32_t vk) {
        inject_key({VK_CONTROL, true, 0});
        inject_key({vk, true, 0});
        inject_key({vk, false, 0});
        inject_key({VK_CONTROL, false, 0});
        pump_pending();
    };
    {
        // The owner lives only in this block, so the paste must be finished when ctrl returns; the
        // undo then runs without it.
        SelectionServer owner(clipboard_xvfb()->display(), "CLIPBOARD", "你好 from elsewhere", SelectionServer::Mode::Whole);
        ctrl('V');
    }
    EXPECT_EQ(window_text(*edit), "say 你好 from elsewhere");
    // One undo must remove the whole paste and leave the title text that was there before.
    ctrl('Z');
    EXPECT_EQ(window_text(*edit), "say ");
    // A text too long for one request arrives in chunks.
    std::string chunked;
    for (int i = 0; chunked.size() < 5000; ++i) chunked += std::to_string(i) + ",";
    SelectionServer owner(clipboard_xvfb()->display(), "CLIPBOARD", chunked, SelectionServer::Mode::Chunks);
    EXPECT_EQ(read_clipboard_text(), chunked);
}

TEST_F(ClipboardX11, AnOwnerThatIsSilentOrTooLargeIsRefusedWithinTheWait) {
    // One owner gives no answer and the other announces too much; the caller sees the same error
    // for both.
    for (auto mode : {SelectionServer::Mode::Silent, SelectionServer::Mode::AnnounceTooLarge}) {
        SelectionServer owner(clipboard_xvfb()->display(), "CLIPBOARD", "never", mode);
        // Returns after the read's own wait at the latest, with nothing pasted.
        EXPECT_EQ(read_clipboard_text(), std::unexpected(Error::ClipboardUnavailable));
    }
    // The next read is answered again.
    SelectionServer owner(clipboard_xvfb()->display(), "CLIPBOARD", "fine", SelectionServer::Mode::Whole);
    // Shows that the two failed reads leave nothing behind that would spoil a later one.
    EXPECT_EQ(read_clipboard_text(), "fine");
}

}  // namespace
}  // namespace ostrel::winsys::testing
