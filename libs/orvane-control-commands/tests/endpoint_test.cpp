/*
 * Checks how a command finds the host's control pipe name, exchanges one request with the host and
 * turns a failure into an exit code. The name comes from the endpoint file in the control folder
 * or, failing that, from a hash of the folder's text. The client tests share one pattern: a
 * FakeHost on a temporary folder is given its replies, then round_trip sends one line and reads
 * one answer. Replies are used up in the order they were queued, one per connection, so a reply
 * must be queued before the call it is meant for.
 */
#include "orvane/control/endpoint.h"

#include <string>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fake_host.h"
#include "ostrel/pal/local_socket.h"
#include "ostrel/testing/files.h"
#include "ostrel/testing/temp_dir.h"

namespace orvane::control {
namespace {

using ostrel::testing::TempDir;

TEST(ControlEndpoint, PipeNameHashesTheNormalisedFolderText) {
    // Backslashes and slashes give the same hash, so both spellings of a folder lead to one host.
    // The second argument is not hashed: it is the number after the last dash, 0 here and 3 below.
    EXPECT_EQ(control_pipe_name("D:\\State\\data\\orvane\\control", 0), "\\\\.\\pipe\\orvane-control-1ea8ec4aed4b18cc-0");
    EXPECT_EQ(control_pipe_name("D:/State/data/orvane/control", 3), "\\\\.\\pipe\\orvane-control-1ea8ec4aed4b18cc-3");
    // Folders that differ only in letter case are different profiles on Linux.
    EXPECT_NE(control_pipe_name("/home/u/State/orvane/control", 0), control_pipe_name("/home/u/state/orvane/control", 0));
    // A trailing slash is not normalised away: it changes the hash, so callers must spell the
    // folder the same way on both sides.
    EXPECT_NE(control_pipe_name("d:/STATE/data/orvane/control/", 0), control_pipe_name("d:/STATE/data/orvane/control", 0));
    EXPECT_EQ(control_dir("/s/data"), std::filesystem::path("/s/data/orvane/control"));
}

TEST(ControlEndpoint, EndpointFileGivesTheTrimmedNameOrTheDefault) {
    TempDir dir;
    const auto fallback = control_pipe_name(dir.path(), 0);
    // This has to run before the loop below, which creates the endpoint file.
    EXPECT_EQ(find_control_pipe_name(dir.path()), fallback) << "no file";
    const struct {
        std::string content;
        std::string name;
    } cases[] = {
        {"\\\\.\\pipe\\x-1\r\n", "\\\\.\\pipe\\x-1"},
        {"  \n any name \t\n", "any name"},
        {" \r\n\t ", fallback},
        {"\xff\xfe", fallback},
    };
    // Only the ends are trimmed: the blank inside "any name" stays, and the text need not look
    // like a pipe name. A file with nothing but blanks, or with bytes that are not UTF-8, counts
    // as no file at all.
    for (const auto& c : cases) {
        ostrel::testing::write_file(endpoint_file_path(dir.path()), c.content);
        EXPECT_EQ(find_control_pipe_name(dir.path()), c.name) << c.content;
    }
}

TEST(ControlEndpoint, WritingReplacesTheFileThroughAFreshTemporaryName) {
    TempDir dir;
    // Neither "a" nor "control" exists yet, so the first write also has to create the folders.
    const auto control = dir / "a" / "control";
    ASSERT_TRUE(write_endpoint_file(control, "first").has_value());
    ASSERT_TRUE(write_endpoint_file(control, "second").has_value());
    EXPECT_EQ(ostrel::testing::read_file(endpoint_file_path(control)), "second");
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(control)) names.push_back(e.path().filename());
    // The folder listing must hold the endpoint file alone: a temporary file left by either write
    // would show up as a second name.
    EXPECT_EQ(names, std::vector<std::string>{"endpoint"}) << "no temporary file is left";

    // Every temporary name the next attempts could take exists: the write gives
    // up and touches nothing.
    for (int n = 0; n < 256; ++n) ostrel::testing::write_file(control / fmt::format("tmp-{}-{}", ::getpid(), n), "");
    // Temporary names are made of the process id and a number. The two writes above may have moved
    // the next number on, so the loop takes 0 to 255 instead of guessing where the attempts start.
    // An attempt at a free number such as 256 would succeed and fail this test.
    const auto refused = write_endpoint_file(control, "third");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), (EndpointFileError{EndpointFileError::Kind::NoTemporaryName,
                                                  "cannot reserve a temporary endpoint file for " +
                                                      endpoint_file_path(control).string()}));
    // The refusal comes before the endpoint file is replaced, so readers still find the last good
    // name.
    EXPECT_EQ(ostrel::testing::read_file(endpoint_file_path(control)), "second");
}

