// The clipboard bridge between two X servers of our own, read and set with
// `xclip` as a person's other programs do: copies on either display reach the
// other in each format, the newest copy wins wherever it was made (the
// window system's own clipboard included) and too large a copy leaves no older
// one behind. Then a real browser on a browser display bridged to a person's
// display: a page's copy and selection are read there, and what another
// program copied there is pasted into the page's field with Ctrl+V and the
// middle button.
#include <ostrel/winsys/testing/browser.h>
#include <ostrel/winsys/testing/winsys_fixture.h>
#include <ostrel/winsys/testing/xvfb.h>

#include <ostrel/winsys/browser_display.h>
#include <ostrel/winsys/clipboard.h>
#include <ostrel/winsys/x11/clipboard_bridge.h>
#include <ostrel/winsys/x11/presenter.h>

#include <orvane/webview/browser_display.h>
#include <orvane/webview/command.h>
#include <orvane/webview/command_bridge.h>
#include <orvane/webview/queries.h>

#include <ostrel/testing/eventually.h>
#include <ostrel/testing/temp_dir.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

namespace ostrel::winsys::testing {
namespace {

using namespace std::chrono_literals;
namespace wv = orvane::webview;

// The wait for a copy to cross: generous, for a loaded machine.
constexpr auto kCrossing = 60s;

// One display's clipboard as `xclip` sees it; `authority` for a display that wants a cookie.
struct XclipDisplay {
    std::string display;
    std::filesystem::path authority;

    std::string env() const {
        std::string e = "DISPLAY=" + display;
        if (!authority.empty()) e += " XAUTHORITY='" + authority.string() + "'";
        return e;
    }
    // Puts `bytes` on `selection` as `target`, as a program that copied them;
    // xclip serves them from the background until another client takes it.
    void copy(const std::string& bytes, const char* selection = "clipboard", const char* target = nullptr) const {
        static ostrel::testing::TempDir* folder = new ostrel::testing::TempDir();
        static int n = 0;
        const auto file = folder->path() / ("copy" + std::to_string(n++));
        std::ofstream(file, std::ios::binary) << bytes;
        const std::string command = env() + " xclip -selection " + selection +
                                    (target ? std::string(" -t '") + target + "'" : std::string()) + " -i '" +
                                    file.string() + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    // What a paste of `target` gets; none when nothing is offered.
    std::optional<std::string> paste(const char* selection = "clipboard", const char* target = nullptr) const {
        const std::string command = env() + " xclip -selection " + selection +
                                    (target ? std::string(" -t '") + target + "'" : std::string()) + " -o 2>/dev/null";
        FILE* out = ::popen(command.c_str(), "r");
        if (!out) return std::nullopt;
        std::string bytes;
        char buffer[65536];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) bytes.append(buffer, n);
        return ::pclose(out) == 0 ? std::optional(bytes) : std::nullopt;
    }
    // Until a paste gives `expected` (nullopt: until nothing is offered); what it gave last when it never does.
    std::string wait_for(const std::optional<std::string>& expected, const char* selection = "clipboard",
                         const char* target = nullptr) const {
        std::optional<std::string> last;
        const auto deadline = std::chrono::steady_clock::now() + kCrossing;
        while (std::chrono::steady_clock::now() < deadline) {
            last = paste(selection, target);
            if (last == expected) return "";
            std::this_thread::sleep_for(50ms);
        }
        return "after " + std::to_string(kCrossing.count()) + " s the " + selection + " of " + display + " gave " +
               (last ? "\"" + last->substr(0, 80) + "\"" : std::string("nothing"));
    }
};

Xvfb* browser_side() {
    static Xvfb* x = new Xvfb("640x480x24");
    return x;
}
Xvfb* person_side() {
    static Xvfb* x = new Xvfb("640x480x24");
    return x;
}

class ClipboardBridgeX11 : public WinsysTest {
protected:
    void SetUp() override {
        WinsysTest::SetUp();
        set_clock(nullptr);
        if (browser_side()->display().empty() || person_side()->display().empty())
            GTEST_SKIP() << "Xvfb could not be started";
        browser = {browser_side()->display(), {}};
        person = {person_side()->display(), {}};
        // The window system's own clipboard is served on the person's display, as in the host.
        x11::PresenterOptions options;
        options.display = person.display;
        options.adopt_monitors = false;
        options.connection_lost = [] { ADD_FAILURE() << "the display went away"; };
        auto p = x11::Presenter::start(options);
        ASSERT_TRUE(p.has_value());
        presenter = std::move(*p);
        auto b = x11::ClipboardBridge::start({browser.display, {}, person.display});
        ASSERT_TRUE(b.has_value());
        bridge = std::move(*b);
    }
    void TearDown() override {
        bridge.reset();
        presenter.reset();
        WinsysTest::TearDown();
    }

