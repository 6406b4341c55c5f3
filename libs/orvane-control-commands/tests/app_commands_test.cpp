// The app commands end to end through the entry, against a fake host.
#include <filesystem>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fake_host.h"
#include "orvane/control/command_line.h"
#include "orvane/control/screenshot_output.h"
#include "ostrel/pal/local_socket.h"
#include "ostrel/testing/files.h"
#include "ostrel/testing/temp_dir.h"

namespace orvane::control {
namespace {

using Args = std::vector<std::string>;
using ostrel::testing::TempDir;

using test_support::Outcome;

// Each test queues the fake host's replies, runs command lines, then checks the exit code, the two
// output streams and the requests the host recorded. Replies are used up in the order they were
// queued.
class AppCommands : public ::testing::Test {
protected:
    Outcome run(Args args) {
        args.insert(args.begin(), {"ostrel", "--cli"});
        return test_support::run_captured(host.data_dir(), std::move(args));
    }
    // The `params` member of each request sent, as compact JSON.
    std::vector<std::string> sent_params() {
        std::vector<std::string> out;
        for (const auto& line : host.requests()) {
            const auto request = Json::parse(line);
            // Gives lines such as "app.doctor null". The expected texts put `kind` before
            // `button`, so they hold only while Json keeps members in insertion order instead of
            // sorting them.
            out.push_back(request.at("method").get<std::string>() + " " + request.at("params").dump());
        }
        return out;
    }

    // Declared before `host`, which is built from its path. Members are destroyed in reverse
    // order, so the folder outlives the host.
    TempDir dir;
    test_support::FakeHost host{dir.path()};
};

TEST_F(AppCommands, WithNoHostTheCommandNamesTheSocketFileAndTheStateItUsed) {
    TempDir other;
    // No host serves this data directory. The arguments also go without --cli here, so the command
    // name alone has to lead to the command line.
    const auto o = test_support::run_captured(other / "data", {"ostrel", "doctor"});
    EXPECT_EQ(o.code, 10);
    EXPECT_EQ(o.out, "");
    const auto socket = ostrel::pal::local_socket_path(control_pipe_name(control_dir(other / "data"), 0),
                                                       ostrel::pal::local_socket_dir());
    ASSERT_TRUE(socket.has_value());
    // With position 0, rfind can match at the start of the text and nowhere else, which makes this
    // a prefix test.
    EXPECT_EQ(o.err.rfind("Error: failed to reach the control socket at " + socket->string() + " (", 0), 0u) << o.err;
    EXPECT_NE(o.err.find("; this command used "), std::string::npos) << o.err;
    EXPECT_NE(o.err.find((other / "data").string()), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("\\\\.\\pipe\\"), std::string::npos) << o.err;
}

TEST_F(AppCommands, DoctorPrintsItsTableOrTheJson) {
    // Support counts when it is the boolean true: the text "yes" under `mouse` prints no, as do
    // `screenshot` and `keyboard`, which the answer leaves out.
    host.reply_result(R"({"platform":"linux","capabilities":{"windows":{"supported":true},"mouse":{"supported":"yes"},)"
                      R"("keyboard_modifiers":{"reliability":"best_effort"}},"coordinate_spaces":{"window":"px"}})");
    auto o = run({"doctor"});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out,
              "platform     linux\n"
              "coordinates  px\n"
              "windows      yes\n"
              "screenshot   no\n"
              "mouse        no\n"
              "keyboard     no\n"
              "modifiers    best_effort\n");
    // A response without a result fills the table with its gap values, and prints {} with --json.
    host.reply(R"({"type":"response","id":"1"})" "\n");
    o = run({"doctor"});
    EXPECT_EQ(o.out,
              "platform     -\ncoordinates  -\nwindows      no\nscreenshot   no\nmouse        no\nkeyboard     no\n"
              "modifiers    unsupported\n");
    host.reply(R"({"type":"response","id":"1"})" "\n");
    o = run({"doctor", "--json"});
    EXPECT_EQ(o.out, "{}\n");
    // --json changes what is printed, not what is asked, so the three runs send the same request.
    EXPECT_EQ(sent_params(), (std::vector<std::string>(3, "app.doctor null")));
}

TEST_F(AppCommands, WindowsTableCountsCharactersAndFillsGaps) {
    host.reply_result("[]");
    EXPECT_EQ(run({"windows"}).out, "No windows reported by host app.\n");
    // A null result reads like an empty list, while an object is printed as the JSON it came in.
    host.reply(R"({"type":"response","id":"1","result":null})" "\n");
    EXPECT_EQ(run({"windows"}).out, "No windows reported by host app.\n");
    host.reply_result(R"({"not":"a list"})");
    EXPECT_EQ(run({"windows"}).out, "{\"not\":\"a list\"}\n");
    // The id of eleven é takes 22 bytes but is padded as 11 characters, with three spaces to reach
    // the 14-wide column. A `visible` that is text counts as no, and a negative or missing size
    // prints 0. An id too long for its column is not cut; it pushes the rest of its row to the
    // right.
    host.reply_result(R"([{"id":"w1","title":"Héllo","focused":true,"main":true,"visible":true,"width":800,"height":600},)"
                      R"({"id":"ééééééééééé","visible":"yes","width":-5},)"
                      R"({"id":"a-very-long-window-id","title":"T","height":7}])");
    const auto o = run({"windows"});
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.out,
              "ID            FOCUS  MAIN   VISIBLE  SIZE       TITLE\n"
              "w1            yes    yes    yes      800x600    Héllo\n"
              "ééééééééééé   no     no     no       0x0        \n"
              "a-very-long-window-id  no     no     no       0x7        T\n");
}

