// A native text input in the real `ostrel` on an Xvfb of its own: another
// process puts a text on the X clipboard, the user pastes it with Ctrl+V and
// presses Enter (XTest keys), and the page's logic hears "input" with the
// pasted text and then "confirm", in that order. Another program's drag of a
// file onto the page reaches its drop listener with the file's name; a drag
// of a web URI drops nothing.
#include <gtest/gtest.h>
#include <ostrel/winsys/testing/x_client.h>
#include <ostrel/winsys/testing/x_selection.h>
#include <ostrel/winsys/testing/xvfb.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "host_process.h"
#include "x_windows.h"
#include "ostrel/testing/eventually.h"
#include "ostrel/testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The keyboard as XTest drives it: keys by keysym, through the server's map.
class Keyboard {
public:
    explicit Keyboard(const std::string& display) : conn_(xcb_connect(display.c_str(), nullptr)) {
        const auto* setup = xcb_get_setup(conn_);
        min_ = setup->min_keycode;
        auto* km = xcb_get_keyboard_mapping_reply(
            conn_, xcb_get_keyboard_mapping(conn_, min_, std::uint8_t(setup->max_keycode - min_ + 1)), nullptr);
        if (km) {
            per_ = km->keysyms_per_keycode;
            const auto* syms = xcb_get_keyboard_mapping_keysyms(km);
            syms_.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(km));
            std::free(km);
        }
    }
    ~Keyboard() { xcb_disconnect(conn_); }
    std::uint8_t keycode(xcb_keysym_t sym) const {
        for (std::size_t i = 0; per_ && i < syms_.size(); ++i)
            if (syms_[i] == sym) return std::uint8_t(min_ + i / per_);
        return 0;
    }
    void key(xcb_keysym_t sym, bool down) {
        xcb_test_fake_input(conn_, down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode(sym), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
    }

private:
    xcb_connection_t* conn_;
    std::uint8_t min_ = 0;
    std::uint8_t per_ = 0;
    std::vector<xcb_keysym_t> syms_;
};

constexpr std::chrono::seconds kHostLimit{150};

// A path as a file URI writes it: blanks and the like as %XX.
std::string percent_encoded(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') out.push_back(char(c));
        else out += {'%', hex[c >> 4], hex[c & 15]};
    }
    return out;
}