    XclipDisplay browser, person;
    std::unique_ptr<x11::Presenter> presenter;
    std::unique_ptr<x11::ClipboardBridge> bridge;
};

TEST_F(ClipboardBridgeX11, EachFormatCopiedOnEitherDisplayIsPastedOnTheOther) {
    std::string png = "\x89PNG\r\n\x1A\n";
    png += std::string("\0\0\0\rIHDR", 8) + std::string(300'000, '\x07');  // beyond one request: INCR both ways
    struct Case {
        const char* selection;
        const char* target;  // as copied and as pasted; null: text
        std::string bytes;
    };
    const Case cases[] = {
        {"clipboard", nullptr, "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC"},
        {"primary", nullptr, "selected words"},
        {"clipboard", "text/html", "<b>bold</b> words"},
        {"clipboard", "image/png", png},
    };
    for (const bool from_browser : {true, false}) {
        const XclipDisplay& from = from_browser ? browser : person;
        const XclipDisplay& to = from_browser ? person : browser;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(from_browser ? "browser to person, " : "person to browser, ") + c.selection +
                         " " + (c.target ? c.target : "text"));
            from.copy(c.bytes, c.selection, c.target);
            EXPECT_EQ(to.wait_for(c.bytes, c.selection, c.target), "");
        }
    }
    // Text goes under each of its names.
    browser.copy("plain words");
    ASSERT_EQ(person.wait_for("plain words"), "");
    for (const char* target : {"UTF8_STRING", "text/plain;charset=utf-8", "TEXT", "STRING"})
        EXPECT_EQ(person.paste("clipboard", target), "plain words") << target;
}

TEST_F(ClipboardBridgeX11, TheLastCopyWinsWhereverItWasMade) {
    browser.copy("one, from a page");
    ASSERT_EQ(person.wait_for("one, from a page"), "");
    // The host reads what the page copied.
    EXPECT_EQ(read_clipboard_text(), "one, from a page");

    person.copy("two, from another program");
    EXPECT_EQ(browser.wait_for("two, from another program"), "");
    // The bridge's own offer never comes back over it.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(person.paste(), "two, from another program");

    // The window system's own copy (an edit control, "Copy Link") reaches the page too.
    ASSERT_TRUE(set_clipboard_text("three, from the host"));
    EXPECT_EQ(browser.wait_for("three, from the host"), "");
    EXPECT_EQ(person.paste(), "three, from the host");
    EXPECT_EQ(clipboard_text(), "three, from the host");

    browser.copy("four, from a page");
    EXPECT_EQ(person.wait_for("four, from a page"), "");
    // The host hears from the display that it lost the clipboard a moment
    // after the bridge took it; until then it reads its own text.
    EXPECT_TRUE(ostrel::testing::eventually_that(
        "the host's own text to leave the clipboard", [] { return !clipboard_text(); },
        [] { return clipboard_text().value_or("nothing"); }));
    EXPECT_EQ(read_clipboard_text().value_or("(no text)"), "four, from a page");
}

TEST_F(ClipboardBridgeX11, ACopyBeyondTheCapLeavesNoOlderOneToPaste) {
    person.copy("small");
    ASSERT_EQ(browser.wait_for("small"), "");
    person.copy(std::string(kClipboardReadCap + 1, 'x'));
    EXPECT_EQ(browser.wait_for(std::nullopt), "");
    person.copy("small again");
    EXPECT_EQ(browser.wait_for("small again"), "");
}

xcb_atom_t clipboard_atom(xcb_connection_t* conn) {
    auto* reply = xcb_intern_atom_reply(conn, xcb_intern_atom(conn, 0, 9, "CLIPBOARD"), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// An owner that never answers is given up after the read's wait on the
// bridge's own time, with nobody pasting meanwhile: the bridge then owns the
// other display's selection anew, with nothing, so the older copy is no
// longer pasted there.
TEST_F(ClipboardBridgeX11, AnOwnerThatNeverAnswersIsLeftAfterTheReadWait) {
    person.copy("before the silent owner");
    ASSERT_EQ(browser.wait_for("before the silent owner"), "");
    // The browser display's owner changes, as a client of it hears them.
    xcb_connection_t* watch = xcb_connect(browser.display.c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(watch), 0);
    std::free(xcb_xfixes_query_version_reply(watch, xcb_xfixes_query_version(watch, 5, 0), nullptr));
    const auto* xfixes = xcb_get_extension_data(watch, &xcb_xfixes_id);
    ASSERT_TRUE(xfixes && xfixes->present);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(watch)).data->root;
    xcb_xfixes_select_selection_input(watch, root, clipboard_atom(watch),
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER);
    std::free(xcb_get_input_focus_reply(watch, xcb_get_input_focus(watch), nullptr));  // the selection is applied

    xcb_connection_t* silent = xcb_connect(person.display.c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(silent), 0);
    const xcb_window_t window = xcb_generate_id(silent);
    xcb_create_window(silent, XCB_COPY_FROM_PARENT, window, xcb_setup_roots_iterator(xcb_get_setup(silent)).data->root,
                      0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_set_selection_owner(silent, window, clipboard_atom(silent), XCB_CURRENT_TIME);
    xcb_flush(silent);  // and never reads the bridge's request

    const bool owned_anew = ostrel::testing::eventually([&] {
        bool seen = false;
        while (xcb_generic_event_t* e = xcb_poll_for_event(watch)) {
            seen = seen || (e->response_type & 0x7F) == xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY;
            std::free(e);
        }
        return seen;
    });
    EXPECT_TRUE(owned_anew) << "the bridge still waits for the silent owner";
    EXPECT_EQ(browser.paste(), std::nullopt);
    xcb_disconnect(silent);
    xcb_disconnect(watch);
}

// A real browser on a display of its own, bridged to the person's.
constexpr std::int32_t kViewWidth = 400;
constexpr std::int32_t kViewHeight = 200;

Xvfb* page_person_side() {
    static Xvfb* x = new Xvfb("640x480x24");
    return x;
}

// Dropped after the browser at the end of the run, so that its threads are
// joined before the process exits.
std::shared_ptr<wv::BrowserDisplay>& display_slot() {
    static auto* display = new std::shared_ptr<wv::BrowserDisplay>();
    return *display;
}

std::shared_ptr<wv::BrowserDisplay> the_browser_display() {
    static ostrel::testing::TempDir* folder = new ostrel::testing::TempDir();
    static const bool started = [] {
        display_slot() = start_browser_display(folder->path(), page_person_side()->display());
        return true;
    }();
    (void)started;
    return display_slot();
}

class BrowserCleanup : public ::testing::Environment {
public:
    void TearDown() override {
        stop_browser();
        display_slot().reset();
    }
};
const auto* const kCleanup = ::testing::AddGlobalTestEnvironment(new BrowserCleanup);

class PageClipboard : public WinsysTest {
protected:
    void SetUp() override {
        WinsysTest::SetUp();
        set_clock(nullptr);
        if (!wv::chromium_available()) GTEST_SKIP() << "Chromium is not installed";
        if (page_person_side()->display().empty()) GTEST_SKIP() << "Xvfb could not be started";
        auto display = the_browser_display();
        ASSERT_TRUE(display) << "the browser's display did not start";
        ASSERT_TRUE(browser(kViewWidth, kViewHeight, display));
        person = {page_person_side()->display(), {}};
        engine = {display->name(), display->authority()};
        view = open_page(std::string("app:clipboard#") + ::testing::UnitTest::GetInstance()->current_test_info()->name(),
                         "<!doctype html><body style='margin:0'>"
                         "<p id=words style='font:20px sans-serif;margin:10px'>words from a page</p>"
                         "<input id=field style='position:absolute;left:10px;top:100px;width:300px;height:30px'>"
                         "</body>");
        ASSERT_TRUE(view) << "the page did not open";
    }

    bool devtools(const std::string& method, const nlohmann::json& params) {
        using Reply = std::expected<std::string, wv::WebViewError>;
        auto r = wv::send_and_wait<Reply>(
            view->address(),
            [&](wv::ReplySender<Reply> tx) {
                return wv::WebViewCommand{wv::command::CallDevToolsMethod{method, params.dump(), std::move(tx)}};
            },
            30s);
        return r && *r;
    }
    // Ctrl and a letter, as the keyboard gives them.
    bool ctrl(char letter) {
        const std::string key(1, letter);
        const std::string code = std::string("Key") + char(letter - 'a' + 'A');
        nlohmann::json down{{"type", "rawKeyDown"}, {"modifiers", 2},   {"key", key},
                            {"code", code},         {"windowsVirtualKeyCode", letter - 'a' + 'A'}};
        nlohmann::json up = down;
        up["type"] = "keyUp";
        return devtools("Input.dispatchKeyEvent", down) && devtools("Input.dispatchKeyEvent", up);
    }
    bool click(const char* button, double x, double y) {
        for (const char* type : {"mousePressed", "mouseReleased"})
            if (!devtools("Input.dispatchMouseEvent",
                          {{"type", type}, {"x", x}, {"y", y}, {"button", button}, {"clickCount", 1}}))
                return false;
        return true;
    }
    bool field_reads(const std::string& text) {
        return wait_for_script(view, "document.getElementById('field').value", text, kCrossing);
    }

    XclipDisplay person, engine;
    std::shared_ptr<wv::WebViewSession> view;
};

TEST_F(PageClipboard, APagesCopyAndSelectionArePastedOnThePersonsDisplay) {
    // A double click selects a word, as a person does; the selection alone fills PRIMARY.
    ASSERT_TRUE(devtools("Input.dispatchMouseEvent", {{"type", "mousePressed"}, {"x", 30}, {"y", 22},
                                                       {"button", "left"}, {"clickCount", 2}}));
    ASSERT_TRUE(devtools("Input.dispatchMouseEvent", {{"type", "mouseReleased"}, {"x", 30}, {"y", 22},
                                                       {"button", "left"}, {"clickCount", 2}}));
    EXPECT_EQ(person.wait_for("words", "primary"), "");

    ASSERT_TRUE(wait_for_script(view, "getSelection().selectAllChildren(document.getElementById('words')), true",
                                true));
    ASSERT_TRUE(ctrl('c'));
    EXPECT_EQ(person.wait_for("words from a page"), "");
}

TEST_F(PageClipboard, AnotherProgramsCopyIsPastedIntoAPageWithCtrlVAndItsSelectionWithTheMiddleButton) {
    person.copy("pasted from the desktop");
    ASSERT_EQ(engine.wait_for("pasted from the desktop"), "");
    ASSERT_TRUE(click("left", 100, 115));
    ASSERT_TRUE(ctrl('v'));
    EXPECT_TRUE(field_reads("pasted from the desktop"));

    ASSERT_TRUE(wait_for_script(view, "document.getElementById('field').value = '', true", true));
    person.copy("selected on the desktop", "primary");
    ASSERT_EQ(engine.wait_for("selected on the desktop", "primary"), "");
    ASSERT_TRUE(click("middle", 100, 115));
    EXPECT_TRUE(field_reads("selected on the desktop"));
}

}  // namespace
}  // namespace ostrel::winsys::testing