TEST_F(AppCommands, MouseActionsAndTheirChecks) {
    // A click goes out as a move and then the click itself, so one command uses up two replies,
    // and the printed n is 1, from the second.
    for (int i = 0; i < 2; ++i) host.reply_result(R"({"n":)" + std::to_string(i) + "}");
    auto o = run({"mouse", "click", "--x", "10", "--y", "20", "--json"});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out, "{\"n\":1}\n") << "only the click's result";
    for (int i = 0; i < 4; ++i) host.reply_result("null");
    EXPECT_EQ(run({"mouse", "scroll", "--x", "5", "--y", "5.5", "--dy", "-120", "--window", "w"}).code, 0);
    // JSON has no infinity or NaN, so "inf" goes out as null, as does the NaN of the drag below;
    // "-3e2" is read as -300.0.
    EXPECT_EQ(run({"mouse", "move", "--x", "inf", "--y", "-3e2"}).out, "");
    EXPECT_EQ(run({"mouse", "drag", "--from-x", "1", "--from-y", "2", "--to-x", "3", "--to-y", "NaN", "--button",
                   "middle"})
                  .code,
              0);
    EXPECT_EQ(sent_params(),
              (std::vector<std::string>{
                  R"(app.mouse {"action":{"kind":"move","x":10.0,"y":20.0}})",
                  R"(app.mouse {"action":{"kind":"click","x":10.0,"y":20.0,"button":"left","click_count":1}})",
                  R"(app.mouse {"window_id":"w","action":{"kind":"scroll","x":5.0,"y":5.5,"dx":0.0,"dy":-120.0}})",
                  R"(app.mouse {"action":{"kind":"move","x":null,"y":-300.0}})",
                  R"(app.mouse {"action":{"kind":"drag","from_x":1.0,"from_y":2.0,"to_x":3.0,"to_y":null,"button":"middle"}})",
              }));

    // Zero gets past the parser and is turned down by the command with exit code 10, whereas 256
    // in the list below is already a parser refusal with exit code 2.
    o = run({"mouse", "click", "--x", "1", "--y", "1", "--click-count", "0"});
    EXPECT_EQ(o.code, 10);
    EXPECT_EQ(o.err, "Error: --click-count must be greater than zero\n");
    // The five are move and click from the first command, then scroll, move and drag.
    EXPECT_EQ(host.requests().size(), 5u) << "nothing sent";

    // The parser's refusals.
    for (const Args& args : {Args{"mouse", "click", "--x", "1", "--y", "1", "--click-count", "256"},
                             Args{"mouse", "move", "--x", "0x10", "--y", "1"},
                             Args{"mouse", "move", "--x", "1_0", "--y", "1"},
                             Args{"mouse", "move", "--x", "1"},
                             Args{"mouse", "down", "--x", "1", "--y", "1", "--button", "Left"},
                             Args{"mouse", "jump"}}) {
        o = run(args);
        EXPECT_EQ(o.code, 2) << args[2];
        EXPECT_EQ(o.err.rfind("Error: (usage): ", 0), 0u) << o.err;
    }
    // The group without an action prints its help, but to standard error and with exit code 2,
    // because help was not asked for.
    o = run({"mouse"});
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find("Click at a window content coordinate"), std::string::npos) << o.err;
    EXPECT_EQ(host.requests().size(), 5u);
}