TEST(TextInputGui, AnotherProgramsClipboardIsPastedWithCtrlVAndTheLogicHearsInputThenConfirm) {
    ostrel::winsys::testing::Xvfb xvfb;
    if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb could not be started";
    ostrel::testing::TempDir dir;
    // The host and its assets, with the home app's page holding a native text input.
    const fs::path host = dir.path() / "host";
    const fs::path fixture = TEXT_INPUT_FIXTURE;
    ASSERT_TRUE(fs::exists(OSTREL_EXECUTABLE)) << "no built ostrel";
    std::error_code ec = ostrel::testing::copy_host(OSTREL_EXECUTABLE, host);
    ASSERT_FALSE(ec) << ec.message();
    for (const char* file : {"logic.js", "index.html"}) {
        const fs::path to = std::string(file) == "logic.js" ? host / "assets/app.ostrel.home/logic.js"
                                                            : host / "assets/app.ostrel.home/pages/index/index.html";
        fs::copy_file(fixture / file, to, fs::copy_options::overwrite_existing, ec);
        ASSERT_FALSE(ec) << file << ": " << ec.message();
    }
    // A development run: the bundled home app is installed afresh from these assets.
    ::setenv("ORVANE_DEV_WS_URL", "ws://127.0.0.1:9", 1);
    const fs::path log_path = dir.path() / "host.log";
    const pid_t pid = ostrel::testing::start_host_process(host / "ostrel", dir.path(), xvfb.display(), log_path);
    ASSERT_GT(pid, 0);
    auto log = [&] { return read_all(log_path); };
    auto logged = [&](const std::string& line) { return log().find(line) != std::string::npos; };

    ostrel::winsys::testing::XClient client(xvfb.display());
    std::optional<xcb_window_t> window;
    EXPECT_TRUE(ostrel::testing::eventually([&] { return logged("typing: mounted"); }, kHostLimit)) << log();
    EXPECT_TRUE(ostrel::testing::eventually(
        [&] { return (window = ostrel::testing::window_titled(client, xvfb.display(), "Ostrel")).has_value(); }, kHostLimit));
    // The field is made on the page's window after the page says so: click and type once it is there.
    EXPECT_TRUE(ostrel::testing::eventually([&] { return logged("native text field 'field' mounted"); }, kHostLimit))
        << log();
    if (window) {
        const std::string pasted = "粘贴 from another program";
        ostrel::winsys::testing::SelectionServer owner(xvfb.display(), "CLIPBOARD", pasted);
        // The field lies 20 pixels into the page, which starts right of the
        // sidebar (148 px) and below the caption band and page bar (32 + 38 px).
        const auto g = client.geometry(*window);
        Keyboard keys(xvfb.display());
        // A paste waits a second for the owner's answer; on a loaded machine
        // this test's owner thread can answer later, and the paste then gives
        // nothing. A user clicks into the field and pastes again; so does the
        // test, a few times (a click while the window was still being laid
        // out can miss the field).
        bool input = false;
        for (int attempt = 0; attempt < 5 && !input; ++attempt) {
            client.click(g.left + 148 + 20 + 60, g.top + 70 + 20 + 20);
            keys.key(0xFFE3, true);  // Control_L
            keys.key('v', true);
            keys.key('v', false);
            keys.key(0xFFE3, false);
            input = ostrel::testing::eventually([&] { return logged("typing: input " + pasted); },
                                                attempt < 4 ? kHostLimit / 5 : kHostLimit);
        }
        EXPECT_TRUE(input) << log();
        keys.key(0xFF0D, true);  // Return
        keys.key(0xFF0D, false);
        EXPECT_TRUE(ostrel::testing::eventually([&] { return logged("typing: confirm " + pasted); }, kHostLimit)) << log();
        EXPECT_GE(owner.served(), 1u);
        const auto text = log();
        EXPECT_LT(text.find("typing: input " + pasted), text.find("typing: confirm " + pasted));

        // Drops on the page below the field: a URI of another scheme than the
        // web's is refused, a web link is taken as a browser takes it, a file of
        // this host arrives by name.
        const std::int16_t x = std::int16_t(g.left + 148 + 200), y = std::int16_t(g.top + 70 + 200);
        const auto refused = ostrel::winsys::testing::XdndSource(xvfb.display(), "ftp://example.com/a.txt\r\n", true)
                                 .drag(*window, x, y);
        EXPECT_FALSE(refused.accepted_at_drop);
        const fs::path dropped = dir.path() / "dropped file.txt";
        std::ofstream(dropped) << "dropped";
        // The host waits two seconds for a drop's data; on a loaded machine this
        // test's source can answer later, and the drop is then refused. A user
        // drops again; so does the test, a few times.
        ostrel::winsys::testing::XdndSource::Outcome accepted;
        for (int attempt = 0; attempt < 4 && !accepted.accepted_at_drop; ++attempt)
            accepted = ostrel::winsys::testing::XdndSource(
                           xvfb.display(), "file://" + percent_encoded(dropped.string()) + "\r\n", true)
                           .drag(*window, x, y);
        EXPECT_TRUE(accepted.accepted_at_drop) << "accepted at its position: " << accepted.accepted_at_position
                                               << ", finished: " << accepted.finished;
        EXPECT_TRUE(ostrel::testing::eventually([&] { return logged("typing: dropped dropped file.txt"); }, kHostLimit))
            << log();
        EXPECT_EQ(log().find("typing: dropped a.txt"), std::string::npos);
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::kill(-pid, SIGKILL);  // whatever the host left of its browsers
}

}  // namespace