TEST(ControlClient, SendsOneRequestLineAndGivesTheResult) {
    TempDir dir;
    test_support::FakeHost host(dir.path());
    const ControlClient client(host.pipe_name());
    host.reply_result(R"({"b":1,"a":[true]})");
    // The id "7" does not match the request's "1", yet the answer is accepted: with one request
    // per connection the client does not compare ids. With neither result nor error it reads as
    // success without a value.
    host.reply(R"({"type":"response","id":"7"})" "\n");
    host.reply(R"({"type":"response","id":"1","result":null})" "\n");
    host.reply(R"({"type":"response","id":"1","result":0})");  // no line end: still read

    const auto first = client.round_trip("app.windows", std::nullopt);
    ASSERT_TRUE(first.has_value()) << first.error().message;
    // "b" still comes before "a": the result keeps the member order the host sent.
    EXPECT_EQ((*first)->get().dump(), R"({"b":1,"a":[true]})");
    EXPECT_EQ(client.round_trip("app.doctor", JsonValue(Json{{"window_id", "42"}})).value(), std::nullopt);
    EXPECT_EQ(client.round_trip("app.doctor", std::nullopt).value(), std::nullopt);
    // A result of 0 is a value, while the null result one call earlier gave nothing. Callers can
    // tell the two apart.
    EXPECT_EQ(client.round_trip("app.doctor", std::nullopt).value(), JsonValue(Json(0)));
    // Each connection starts again at id "1", and a call without params sends an explicit null
    // instead of leaving the member out.
    EXPECT_EQ(host.requests(), (std::vector<std::string>{
                                   R"({"type":"request","id":"1","method":"app.windows","params":null})" "\n",
                                   R"({"type":"request","id":"1","method":"app.doctor","params":{"window_id":"42"}})" "\n",
                                   R"({"type":"request","id":"1","method":"app.doctor","params":null})" "\n",
                                   R"({"type":"request","id":"1","method":"app.doctor","params":null})" "\n",
                               }));
}

TEST(ControlClient, EachBadAnswerEndsWithItsTextAndTheFailedCode) {
    TempDir dir;
    test_support::FakeHost host(dir.path());
    const ControlClient client(host.pipe_name());
    // The five cases follow the answer through the client: nothing received, bytes that are not
    // UTF-8, broken JSON, a message of the wrong type, and an error answer. Only broken JSON has a
    // cause, the reader's own text. In the last case both result and error are present, and the
    // error wins.
    const struct {
        std::string reply;
        std::string message;
        bool has_cause;
    } cases[] = {
        {"", "the app closed the connection without answering", false},
        {"{\"type\":\"response\",\"id\":\"\xff\"}\n", "stream did not contain valid UTF-8", false},
        {R"({"type":"response","id")", "app.doctor returned invalid JSON", true},
        {R"({"type":"request","id":"1","method":"x"})" "\n", "app.doctor returned a request instead of a response", false},
        {R"({"type":"response","id":"1","result":1,"error":{"code":"invalid_arg","message":"bad x","data":{}}})" "\n",
         "app.doctor failed (invalid_arg): bad x", false},
    };
    for (const auto& c : cases) {
        // Even the empty reply must be queued: it is sent as no bytes followed by the close.
        host.reply(c.reply);
        const auto r = client.round_trip("app.doctor", std::nullopt);
        ASSERT_FALSE(r.has_value()) << c.reply;
        EXPECT_EQ(r.error().message, c.message);
        EXPECT_EQ(!r.error().cause.empty(), c.has_cause) << r.error().cause;
        EXPECT_EQ(exit_code_for_error(r.error()), 10);
    }
    // The outer closing brace is left out, so the reader fails at the end of the input and the
    // cause gives the position.
    host.reply(R"({"type":"response","id":"1","error":{"code":"x","message":"m"})");
    EXPECT_NE(client.round_trip("app.doctor", std::nullopt).error().cause.find(" at line 1 column "), std::string::npos);
}

TEST(ControlClient, AnErrorAnswerTakesTheExitCodeOfItsKind) {
    TempDir dir;
    test_support::FakeHost host(dir.path());
    const ControlClient client(host.pipe_name());
    // "not_declared" shares code 6 with "permission". A code outside the table, such as
    // "invalid_arg", falls back to 10, and so does "Usage", because the match is case-sensitive.
    const std::pair<const char*, int> cases[] = {
        {"usage", 2},       {"not_found", 3},   {"ambiguous", 4}, {"timeout", 5},      {"permission", 6},
        {"unsupported", 7}, {"unavailable", 8}, {"stale", 9},     {"failed", 10},      {"not_declared", 6},
        {"invalid_arg", 10}, {"Usage", 10},
    };
    for (const auto& [code, exit_code] : cases) {
        // Doubled braces are fmt's escape for a single one; only the lone {} takes the code.
        host.reply(fmt::format(R"({{"type":"response","id":"1","error":{{"code":"{}","message":"no"}}}})" "\n", code));
        const auto r = client.round_trip("app.windows", std::nullopt);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message, fmt::format("app.windows failed ({}): no", code));
        EXPECT_EQ(exit_code_for_error(r.error()), exit_code) << code;
    }
}