TEST_F(AppCommands, FirstFailedRequestOfAClickStopsIt) {
    // One reply is enough: the error answers the move that comes ahead of the click, and the click
    // is then not sent. The code not_found sets exit code 3.
    host.reply(R"({"type":"response","id":"1","error":{"code":"not_found","message":"no window w9"}})" "\n");
    const auto o = run({"mouse", "click", "--x", "1", "--y", "2", "--window", "w9"});
    EXPECT_EQ(o.code, 3);
    EXPECT_EQ(o.err, "Error: app.mouse failed (not_found): no window w9\n");
    EXPECT_EQ(host.requests().size(), 1u);
}

TEST_F(AppCommands, KeyCommands) {
    host.reply_result("null");
    // Text that begins with a hyphen is taken as the text to type and not as an option.
    EXPECT_EQ(run({"key", "type", "-hello"}).code, 0);
    // The host's "best_effort" becomes a warning on standard error for a person. The later --json
    // run prints the answer itself, which carries the same member, and leaves standard error
    // empty.
    host.reply_result(R"({"modifier_reliability":"best_effort"})");
    auto o = run({"key", "press", "a", "--modifiers", "shift", "--modifiers", "command"});
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "Warning: Linux app modifier chords are best-effort; verify the resulting state.\n");
    host.reply_result(R"({"modifier_reliability":"best_effort"})");
    o = run({"key", "press", "tab", "--json", "--window", "w2"});
    EXPECT_EQ(o.out, "{\"modifier_reliability\":\"best_effort\"}\n");
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(sent_params(), (std::vector<std::string>{
                                 R"(app.keyboard {"action":{"kind":"type","text":"-hello"}})",
                                 R"(app.keyboard {"action":{"kind":"press","key":"a","modifiers":["shift","command"]}})",
                                 R"(app.keyboard {"window_id":"w2","action":{"kind":"press","key":"tab","modifiers":[]}})",
                             }));
    // Modifier names are matched with their case, so "Shift" is refused although "shift" went
    // through above.
    EXPECT_EQ(run({"key", "press", "a", "--modifiers", "Shift"}).code, 2);
    EXPECT_EQ(run({"key"}).code, 2);
    EXPECT_EQ(host.requests().size(), 3u);
}

// A 1x1 PNG is not needed: the bytes are written as they come.
constexpr std::string_view kPayload = "\x89PNG\r\n\x1a\n\0\xff";

// Runs each test inside the temporary folder, because the default file goes under the working
// directory and relative --output paths start from there.
class Screenshots : public AppCommands {
protected:
    void SetUp() override {
        previous = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
    }
    // Runs before the members are destroyed, so the process has left the temporary folder by the
    // time `dir` goes away.
    void TearDown() override { std::filesystem::current_path(previous); }
    // The text is pasted into the JSON without escaping, which suits the base64 alphabet; a quote
    // or backslash would break the reply.
    void reply_image(std::string_view base64) {
        host.reply_result(R"({"format":"png","image":{"mime":"image/png","encoding":"base64","data":")" +
                          std::string(base64) + R"("}})");
    }
    std::filesystem::path previous;
};

