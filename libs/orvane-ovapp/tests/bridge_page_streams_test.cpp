// Page requests answered by the logic on a worker of the test thread: result
// texts and errors, stream handlers, async-iterator streams, cancellation,
// the host's view calls into the page and the revocation of a document.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge_logic_fixture.h"
#include "orvane/ovapp/bridge/dispatch.h"
#include "orvane/ovapp/bridge/view_calls.h"

namespace orvane::ovapp::appservice::testing {
namespace {

using nlohmann::json;
namespace br = bridge;

constexpr std::string_view kStreamLogic = R"(
    // Stands in for the script API's surface functions.
    globalThis.ov = globalThis.ov || {};
    ov.surface = {
      openPage(page, options) { globalThis.opened = [page, options === undefined ? 'none' : options]; return 42; },
      openUrl(url) { return Promise.reject({ code: 'E_INVALID_ARG', message: 'bad url: ' + url }); },
    };
    __registerPage('pages/s', {
      echo(params) { return params === undefined ? 'none' : params; },
      nothing() {},
      three() { return 3; },
      half() { return -0.5; },
      text() { return 'a"b'; },
      yes() { return true; },
      nul() { return null; },
      obj() { return { a: 1, b: [true, 'x'] }; },
      nan() { return NaN; },
      inf() { return Infinity; },
      sym() { return Symbol('s'); },
      badJson() { return { toJSON() { throw new Error('no json'); } }; },
      hostFail() { throw { code: 'E_INVALID_ARG', message: 'bad arg', data: { field: 'x' } }; },
      bizFail() { return Promise.reject({ code: 'E_BIZ', message: 'refused', data: { bizCode: 1002 } }); },
      boom() { throw new Error('kaboom'); },
      slow() { return new Promise((resolve) => { globalThis.finishSlow = resolve; }); },

      feed(params, h) {
        globalThis.feedParams = params;
        h.send(1); h.send({ b: 2 }); h.send('c');
        return h.end(5);
      },
      fail(params, h) { h.error('E_STREAM'); h.end(1); },
      waitCancel(params, h) {
        globalThis.cancelled = 0;
        globalThis.open = h;
        h.onCancel(() => { globalThis.cancelled++; });
        globalThis.hadHandler = typeof h._cancelHandler;
        h.send('first');
      },
      unhook(params, h) {
        globalThis.cancelled = 0;
        globalThis.open = h;
        const remove = h.onCancel(() => { globalThis.cancelled++; });
        remove();
        globalThis.afterRemove = typeof h._cancelHandler;
      },
      forget(params, h) {},
      keep(params, h) { globalThis.kept = h; },
      badEnd(params, h) {
        return h.end(Symbol('x')).catch((e) => { globalThis.endError = e.code + ':' + e.message; h.end('ok'); });
      },

      async gen() { return (async function* () { yield 1; yield 2; return 3; })(); },
      genEmpty() { return (async function* () {})(); },
      endless() {
        globalThis.returned = [];
        return {
          [Symbol.asyncIterator]() {
            let n = 0;
            return {
              next() {
                if (n < 1) return Promise.resolve({ done: false, value: n++ });
                return new Promise((resolve) => { globalThis.nextStep = resolve; });
              },
              return() {
                globalThis.returned.push(Date.now());
                return new Promise((resolve) => { globalThis.finishReturn = resolve; });
              },
            };
          },
        };
      },

      chat(params, ch) {
        ch.on('close', (e) => { globalThis.closedWith = e.code + '/' + e.reason; });
      },
    }, JSON.stringify({
      handlers: [],
      stream_handlers: ['feed', 'fail', 'waitCancel', 'unhook', 'forget', 'keep', 'badEnd'],
    }));
)";

constexpr char kStreamPage[] = "pid-s";

class PageStreams : public PageLogicFixture {
protected:
    void SetUp() override {
        LogicWorkerFixture::SetUp();
        open_page("app.ps", "pages/s", kStreamPage, kStreamLogic, true);
    }

