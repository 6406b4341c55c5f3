// ov.uploadFile in a running mini-app against the loopback server: the
// ordered argument checks, header injection refused before anything is sent,
// a multipart upload's result and stream, cancel, and the network policy.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app_script_fixture.h"
#include "vesk/async.h"
#include "orvane/ovapp/core/ovapp.h"
#include "ostrel/testing/eventually.h"
#include "ostrel/testing/files.h"
#include "ostrel/testing/loopback_http_server.h"

namespace orvane::logic::fs {
namespace {

using ostrel::testing::LoopbackHttpServer;
using ostrel::testing::LoopbackServerOptions;

// Content-Length is taken from the body, so the client can tell where the answer ends: answer(201,
// "stored!") announces 7 bytes. Connection: close keeps each exchange on a connection of its own.
std::string answer(int status, std::string_view body) {
    return fmt::format("HTTP/1.1 {} X\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}", status, body.size(), body);
}

// Every test here starts with a running app whose user data holds docs/a.txt, and with the
// loopback address allowed. A test that wants the refusal removes the variable itself.
class UploadFileTest : public testing::AppScriptTest {
protected:
    UploadFileTest() : AppScriptTest("app.upload.test") {}
    void SetUp() override {
        AppScriptTest::SetUp();
        // A development run: the app's "*" grant reaches the loopback address.
        ASSERT_EQ(::setenv("ORVANE_DEV_WS_URL", "ws://127.0.0.1:9", 1), 0);
        // The 12 bytes that the uploads send. The tests name the file as 'docs/a.txt', relative to
        // the user data folder. app_ comes from the base SetUp, so this cannot move above it.
        ostrel::testing::write_file(app_->user_data_dir() / "docs" / "a.txt", "hello upload");
        start_script();
    }
    // Waits up to a minute for the tracked tasks to reach zero, and goes on without failing the
    // test if they do not. The base teardown comes last because the wait still needs the runtime
    // and the context. The variable belongs to the whole process and would otherwise leak into
    // later tests.
    void TearDown() override {
        // Jobs still transferring end on the pool first: their tasks belong to this runtime.
        (void)runtime_->run_until([&] { return vesk::tracked_task_count(context_) == 0; }, std::chrono::seconds(60));
        ::unsetenv("ORVANE_DEV_WS_URL");
        AppScriptTest::TearDown();
    }
};

TEST_F(UploadFileTest, EachOrderedArgumentCheckGivesItsText) {
    struct Case {
        const char* options;
        const char* detail;
    };
    // Many rows are wrong in more than one way, and the expected text says which check speaks
    // first. {bodyMode: 1} has no url either, yet the bodyMode is reported. ' RAW ' passes as raw,
    // trimmed and in any case, and so reaches the formData rule. An empty name still counts as
    // given, while a null form field counts as absent. The look at the disk comes last, which is
    // why the rows before it can name a file 'a' that was not created.
    const std::vector<Case> cases = {
        {"'x'", "uploadFile expects an options object"},
        {"{}", "uploadFile requires url"},
        {"{bodyMode: 1}", "uploadFile bodyMode must be a string"},
        {"{bodyMode: 'form'}", "uploadFile bodyMode must be \"multipart\" or \"raw\""},
        {"{formData: 1}", "uploadFile formData must be an object"},
        {"{formData: {size: 3}}", "uploadFile formData.size must be a string"},
        {"{bodyMode: ' RAW ', formData: {}}", "uploadFile formData requires bodyMode \"multipart\""},
        {"{bodyMode: 'raw', name: ''}", "uploadFile name requires bodyMode \"multipart\""},
        {"{bodyMode: 'raw', fileName: ''}", "uploadFile fileName requires bodyMode \"multipart\""},
        {"{formData: {a: null}}", "uploadFile formData must include at least one field"},
        {"{fileName: '  '}", "uploadFile fileName must be a non-empty string"},
        {"{url: 5}", "uploadFile url must be a string"},
        {"{url: 'http://h/'}", "uploadFile requires filePath"},
        {"{url: 'http://h/', filePath: 'a', method: 'DELETE'}", "uploadFile method must be \"POST\", \"PUT\", or \"PATCH\""},
        {"{url: 'http://h/', filePath: 'a', headers: 1}", "uploadFile headers must be an object"},
        {"{url: 'http://h/', filePath: 'a', timeoutMs: 0}", "uploadFile timeoutMs must be a positive number"},
        {"{url: 'http://h/', filePath: 'a', timeoutMs: '100'}", "uploadFile timeoutMs must be a positive number"},
        {"{url: 'http://h/', filePath: 'a', mimeType: 1}", "uploadFile mimeType must be a string"},
        {"{url: 'http://h/', filePath: 'a', signal: 1}", "uploadFile signal must be an AbortSignal"},
        {"{url: '   ', filePath: 'a'}", "uploadFile requires url"},
        {"{url: 'http://h/', filePath: '  '}", "uploadFile requires filePath"},
        {"{url: 'http://h/', filePath: 'docs//a.txt'}", "uploadFile filePath must not contain empty, '.' or '..' segments"},
        {"{url: 'http://h/', filePath: '../a.txt'}", "uploadFile filePath must not contain empty, '.' or '..' segments"},
        {"{url: 'http://h/', filePath: 'docs\\\\a.txt'}", "uploadFile filePath must be a clean relative path or supported ov:// URI"},
        {"{url: 'http://h/', filePath: 'docs/missing.txt'}", "uploadFile filePath does not exist"},
    };
    // The arrow function makes the call part of the evaluated script, so an exception thrown by
    // uploadFile itself is reported in the same "err:" form as a rejection. The options are
    // printed on failure to identify the row.
    for (const auto& c : cases)
        EXPECT_EQ(settle(std::string("(() => ov.uploadFile(") + c.options + "))()"), std::string("err:Error:1002:") + c.detail)
            << c.options;
    // An object that is no AbortSignal gets past the type check that stops the number 1 in the
    // table, and fails later with another code and without the uploadFile prefix. The file named
    // here exists, so a missing file cannot be the cause.
    EXPECT_EQ(settle("(() => ov.uploadFile({url: 'http://h/', filePath: 'docs/a.txt', signal: {}}))()"),
              "err:Error:E_INVALID_ARG:signal must be an AbortSignal");
}

TEST_F(UploadFileTest, HeaderInjectionIsRefusedBeforeTheServerSeesARequest) {
    LoopbackHttpServer server([](const std::string&) { return answer(200, "ok"); });
    for (const char* headers : {"{'X-A': 'a\\r\\nX-B: b'}", "{'X-A': 'a\\nb'}", "{'X-A': 'a\\u0000b'}",
                                "{'X-A\\r\\nB': 'a'}", "{'X\\nA': 'a'}", "{'X\\u0000A': 'a'}"})
        EXPECT_EQ(settle(fmt::format("(() => ov.uploadFile({{url: '{}/u', filePath: 'docs/a.txt', headers: {}}}))()",
                                     server.origin(), headers)),
                  "err:Error:1002:uploadFile headers must not contain control characters")
            << headers;
    // SetUp allows the loopback address, so the empty list is due to the header check and not to
    // the network policy.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(UploadFileTest, AMultipartUploadSettlesItsResultAndItsStreamEndsCompleted) {
    // read_body makes the server take in the body as well, which the size and content checks below
    // rely on.
    LoopbackHttpServer server([](const std::string&) { return answer(201, "stored!"); },
                              LoopbackServerOptions{.read_body = true});
    // The result is awaited before the iterator is created, so this also shows that a finished
    // upload still hands its last step to a late reader. The spaces around the path are trimmed.
    // In the format string, doubled braces stand for single ones in the script.
    const auto out = settle(fmt::format(
        "(async () => {{ const t = ov.uploadFile({{url: '{}/u', filePath: ' docs/a.txt ', formData: {{k: 'v'}}}});"
        " const r = await t.result; const it = t.progress[Symbol.asyncIterator]();"
        " const steps = []; for (;;) {{ const s = await it.next(); if (s.done) break; steps.push(s.value); }}"
        " return JSON.stringify([r, typeof t.cancel, typeof it.cancel, steps[steps.length - 1]]); }})()",
        server.origin()));
    // Both byte counts are compared with the size of the body that the server received, so they
    // include the multipart framing and not just the 12 bytes of the file. The empty() tests keep
    // requests()[0] from being read if nothing arrived; the ASSERT that stops the test comes after
    // this check.
    EXPECT_EQ(out, "ok:[{\"statusCode\":201,\"data\":\"stored!\"},\"function\",\"undefined\","
                   "{\"kind\":\"completed\",\"uploadedBytes\":" +
                       std::to_string(server.requests().empty() ? 0 : server.requests()[0].body.size()) +
                       ",\"totalBytes\":" + std::to_string(server.requests().empty() ? 0 : server.requests()[0].body.size()) +
                       ",\"progress\":1,\"result\":{\"statusCode\":201,\"data\":\"stored!\"}}]");
    // Has to be fatal, because the next line reads the first request.
    ASSERT_EQ(server.requests().size(), 1u);
    const std::string body = server.requests()[0].body;  // requests() is a copy
    EXPECT_NE(body.find("filename=\"a.txt\""), std::string::npos) << "named after the file on disk";
    EXPECT_NE(body.find("hello upload"), std::string::npos);
}

TEST_F(UploadFileTest, CancelRejectsTheResultAndTheStreamGivesOneCanceledStep) {
    // Written on the server's side and polled by the test, hence atomic. It is declared before the
    // server, so it is destroyed after it and the callback's reference stays valid.
    std::atomic<bool> answering{false};
    LoopbackHttpServer server([](const std::string&) { return answer(200, "late"); },
                              LoopbackServerOptions{.streamed = [&](const std::string&, const auto& send) {
                                  // Set before the first byte goes out, so the test may see it
                                  // slightly ahead of the answer.
                                  answering = true;
                                  (void)send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n");
                                  // The header announces 1000 bytes, but at most 400 are sent, one
                                  // every 50 ms for about 20 seconds. The answer therefore cannot
                                  // complete before the cancel, and the loop stops early once a
                                  // send fails.
                                  for (int i = 0; i < 400 && send("x"); ++i)
                                      std::this_thread::sleep_for(std::chrono::milliseconds(50));
                              }});
    // The first progress step comes as the body goes out; the cancel comes once
    // the answer trickles in.
    EXPECT_EQ(settle(fmt::format(
                  "(async () => {{ globalThis.task = ov.uploadFile({{url: '{}/slow', filePath: 'docs/a.txt', bodyMode: 'raw'}});"
                  " globalThis.it = task.progress[Symbol.asyncIterator](); globalThis.kinds = [(await it.next()).value.kind];"
                  " return 'sent'; }})()",
                  server.origin())),
              "ok:sent");
    // Fatal on a timeout: without an answer under way, the rest would test a cancel in another
    // phase of the upload.
    ASSERT_TRUE(ostrel::testing::eventually([&] { return answering.load(); }, std::chrono::minutes(2)))
        << "the server never answered";
    // task, it and kinds are globals, so this script continues the same iterator and kinds[0] is
    // still the step read by the first one. The stream is drained before the result is awaited,
    // and it ends on its single canceled step.
    EXPECT_EQ(settle("(async () => { await task.cancel();"
                     " for (;;) { const s = await it.next(); if (s.done) break; kinds.push(s.value.kind); }"
                     " const canceled = kinds.filter(k => k === 'canceled').length;"
                     " try { await task.result; return 'resolved'; } catch (e) { return [kinds[0], kinds[kinds.length - 1],"
                     " canceled, e.name, e.code, e.message].join(' '); } })()"),
              "ok:progress canceled 1 AbortError E_ABORT uploadFile canceled");
    // The second cancel() resolves instead of rejecting, although the task has already ended.
    EXPECT_EQ(settle("task.cancel().then(() => 'again')"), "ok:again") << "cancel after the end changes nothing";
}

TEST_F(UploadFileTest, OutsideDevelopmentRunsTheLoopbackAddressIsRefusedWith3000) {
    // Undoes what SetUp did, after the app's script has started, so the permission must depend on
    // the variable as it is at the time of the upload. The second unsetenv in TearDown does no
    // harm, as removing an absent variable succeeds.
    ASSERT_EQ(::unsetenv("ORVANE_DEV_WS_URL"), 0);
    LoopbackHttpServer server([](const std::string&) { return answer(200, "ok"); });
    // uploadFile still returns a task here; the refusal arrives through its result. The check
    // stops after the domain and leaves the rest of the message open.
    const auto out = settle(fmt::format("ov.uploadFile({{url: '{}/u', filePath: 'docs/a.txt'}}).result", server.origin()));
    EXPECT_TRUE(out.starts_with("err:Error:3000:Network access denied: domain '127.0.0.1'")) << out;
    // The iterator's first step is the refusal, never a progress step.
    const auto first = settle(fmt::format(
        "(async () => {{ const it = ov.uploadFile({{url: '{}/u', filePath: 'docs/a.txt'}}).progress[Symbol.asyncIterator]();"
        " try {{ const s = await it.next(); return 'step ' + JSON.stringify(s); }}"
        " catch (e) {{ return [e.code, e.data.bizCode, e.data.detail].join(' '); }} }})()",
        server.origin()));
    // The text begins with ok: because the script catches the refusal and returns it as a string.
    // The error carries a code of its own beside the bizCode 3000.
    EXPECT_TRUE(first.starts_with("ok:E_PERMISSION_DENIED 3000 Network access denied: domain '127.0.0.1'")) << first;
    // Covers both uploads of this test: neither reached the server.
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace orvane::logic::fs