TEST_F(Screenshots, DefaultNameStdoutAndPaths) {
    // The length is given by hand because the payload holds a zero byte, at which the
    // string_view's own length stops: 8 bytes before it, then the zero and FF, make 10.
    const std::string payload(kPayload.data(), 10);
    const std::string encoded = "iVBORw0KGgoA/w==";
    reply_image(encoded);
    auto o = run({"screenshot"});
    ASSERT_EQ(o.code, 0) << o.err;
    const auto shots = dir / ".orvane" / "screenshots";
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(shots)) files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u);
    const std::string name = files[0].filename();
    // 29 is "app-linux-" with 10 characters, the time stamp with 15 and ".png" with 4. The stamp's
    // own dash sits at 10 + 8 = 18.
    EXPECT_TRUE(name.starts_with("app-linux-") && name.ends_with(".png") && name.size() == 29) << name;
    EXPECT_EQ(name[18], '-') << name;
    EXPECT_EQ(ostrel::testing::read_file(files[0]), payload);
    EXPECT_EQ(o.out, files[0].string() + "  (10 bytes)\n");

    reply_image(encoded);
    o = run({"screenshot", "-o", "-", "--window", "42"});
    EXPECT_EQ(o.out, payload) << "byte for byte, nothing else";
    reply_image(encoded);
    o = run({"screenshot", "--output", "shots/a.png"});
    EXPECT_EQ(ostrel::testing::read_file(dir / "shots" / "a.png"), payload);
    EXPECT_EQ(o.out, "shots/a.png  (10 bytes)\n");
    // Empty data is an image of 0 bytes and not a missing one, so the command still reports its
    // file.
    reply_image("");
    o = run({"screenshot", "--output", "empty.png"});
    EXPECT_EQ(o.out, "empty.png  (0 bytes)\n");
    reply_image(encoded);
    // With --json the answer itself is the output, and --output creates no file.
    o = run({"screenshot", "--json", "--output", "never.png"});
    EXPECT_EQ(o.out.rfind("{\"format\":\"png\"", 0), 0u);
    EXPECT_FALSE(std::filesystem::exists(dir / "never.png"));
    EXPECT_EQ(sent_params()[1], R"(app.screenshot {"window_id":"42"})");
    EXPECT_EQ(sent_params()[0], "app.screenshot null");
}

TEST_F(Screenshots, RefusedPayloads) {
    // The first text lacks its "==" padding and the second has a space inside; both fail the
    // decoding. The others decode nothing, since they hold no string at image.data.
    const struct {
        std::string result;
        std::string error;
    } cases[] = {
        {R"({"image":{"data":"iVBORw0KGgoA/w"}})", "failed to base64-decode screenshot payload"},
        {R"({"image":{"data":"iVBO Rw0K"}})", "failed to base64-decode screenshot payload"},
        {R"({"image":{"data":5}})", "app.screenshot response missing image.data"},
        {R"({"data":"AAAA"})", "app.screenshot response missing image.data"},
        {"null", "app.screenshot response missing image.data"},
    };
    for (const auto& c : cases) {
        host.reply_result(c.result);
        const auto o = run({"screenshot", "--output", "x.png"});
        EXPECT_EQ(o.code, 10);
        // Compared whole, so the decoder's own detail, which the CommandError also carries, must
        // not show up in the printed line.
        EXPECT_EQ(o.err, "Error: " + c.error + "\n") << c.result;
        EXPECT_FALSE(std::filesystem::exists(dir / "x.png"));
    }
}

TEST_F(Screenshots, AClosedStandardOutputIsAnErrorNotTheEnd) {
    reply_image("iVBORw0KGgoA/w==");
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    ::close(pipe_fds[0]);  // nobody reads: a write gets EPIPE (and SIGPIPE, unless blocked)
    // Text still buffered in std::cout would otherwise be flushed into the pipe that nobody reads.
    std::cout.flush();
    // Keeps the real standard output under another number, so that it can be put back once the
    // command has run.
    const int saved = ::dup(1);
    ::dup2(pipe_fds[1], 1);
    ::close(pipe_fds[1]);
    ::testing::internal::CaptureStderr();
    const auto code = run_command_line(host.data_dir(), {"ostrel", "screenshot", "--output", "-"});
    const auto err = ::testing::internal::GetCapturedStderr();
    ::dup2(saved, 1);
    ::close(saved);
    // A failed write leaves error bits on std::cout, and until they are cleared later output
    // through it is dropped.
    std::cout.clear();
    EXPECT_EQ(code, 10);
    EXPECT_EQ(err, "Error: failed to write screenshot to stdout\n");
}

TEST(ScreenshotOutput, FileNameTokens) {
    EXPECT_EQ(file_name_token("tab 3/7"), "tab-3-7");
    // "ä" is two bytes but gives one dash; "_" and "." give one each, as they are not letters or
    // digits.
    EXPECT_EQ(file_name_token("Tä_b.x"), "T--b-x") << "one dash per character";
    EXPECT_EQ(file_name_token("linux"), "linux");
    const auto ts = screenshot_timestamp();
    // Eight digits of date, a dash and six digits of time make 15, with the dash at index 8.
    EXPECT_EQ(ts.size(), 15u);
    EXPECT_EQ(ts[8], '-');
}

}  // namespace
}  // namespace orvane::control