TEST(ControlClient, UnreachableNamesFailWithTheSocketFileOrThePipeName) {
    TempDir dir;
    test_support::FakeHost host(dir.path());
    // The fake host listens on number 0 of another folder's name, so this name maps to a valid
    // socket path with no listener behind it.
    const auto unused = control_pipe_name(dir.path(), 9);  // nobody listens
    const auto unused_file = ostrel::pal::local_socket_path(unused, ostrel::pal::local_socket_dir());
    ASSERT_TRUE(unused_file.has_value());
    // The second text is what the message must name: the socket file when the pipe name maps to
    // one, else the pipe name as given. The last name has no pipe prefix, so it maps to no file
    // either.
    const std::pair<std::string, std::string> cases[] = {
        {unused, unused_file->string()},
        {"\\\\.\\pipe\\../../x", "\\\\.\\pipe\\../../x"},  // not one safe file name
        {"\\\\.\\pipe\\" + std::string(200, 'a'), "\\\\.\\pipe\\" + std::string(200, 'a')},
        {"orvane-control-0", "orvane-control-0"},
    };
    for (const auto& [name, where] : cases) {
        // The second argument is the hint that ends the failure message, after the semicolon.
        const auto r = ControlClient(name, "looked in here").round_trip("app.doctor", std::nullopt);
        ASSERT_FALSE(r.has_value()) << name;
        EXPECT_FALSE(r.error().cause.empty());
        EXPECT_EQ(r.error().message,
                  "failed to reach the control socket at " + where + " (" + r.error().cause + "); looked in here");
    }
}

TEST(ControlClient, TheLookedInWordsSayWhichStateTheCommandUsed) {
    // The second argument is the state root if one was set. It decides the advice: repeat the root
    // shown, or find out which one the host was started with.
    EXPECT_EQ(control_looked_in("/s/data", std::string("/s")),
              "this command used the state root /s (ORVANE_STATE_ROOT, state in /s/data): run it with the "
              "ORVANE_STATE_ROOT the host was started with");
    EXPECT_EQ(control_looked_in("/home/u/.local/share", std::nullopt),
              "this command used the per-user state in /home/u/.local/share (ORVANE_STATE_ROOT is not set): for a "
              "host started with ORVANE_STATE_ROOT=<folder>, run it with the same ORVANE_STATE_ROOT");
}

TEST(FailureKinds, ExitCodeComesFromTheFirstKindInTableOrder) {
    // A kind counts only as "(kind):" in lower case within the message; the cause is not searched.
    // Table order beats text order: "x (failed): then (usage): y" gives 2 because usage stands
    // before failed, and a timeout named after not_declared still gives 5. A GuardError gives 6
    // whatever its text says, even "(usage):".
    const std::pair<CommandError, int> cases[] = {
        {CommandError("(usage): --app is required and cannot be empty"), 2},
        {CommandError("x (failed): then (usage): y"), 2},
        {CommandError("(usage) no colon"), 10},
        {CommandError("usage: no parentheses"), 10},
        {CommandError("(USAGE): capitals"), 10},
        {CommandError("m failed (not_declared): no (timeout): later"), 5},
        {CommandError("m failed (not_declared): no"), 6},
        {CommandError("plain", "(usage): only in the cause"), 10},
        {CommandError(GuardError{"(usage): guarded"}), 6},
    };
    for (const auto& [error, code] : cases) EXPECT_EQ(exit_code_for_error(error), code) << error.message;
    EXPECT_EQ(GuardError{"a \"b\""}.debug_string(), R"(GuardError { message: "a \"b\"" })");
}

TEST(FailureKinds, InputParamsAndJsonText) {
    EXPECT_EQ(to_json_text(input_params("w1", Json{{"kind", "move"}})).value(),
              R"({"window_id":"w1","action":{"kind":"move"}})");
    // Without a window id the member is left out, but a null action is still written.
    EXPECT_EQ(to_json_text(input_params(std::nullopt, Json(nullptr))).value(), R"({"action":null})");
    // Text that is not UTF-8 cannot become JSON, which shows as an empty result and not as an
    // exception.
    EXPECT_FALSE(to_json_text(Json("\xff")).has_value());
}

}  // namespace
}  // namespace orvane::control
