// ov.downloadFile in a running mini-app against the loopback server: the
// ordered argument checks, header injection, a 1 MiB download nobody follows,
// a reserved filePath, and the network policy.
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app_script_fixture.h"
#include "vesk/async.h"
#include "orvane/ovapp/core/ovapp.h"
#include "ostrel/testing/files.h"
#include "ostrel/testing/loopback_http_server.h"
#include "ostrel/testing/temp_dir.h"
#include "orvane/app_context/state_dir.h"
#include "orvane/app_context/context_owner.h"
#include "orvane/ovapp/core/grants.h"
#include "orvane/settings/settings.h"

namespace orvane::logic::fs {
namespace {

using ostrel::testing::LoopbackHttpServer;

// Content-Length is taken from the body, so bodies of different sizes get a matching header. The
// connection closes after each answer.
std::string answer(std::string_view body) {
    return fmt::format("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: {}\r\n"
                       "Connection: close\r\n\r\n{}",
                       body.size(), body);
}

class DownloadFileTest : public testing::AppScriptTest {
protected:
    // The id of the mini-app that the scripts of these tests run in.
    DownloadFileTest() : AppScriptTest("app.download.test") {}
    app_context::AppContext app_context_;
    void SetUp() override {
        AppScriptTest::SetUp();
        // Marks the run as a development run, in which the app may reach the loopback server. The
        // test that expects a refusal removes the variable again. Both this and the data folder
        // are set before the script starts.
        ASSERT_EQ(::setenv("ORVANE_DEV_WS_URL", "ws://127.0.0.1:9", 1), 0);
        app_context::install_app_data_dir(data_.path());
        start_script();
    }
    // The wait is bounded at 60 seconds and its outcome is ignored, so a stuck job cannot hang the
    // teardown here. The variable is removed only after the wait, and is removed at all because
    // the environment is shared by every test in the process.
    void TearDown() override {
        // Jobs still transferring end on the pool first: their tasks belong to this runtime.
        (void)runtime_->run_until([&] { return vesk::tracked_task_count(context_) == 0; }, std::chrono::seconds(60));
        ::unsetenv("ORVANE_DEV_WS_URL");
        AppScriptTest::TearDown();
    }
    // The user's chosen Downloads folder, and the app's Downloads grants.
    void use_downloads_folder(const std::filesystem::path& folder) {
        const auto state = app_context::app_state_dir();
        // A failed ASSERT leaves only this helper, not the test that called it. Callers therefore
        // wrap the call in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(state);
        settings::Settings chosen;
        chosen.download_dir = folder.string();
        {
            // The lock covers the save alone; the inner block releases it before the grants are
            // stored.
            std::scoped_lock lock(settings::settings_store_init());
            ASSERT_TRUE(settings::save_settings(*state, chosen));
        }
        // Tests that do not save to the Downloads folder run without this grant.
        app_->store_granted_resources({ovapp::ResourcePrivilege::Downloads});
    }
    // A member, so the folder is still there while TearDown waits for the last jobs, which may be
    // writing into it.
    ostrel::testing::TempDir data_;
};

TEST_F(DownloadFileTest, EachOrderedArgumentCheckGivesItsText) {
    struct Case {
        const char* options;
        const char* detail;
    };
    // Several rows also show the order. The one with ' downloads ' and a filePath has no url
    // either, yet the complaint about filePath wins, so the destination is checked before the url.
    // That row also shows that the destination is trimmed, while 'Downloads' fails because case
    // counts. A missing destination means 'app', which is why suggestedName alone is refused.
    // Blank strings count as missing.
    const std::vector<Case> cases = {
        {"'x'", "downloadFile expects an options object"},
        {"{destination: 'Downloads'}", "downloadFile destination must be 'app' or 'downloads'"},
        {"{destination: 3}", "downloadFile destination must be 'app' or 'downloads'"},
        {"{suggestedName: 'a'}", "downloadFile use filePath for this destination"},
        {"{destination: ' downloads ', filePath: 'a'}", "downloadFile use suggestedName for this destination"},
        {"{}", "downloadFile requires url"},
        {"{url: 1}", "downloadFile url must be a string"},
        {"{url: 'http://h/', headers: 2}", "downloadFile headers must be an object"},
        {"{url: 'http://h/', headers: {a: 1}}", "downloadFile headers.a must be a string"},
        {"{url: 'http://h/', timeoutMs: NaN}", "downloadFile timeoutMs must be a positive number"},
        {"{url: 'http://h/', timeoutMs: -1}", "downloadFile timeoutMs must be a positive number"},
        {"{url: 'http://h/', filePath: 1}", "downloadFile filePath must be a string"},
        {"{url: 'http://h/', signal: 1}", "downloadFile signal must be an AbortSignal"},
        {"{url: '  '}", "downloadFile requires url"},
        {"{url: 'http://h/', filePath: '  '}", "downloadFile requires filePath"},
        {"{url: 'http://h/', filePath: 'a/../b'}", "downloadFile filePath must not contain empty, '.' or '..' segments"},
        {"{url: 'http://h/', filePath: 'C:/x'}", "downloadFile filePath must be a clean relative path or supported ov:// URI"},
        {"{url: 'http://h/', filePath: 'ov://userdata'}", "downloadFile filePath must reference a file under ov://userdata"},
        {"{url: 'http://h/', filePath: 'ov://temp/a/b'}", "downloadFile filePath must use ov://userdata or be omitted"},
        {"{url: 'http://h/', headers: {'X-A': 'a\\r\\nX-B: b'}}", "downloadFile headers must not contain control characters"},
        {"{url: 'http://h/', headers: {'X\\u0000A': 'a'}}", "downloadFile headers must not contain control characters"},
    };
    // The doubled backslashes in the rows reach the script as escapes, so '\\r\\n' becomes a real
    // line break inside the header value. Every row must fail with code 1002 followed by its own
    // text.
    for (const auto& c : cases)
        EXPECT_EQ(settle(std::string("(() => ov.downloadFile(") + c.options + "))()"), std::string("err:Error:1002:") + c.detail)
            << c.options;
}

TEST_F(DownloadFileTest, AMebibyteDownloadSettlesWhileNobodyReadsItsProgress) {
    // 1 << 20 is 1048576, the sizeBytes expected below.
    const std::string body(1 << 20, 'm');
    LoopbackHttpServer server([&](const std::string&) { return answer(body); });
    // The doubled braces are fmt's escape for literal ones. The script takes only `result` and
    // leaves `progress` untouched, so nothing empties the progress stream.
    const auto out = settle(fmt::format(
        "ov.downloadFile({{url: '{}/big.bin', filePath: 'got/big.bin'}}).result.then(r => JSON.stringify(r))",
        server.origin()));
    EXPECT_EQ(out, "ok:{\"uri\":\"ov://userdata/got/big.bin\",\"storage\":\"userdata\",\"mimeType\":\"application/"
                   "octet-stream\",\"sizeBytes\":1048576}");
    // Compared inside EXPECT_TRUE so that a mismatch does not print two bodies of 1 MiB.
    EXPECT_TRUE(ostrel::testing::read_file(app_->user_data_dir() / "got" / "big.bin") == body);
    EXPECT_TRUE(runtime_->run_until([&] { return vesk::tracked_task_count(context_) == 0; }, std::chrono::seconds(60)))
        << "the job's task ended although its progress was never read";
    // The first download has ended, so this refusal comes from the file on disk. Its text differs
    // from the one for a path that another running download holds.
    EXPECT_EQ(settle(fmt::format("ov.downloadFile({{url: '{}/big.bin', filePath: 'got/big.bin'}}).result", server.origin())),
              "err:Error:1002:DESTINATION_ALREADY_EXISTS")
        << "thrown at the call, nothing overwritten";
}

TEST_F(DownloadFileTest, AFilePathInUseIsRefusedUntilItsDownloadEnds) {
    LoopbackHttpServer server([&](const std::string&) { return answer("abc"); });
    // Both calls are made in one synchronous stretch of script, so the first download cannot have
    // settled in the script when the second is tried. The caught detail is returned only after the
    // first result resolves, which shows that the refusal leaves that download working. Without a
    // throw the function returns undefined and the comparison fails.
    EXPECT_EQ(settle(fmt::format("(() => {{ const a = ov.downloadFile({{url: '{0}/a.txt', filePath: 'x.txt'}});"
                                 " try {{ ov.downloadFile({{url: '{0}/a.txt', filePath: 'x.txt'}}); }}"
                                 " catch (e) {{ return a.result.then(() => e.data.detail); }} }})()",
                                 server.origin())),
              "ok:downloadFile filePath is already in use");
}

TEST_F(DownloadFileTest, AHostTheAppMayNotReachGives3000) {
    // Ends the development run that SetUp declared. This app was given no grants, so its policy
    // now decides about the loopback address.
    ASSERT_EQ(::unsetenv("ORVANE_DEV_WS_URL"), 0);
    LoopbackHttpServer server([&](const std::string&) { return answer("abc"); });
    const auto out = settle(fmt::format("ov.downloadFile({{url: '{}/a.txt'}}).result", server.origin()));
    EXPECT_TRUE(out.starts_with("err:Error:3000:Network access denied: domain '127.0.0.1'")) << out;
    // The refusal comes before any request reaches the server.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(DownloadFileTest, ASecondWaitingNextIsRefused) {
    LoopbackHttpServer server([&](const std::string&) { return answer("abc"); });
    // `first` is deliberately not awaited, so it is still waiting when the second next() is
    // called. The script then awaits `first` and the result, so the test also fails if the refused
    // call disturbs the waiting one or the download.
    EXPECT_EQ(settle(fmt::format("(async () => {{ const t = ov.downloadFile({{url: '{}/a.txt'}});"
                                 " const it = t.progress[Symbol.asyncIterator](); const first = it.next();"
                                 " try {{ await it.next(); return 'second ran'; }} catch (e) {{ await first; await t.result;"
                                 " return e.data.bizCode + ' ' + e.data.detail; }} }})()",
                                 server.origin())),
              "ok:1005 download iterator receiver unexpectedly missing");
}

TEST_F(DownloadFileTest, AnAbortedSignalCancelsTheDownload) {
    LoopbackHttpServer server([&](const std::string&) { return answer("abc"); });
    // A plain object with `aborted` and the two listener methods is accepted as a signal, unlike
    // the number in the argument checks. It is aborted before the call, so no event is needed to
    // cancel.
    const auto out = settle(fmt::format(
        "(() => {{ const signal = {{aborted: true, addEventListener() {{}}, removeEventListener() {{}}}};"
        " return ov.downloadFile({{url: '{}/a.txt', signal}}).result; }})()",
        server.origin()));
    // Cancellation has its own error name and code, apart from the numbered failures.
    EXPECT_EQ(out, "err:AbortError:E_ABORT:downloadFile canceled");
}

TEST_F(DownloadFileTest, TwoDownloadsOfOneNameToTheDownloadsFolderEndAsTwoFiles) {
    const auto folder = data_.path() / "chosen-downloads";
    ASSERT_NO_FATAL_FAILURE(use_downloads_folder(folder));
    // The path in the request line decides the body, so each file can be traced back to the call
    // that made it.
    LoopbackHttpServer server([&](const std::string& head) {
        return answer(head.find("/one") != std::string::npos ? "first" : "second");
    });
    // Both calls run before the first await, so the second name is chosen while the first download
    // is still open. It must count "report.pdf" as taken even if no such file is on disk yet.
    const auto out = settle(fmt::format(
        "(async () => {{ const a = ov.downloadFile({{url: '{0}/one', destination: 'downloads', suggestedName: 'report.pdf'}});"
        " const b = ov.downloadFile({{url: '{0}/two', destination: 'downloads', suggestedName: 'report.pdf'}});"
        " const [ra, rb] = await Promise.all([a.result, b.result]); return [ra.storage, ra.uri, rb.uri].join(' '); }})()",
        server.origin()));
    // The names follow the order of the calls, not the order in which the downloads finish.
    EXPECT_EQ(out, fmt::format("ok:downloads {} {}", (folder / "report.pdf").string(), (folder / "report (1).pdf").string()));
    EXPECT_EQ(ostrel::testing::read_file(folder / "report.pdf"), "first");
    EXPECT_EQ(ostrel::testing::read_file(folder / "report (1).pdf"), "second");
}

TEST_F(DownloadFileTest, ADownloadsNameTakenWhileDownloadingMovesToTheNextNumberedName) {
    const auto folder = data_.path() / "chosen-downloads";
    ASSERT_NO_FATAL_FAILURE(use_downloads_folder(folder));
    // Someone else saves "report.pdf" once the name was chosen, while the body is on its way.
    LoopbackHttpServer server([&](const std::string&) {
        // Written from the request handler, so it happens after the download has started and
        // before any of its body is sent.
        ostrel::testing::write_file(folder / "report.pdf", "theirs");
        return answer("ours");
    });
    const auto out = settle(fmt::format(
        "ov.downloadFile({{url: '{}/r', destination: 'downloads', suggestedName: 'report.pdf'}}).result.then(r => r.uri)",
        server.origin()));
    // The final name is settled when the file is put in place: the existing file keeps its content
    // and the result reports the numbered name.
    EXPECT_EQ(out, "ok:" + (folder / "report (1).pdf").string());
    EXPECT_EQ(ostrel::testing::read_file(folder / "report.pdf"), "theirs");
    EXPECT_EQ(ostrel::testing::read_file(folder / "report (1).pdf"), "ours");
}

TEST_F(DownloadFileTest, APausedAndResumedDownloadAsksForTheRestAndEndsByteIdentical) {
    std::string body(2 << 20, '\0');
    // The pattern repeats every 251 bytes, which does not divide the piece size: 16384 leaves a
    // remainder of 69. A piece that is lost, doubled or joined at the wrong offset therefore
    // changes the content, not just the length.
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 13) % 251);
    // The plain handler returns nothing; the streamed one below produces the answers.
    LoopbackHttpServer server([](const std::string&) { return std::string(); },
                              ostrel::testing::LoopbackServerOptions{.streamed = [&](const std::string& text, const auto& send) {
                                  const auto head = ostrel::testing::parse_request_head(text);
                                  if (auto range = head.headers.find("range"); range != head.headers.end()) {
                                      // Skips the six characters of "bytes=". For "bytes=32768-",
                                      // stoull reads 32768 and stops at the dash.
                                      const std::size_t from = std::stoull(range->second.substr(6));
                                      // With from = 32768 and a body of 2097152 bytes, the range
                                      // is 32768-2097151/2097152 and the length 2064384. The ETag
                                      // equals that of the first answer, which tells the client
                                      // that the rest belongs to the same content.
                                      send(fmt::format("HTTP/1.1 206 Partial Content\r\nETag: \"v1\"\r\nContent-Type: "
                                                       "application/octet-stream\r\nContent-Range: bytes {}-{}/{}\r\n"
                                                       "Content-Length: {}\r\n\r\n{}",
                                                       from, body.size() - 1, body.size(), body.size() - from, body.substr(from)));
                                      return;
                                  }
                                  if (!send(fmt::format("HTTP/1.1 200 OK\r\nETag: \"v1\"\r\nContent-Type: application/"
                                                        "octet-stream\r\nContent-Length: {}\r\n\r\n",
                                                        body.size())))
                                      return;
                                  // 128 pieces with a 20 ms sleep after each take at least 2.5
                                  // seconds, which leaves the script time to pause in the middle.
                                  // A failed send means the client has gone, and the loop stops.
                                  for (std::size_t at = 0; at < body.size(); at += 16 * 1024) {
                                      if (!send(std::string_view(body).substr(at, 16 * 1024))) return;
                                      std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                  }
                              }});
    // Repeats of a kind are merged, so the list has one entry for each change. The first progress
    // step asks for the pause, and `asked` keeps later ones from asking again. The script resumes
    // only once it has read the paused step, then reads on to the end of the stream.
    const auto out = settle(fmt::format(
        "(async () => {{ const t = ov.downloadFile({{url: '{}/slow.bin', filePath: 'slow.bin'}});"
        " const it = t.progress[Symbol.asyncIterator](); const kinds = [];"
        " for (;;) {{ const s = await it.next(); if (s.done) break; const k = s.value.kind;"
        " if (kinds[kinds.length - 1] !== k) kinds.push(k);"
        " if (k === 'progress' && !kinds.includes('paused') && !globalThis.asked) {{ globalThis.asked = true; await t.pause(); }}"
        " if (k === 'paused') await t.resume(); }}"
        " const r = await t.result; return kinds.join() + ' ' + r.sizeBytes; }})()",
        server.origin()));
    // Only the start, the paused-resumed pair and the end are checked, because progress steps may
    // still appear between the request to pause and the paused step.
    EXPECT_TRUE(out.starts_with("ok:progress,") && out.find("paused,resumed") != std::string::npos &&
                out.ends_with("completed " + std::to_string(body.size())))
        << out;
    EXPECT_TRUE(ostrel::testing::read_file(app_->user_data_dir() / "slow.bin") == body) << "byte-identical";
    const auto requests = server.requests();
    ASSERT_GE(requests.size(), 2u);
    // The last request carries a range, so the resumed download asked for the remainder and did
    // not start over.
    EXPECT_TRUE(requests.back().head.headers.contains("range"));
}

}  // namespace
}  // namespace orvane::logic::fs