    // The exact text of the "res" answering `id`, once it came ("" when it did not).
    std::string answer_text(const std::string& id, std::chrono::milliseconds patience = kPatience) {
        std::string found;
        settle(
            [&] {
                for (const auto& text : poster_->frames)
                    if (json::parse(text)["kind"] == "res" && json::parse(text)["id"] == id) found = text;
                return !found.empty();
            },
            patience);
        return found;
    }
    // Feeds a frame the page sent, as the dispatcher would.
    void from_page(std::string_view frame) {
        auto admitted = br::admit_inbound_frame(*endpoint_, frame);
        ASSERT_TRUE(admitted);
        ASSERT_TRUE(br::dispatch_inbound_frame(endpoint_, std::nullopt, std::move(*admitted)));
    }
};

std::string stream_res_ok(const std::string& id, const std::string& result) {
    return R"({"v":2,"kind":"res","id":")" + id + R"(","ok":true,"result":)" + result + "}";
}
std::string stream_res_error(const std::string& id, const std::string& error) {
    return R"({"v":2,"kind":"res","id":")" + id + R"(","ok":false,"error":)" + error + "}";
}

TEST_F(PageStreams, ResultsAndErrorsReachThePageAsTheirJsonText) {
    struct Case {
        const char* method;
        std::optional<std::string> params;
        bool ok;
        const char* body;  // the result, or the error object
    };
    const Case cases[] = {
        {"nothing", std::nullopt, true, "null"},
        {"three", std::nullopt, true, "3.0"},
        {"half", std::nullopt, true, "-0.5"},
        {"text", std::nullopt, true, R"("a\"b")"},
        {"yes", std::nullopt, true, "true"},
        {"nul", std::nullopt, true, "null"},
        {"obj", std::nullopt, true, R"({"a":1,"b":[true,"x"]})"},
        {"echo", std::nullopt, true, R"("none")"},
        {"echo", "null", true, R"("none")"},
        {"echo", "{", true, R"("none")"},
        {"echo", "[1]", true, "[1]"},
        {"nan", std::nullopt, false, R"({"code":"BRIDGE_INTERNAL_ERROR","message":"Invalid number"})"},
        {"inf", std::nullopt, false, R"({"code":"BRIDGE_INTERNAL_ERROR","message":"Invalid number"})"},
        {"sym", std::nullopt, false, R"({"code":"BRIDGE_INTERNAL_ERROR","message":"Unsupported JS return type"})"},
        {"badJson", std::nullopt, false, R"({"code":"BRIDGE_INTERNAL_ERROR","message":"no json"})"},
        {"hostFail", std::nullopt, false, R"({"code":"E_INVALID_ARG","message":"bad arg","data":{"field":"x"}})"},
        {"bizFail", std::nullopt, false, R"({"code":1002,"message":"refused","data":{"bizCode":1002}})"},
        {"boom", std::nullopt, false, R"({"code":"BRIDGE_INTERNAL_ERROR","message":"kaboom"})"},
        {"missing", std::nullopt, false, R"({"code":"BRIDGE_METHOD_NOT_FOUND","message":"Method not found: missing"})"},
        {"surface.openPage", R"({"page":"detail","options":{"k":1}})", true, "null"},
        {"surface.openUrl", R"({"url":"x:y"})", false, R"({"code":"E_INVALID_ARG","message":"bad url: x:y"})"},
        {"surface.close", R"({"page":"x"})", false,
         R"({"code":"BRIDGE_METHOD_NOT_FOUND","message":"Method not found: surface.close"})"},
        {"surface.openPage", "null", false,
         R"({"code":"BRIDGE_MALFORMED_MESSAGE","message":"surface.openPage requires a params object"})"},
        {"surface.openUrl", "[1]", false,
         R"({"code":"BRIDGE_MALFORMED_MESSAGE","message":"surface.openUrl requires a params object"})"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string id = "q" + std::to_string(n++);
        request(id, c.method, c.params);
        EXPECT_EQ(answer_text(id), c.ok ? stream_res_ok(id, c.body) : stream_res_error(id, c.body)) << c.method;
    }

    EXPECT_EQ(read("JSON.stringify(opened)"), R"(["detail",{"k":1}])") << "the surface function's own result is dropped";

    // The page's cancel answers at once, whatever the handler does later.
    request("slow", "slow");
    idle();
    EXPECT_EQ(answer_text("slow", std::chrono::milliseconds(0)), "");
    ASSERT_TRUE(endpoint_->pending_requests().cancel(binding_, "slow"));
    EXPECT_EQ(answer_text("slow"), stream_res_error("slow", R"({"code":"BRIDGE_CANCELED"})"));
    read("finishSlow(1)");
    idle();
    EXPECT_EQ(frames("res").size(), std::size(cases) + 1) << "the late result is not sent";
    EXPECT_EQ(endpoint_->pending_requests().size(), 0u);
}

TEST_F(PageStreams, AStreamHandlerSendsItsEventsInOrderThenItsResult) {
    request("f1", "feed");
    ASSERT_FALSE(answer_text("f1").empty());
    EXPECT_EQ(poster_->frames,
              (std::vector<std::string>{
                  R"({"v":2,"kind":"event","id":"f1","seq":0,"payload":1.0})",
                  R"({"v":2,"kind":"event","id":"f1","seq":1,"payload":{"b":2}})",
                  R"({"v":2,"kind":"event","id":"f1","seq":2,"payload":"c"})",
                  stream_res_ok("f1", "5.0"),
              }));
    EXPECT_EQ(read("JSON.stringify(feedParams)"), "{}") << "a stream handler without params gets {}";

    // error() with a code alone; the later end() changes nothing.
    request("f2", "fail");
    EXPECT_EQ(answer_text("f2"), stream_res_error("f2", R"({"code":"E_STREAM"})"));
    // end() with a value that does not convert rejects and leaves the stream open.
    request("f3", "badEnd");
    EXPECT_EQ(answer_text("f3"), stream_res_ok("f3", R"("ok")"));
    EXPECT_EQ(read("endError"), "E_INTERNAL:Unsupported JS return type");
}

TEST_F(PageStreams, ThePagesCancelEndsAStreamAndCallsItsCancelCallbackOnce) {
    request("w1", "waitCancel");
    ASSERT_TRUE(settle([&] { return frames("event").size() == 1; }));
    EXPECT_EQ(read("hadHandler"), "function");
    ASSERT_TRUE(endpoint_->pending_requests().cancel(binding_, "w1"));
    EXPECT_EQ(answer_text("w1"), stream_res_error("w1", R"({"code":"BRIDGE_CANCELED"})"));
    EXPECT_EQ(read("cancelled"), 1);

    // A removed callback is not called; the answer is the same.
    request("w2", "unhook");
    idle();
    EXPECT_EQ(read("afterRemove"), "undefined");
    ASSERT_TRUE(endpoint_->pending_requests().cancel(binding_, "w2"));
    EXPECT_EQ(answer_text("w2"), stream_res_error("w2", R"({"code":"BRIDGE_CANCELED"})"));
    EXPECT_EQ(read("cancelled"), 0);
}

TEST_F(PageStreams, AForgottenHandleAnswersOnceTheCollectorTakesIt) {
    request("k1", "keep");
    request("g1", "forget");
    idle();
    runtime->collect_garbage();
    EXPECT_EQ(answer_text("g1"),
              stream_res_error("g1", R"({"code":"BRIDGE_INTERNAL_ERROR","message":"Stream handle dropped without end/error"})"));
    EXPECT_EQ(answer_text("k1", std::chrono::milliseconds(50)), "") << "a referenced handle keeps its request open";
    read("kept.end(null)");
    EXPECT_EQ(answer_text("k1"), stream_res_ok("k1", "null"));
}

TEST_F(PageStreams, AnAsyncIterableResultStreamsItsValues) {
    request("a1", "gen");
    ASSERT_FALSE(answer_text("a1").empty());
    EXPECT_EQ(poster_->frames, (std::vector<std::string>{
                                   R"({"v":2,"kind":"event","id":"a1","seq":0,"payload":1.0})",
                                   R"({"v":2,"kind":"event","id":"a1","seq":1,"payload":2.0})",
                                   stream_res_ok("a1", "3.0"),
                               }));
    request("a2", "genEmpty");
    EXPECT_EQ(answer_text("a2"), stream_res_ok("a2", "null"));
}

TEST_F(PageStreams, CancellingAnIteratorStreamCallsReturnInTheBackground) {
    request("e1", "endless");
    ASSERT_TRUE(settle([&] { return frames("event").size() == 1; }));
    const auto cancelled_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(endpoint_->pending_requests().cancel(binding_, "e1"));
    EXPECT_EQ(answer_text("e1"), stream_res_error("e1", R"({"code":"BRIDGE_CANCELED"})"));
    ASSERT_TRUE(settle([&] { return read("returned.length") == 1; }));
    const auto took = std::chrono::steady_clock::now() - cancelled_at;
    RecordProperty("return_called_after_ms",
                   std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    EXPECT_LT(took, std::chrono::seconds(1));
    // A return that never settles is given up on; it is called only once.
    runtime->run_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(read("returned.length"), 1);
}

TEST_F(PageStreams, ViewCallsAreNumberedAndAnsweredInAnyOrder) {
    auto first = br::start_view_call(*endpoint_, "page.scrollTo", std::string(R"({"y":1})"));
    auto second = br::start_view_call(*endpoint_, "state.peek", std::nullopt);
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(std::regex_match(first->id, std::regex("vc_[1-9][0-9]*")));
    EXPECT_EQ(second->id, "vc_" + std::to_string(std::stoull(first->id.substr(3)) + 1));
    EXPECT_EQ(poster_->frames,
              (std::vector<std::string>{
                  R"({"v":2,"kind":"req","id":")" + first->id + R"(","method":"page.scrollTo","params":{"y":1},"cap":"page"})",
                  R"({"v":2,"kind":"req","id":")" + second->id + R"(","method":"state.peek","cap":"state"})",
              }));
    RecordProperty("view_call_ids", first->id + "," + second->id);

    from_page(R"({"v":2,"kind":"res","id":")" + second->id + R"(","ok":false,"error":{"code":"E_NO","message":"m"}})");
    EXPECT_FALSE(first->reply.try_receive()) << "the first is still pending";
    from_page(R"({"v":2,"kind":"res","id":")" + first->id + R"(","ok":true,"result":{"at":1}})");
    EXPECT_EQ(**first->reply.try_receive(), json::parse(R"({"at":1})"));
    EXPECT_EQ(second->reply.try_receive()->error(), (ViewCallError{"E_NO", "m"}));
    // A late answer for an id no longer pending is ignored.
    from_page(R"({"v":2,"kind":"res","id":")" + first->id + R"(","ok":true})");
}

TEST_F(PageStreams, UnloadingThePageEndsEveryRequestViewCallAndChannelOfItsDocument) {
    request("w1", "waitCancel");
    request("s1", "slow");
    send(br::logic::ChannelOpen{binding_, "c1", "chat", std::nullopt, std::nullopt});
    ASSERT_TRUE(settle([&] { return frames("ch.ack").size() == 1 && frames("event").size() == 1; }));
    auto call = br::start_view_call(*endpoint_, "page.ping", std::nullopt);
    ASSERT_TRUE(call);
    const auto sent_before = poster_->frames.size();

    br::mark_page_unloaded(*endpoint_);
    EXPECT_EQ(call->reply.try_receive()->error(), (ViewCallError{"BRIDGE_CANCELED", "Document session revoked"}));
    EXPECT_EQ(endpoint_->pending_requests().size(), 0u) << "every request of the document was cancelled";
    pump();  // the logic hears that the document's session ended
    ASSERT_TRUE(settle([&] { return read("globalThis.closedWith === undefined") == false; }));
    EXPECT_EQ(read("closedWith"), "BRIDGE_CANCELED/Page unloaded");
    EXPECT_TRUE(settle([&] { return read("cancelled") == 1; })) << "the stream's cancel callback ran";
    // The stream's handle still sends: it resolves and posts nothing.
    read("globalThis.late = 'unset'; open.send('late').then(() => { globalThis.late = 'resolved'; })");
    ASSERT_TRUE(settle([&] { return read("late") == "resolved"; }));
    idle();
    EXPECT_EQ(poster_->frames.size(), sent_before) << "nothing goes to a document that is gone";
}

TEST_F(PageStreams, ARevokedSessionStillBoundHearsItsChannelsClose) {
    send(br::logic::ChannelOpen{binding_, "c2", "chat", std::nullopt, std::nullopt});
    ASSERT_TRUE(settle([&] { return frames("ch.ack").size() == 1; }));
    auto call = br::start_view_call(*endpoint_, "page.ping", std::nullopt);
    ASSERT_TRUE(call);

    br::revoke_document_session(*endpoint_, binding_, "Session replaced");
    EXPECT_EQ(call->reply.try_receive()->error(), (ViewCallError{"BRIDGE_CANCELED", "Document session revoked"}));
    pump();
    ASSERT_TRUE(settle([&] { return frames("ch.close").size() == 1; }));
    EXPECT_EQ(frames("ch.close")[0],
              json::parse(R"({"v":2,"kind":"ch.close","id":"c2","code":"BRIDGE_CANCELED","reason":"Session replaced"})"));
    ASSERT_TRUE(settle([&] { return read("globalThis.closedWith === undefined") == false; }));
    EXPECT_EQ(read("closedWith"), "BRIDGE_CANCELED/Session replaced");
}

}  // namespace
}  // namespace orvane::ovapp::appservice::testing
