// A page's frames from admission to dispatch, through a fake page endpoint:
// the hello handshake in both envelope versions with its exact frames and
// session ids, replacement of a session, the dispatcher's order of checks,
// answers to the host's view calls, and what reaches the page's logic.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <string>
#include <vector>

#include "bridge_test_support.h"
#include "orvane/log/testing/log_capture.h"
#include "orvane/ovapp/bridge/bridge_routes.h"
#include "orvane/ovapp/bridge/dispatch.h"
#include "orvane/ovapp/bridge/page_messages.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/page_instance.h"
#include "orvane/ovapp/mini_apps.h"

namespace {

using namespace orvane::ovapp;
using namespace orvane::ovapp::bridge;

// 2023-11-14T22:13:20.123Z
constexpr std::chrono::milliseconds kNow{1700000000123};

// Runs a real endpoint for page-7 between two fakes: the poster collects the frames sent to the
// page, and logic_ collects the messages sent to the page's logic. The clock is fixed, so session
// ids can be compared as exact text.
class BridgeDispatch : public ::testing::Test {
protected:
    void SetUp() override {
        app_ = construct_ovapp("app.dispatch", nullptr, nullptr, false, OvAppKind::Regular);
        endpoint_ = PageBridgeEndpoint::create(
            {{"page-7", "app.dispatch", "pages/index"}, app_, poster_,
             [this](LogicBridgeMessage m) -> std::expected<void, OvAppError> {
                 // Set by a test to make delivery to logic fail. Nothing is stored in that case.
                 if (logic_refuses_) return std::unexpected(OvAppError::runtime("logic is gone"));
                 logic_.push_back(std::move(m));
                 return {};
             },
             io_.get_executor(), nullptr, [] { return std::chrono::system_clock::time_point(kNow); }});
    }

    // Separate from feed so that a test can admit a frame, change the session, and dispatch the
    // frame afterwards. An admitted frame remembers the work it was admitted under.
    std::expected<AdmittedFrame, OvAppError> admit(std::string_view frame) {
        return admit_inbound_frame(*endpoint_, frame);
    }
    // Admits and dispatches one frame.
    std::expected<void, OvAppError> feed(std::string_view frame, std::optional<HostCallContext> caller = {}) {
        // A refusal at admission is returned and nothing is dispatched, so a failed feed can come
        // from either stage.
        auto admitted = admit(frame);
        if (!admitted) return std::unexpected(admitted.error());
        // The caller is put on the admitted frame before dispatch; frames of a bound session need
        // one, plain page frames go without.
        if (caller) admitted->caller = std::move(caller);
        return dispatch_inbound_frame(endpoint_, std::nullopt, std::move(*admitted));
    }
    // Takes the frames out as well, so each expectation sees what was sent since the previous
    // call.
    std::vector<std::string> take_frames() { return std::exchange(poster_->frames, {}); }
    template <class T>
    std::vector<T> logic_of() {
        // Copies the messages of one type in the order they arrived and leaves logic_ as it is, so
        // indexes into logic_ stay valid.
        std::vector<T> out;
        for (auto& m : logic_)
            if (auto* t = std::get_if<T>(&m)) out.push_back(*t);
        return out;
    }
    // Changes readiness directly, without a handshake, so the readiness check can be tested apart
    // from the session's other state. The session must exist, and its state is guarded by the
    // mutex.
    void set_ready(bool ready) {
        std::lock_guard lock(endpoint_->session()->mutex);
        endpoint_->session()->state->ready = ready;
    }

    // Accepted with any nonce, as the endpoint has no expected nonce unless a test sets one.
    static constexpr std::string_view kHelloV2 =
        R"({"v":2,"kind":"hello","nonce":"n1","role":"view","protocolsSupported":[2]})";

    // Its own route table and native component host, going after the rest.
    MiniApps mini_apps_;
    asio::io_context io_;
    std::shared_ptr<orvane::ovapp::test::TextPoster> poster_ = std::make_shared<orvane::ovapp::test::TextPoster>();
    std::shared_ptr<OvApp> app_;
    std::shared_ptr<PageBridgeEndpoint> endpoint_;
    std::vector<LogicBridgeMessage> logic_;
    bool logic_refuses_ = false;
};

// Requests are answered with res and channel opens with ch.ack, each with the id of the frame. An
// unknown kind is reported as malformed and not as not ready, even before the handshake.
TEST_F(BridgeDispatch, BeforeItsHelloADocumentIsAnsweredNotReady) {
    struct Case {
        std::string frame;
        std::string answer;
    };
    const Case cases[] = {
        {R"({"v":2,"kind":"req","id":"r1","method":"save","cap":"page"})",
         R"({"v":2,"kind":"res","id":"r1","ok":false,"error":{"code":"BRIDGE_NOT_READY","message":"Bridge not ready"}})"},
        {R"({"v":2,"kind":"ch.open","id":"c1","topic":"feed","cap":"page"})",
         R"({"v":2,"kind":"ch.ack","id":"c1","ok":false,"error":{"code":"BRIDGE_NOT_READY","message":"Bridge not ready"}})"},
        {R"({"v":2,"kind":"what","id":"u1"})",
         R"({"v":2,"kind":"res","id":"u1","ok":false,"error":{"code":"BRIDGE_MALFORMED_MESSAGE","message":"Unknown kind: what"}})"},
    };
    for (const auto& c : cases) {
        // Dispatch succeeds although the page gets an error: a frame that is answered counts as
        // handled.
        ASSERT_TRUE(feed(c.frame)) << c.frame;
        EXPECT_EQ(take_frames(), std::vector<std::string>{c.answer}) << c.frame;
    }
    EXPECT_TRUE(logic_.empty());
}

// A second version 2 hello starts a new session in place of the first. The test follows what this
// does to the waiting view calls, to logic and to a hello admitted earlier.
TEST_F(BridgeDispatch, VersionTwoHandshakeAndReplacement) {
    // The id is a function of the time and a counter, so with the clock fixed, the second
    // session's id below differs from this one in its last character alone.
    EXPECT_EQ(hello_session_id(std::chrono::system_clock::time_point(kNow), 0), "MTcwMDAwMDAwMDEyMy0w");
    ASSERT_TRUE(feed(kHelloV2));
    EXPECT_EQ(take_frames(),
              (std::vector<std::string>{
                  R"({"v":2,"kind":"helloAck","nonce":"n1","protocol":2,"sessionId":"MTcwMDAwMDAwMDEyMy0w"})",
                  R"({"v":2,"kind":"ready","sessionId":"MTcwMDAwMDAwMDEyMy0w"})"}));
    ASSERT_EQ(logic_.size(), 2u);
    EXPECT_EQ(std::get<logic::Bind>(logic_[0]).binding, 0u);  // Bind first, then Ready
    EXPECT_EQ(std::get<logic::Ready>(logic_[1]).binding, 0u);
    EXPECT_EQ(endpoint_->session()->state->session_id, "MTcwMDAwMDAwMDEyMy0w");
    EXPECT_TRUE(endpoint_->session()->state->ready);

    // A view call waiting on the first work, and one of another page.
    auto [call, waiting] = register_view_call("page-7", 0);
    // Same work number but another page, to show that replacing a session cancels by page and
    // number together.
    auto [other_call, other_waiting] = register_view_call("page-8", 0);
    // A hello admitted now but dispatched after the replacement is ignored.
    auto late = admit(kHelloV2);
    // Admitted while work 0 is current. Its dispatch at the end of the test comes when work 1 has
    // taken over.
    ASSERT_TRUE(late);

    // The frame is the same as the first hello, nonce included, but the answer carries a new
    // session id.
    ASSERT_TRUE(feed(kHelloV2));
    EXPECT_EQ(take_frames(),
              (std::vector<std::string>{
                  R"({"v":2,"kind":"helloAck","nonce":"n1","protocol":2,"sessionId":"MTcwMDAwMDAwMDEyMy0x"})",
                  R"({"v":2,"kind":"ready","sessionId":"MTcwMDAwMDAwMDEyMy0x"})"}));
    EXPECT_EQ(std::get<logic::Bind>(logic_[2]).binding, 1u);
    // The call was registered under work 0, so it is cancelled as soon as the new session takes
    // over, without waiting for the page.
    auto reply = waiting.try_receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->error(), (ViewCallError{"BRIDGE_CANCELED", "Document session revoked"}));
    EXPECT_FALSE(other_waiting.try_receive());  // another page's call is untouched
    // Ends the call that this test registered for page-8, which nothing else here would complete.
    cancel_view_calls_with_reason({"page-8"}, "test over");

    // The replaced work's session ended: logic hears it between the two binds' readiness.
    const auto& unbind = std::get<logic::Unbind>(logic_[3]);
    EXPECT_EQ(unbind.binding, 0u);
    EXPECT_EQ(unbind.reason, "Session replaced");

    // Two messages from the first hello and three from the second make five. The outdated hello is
    // dropped without an error, adds no message and sends no frame.
    ASSERT_TRUE(dispatch_inbound_frame(endpoint_, std::nullopt, std::move(*late)));
    EXPECT_TRUE(take_frames().empty());
    EXPECT_EQ(logic_.size(), 5u);
}

TEST_F(BridgeDispatch, VersionThreeHandshake) {
    // The session id and secret are fixed by this connect and not by the hello, so logic gets its
    // Bind here and the hello can only confirm the session.
    const auto work = connect_bound_document(*endpoint_, BrowserDocumentCaller{}, nullptr,
                                             *BridgeBinding::make("pub-1", "s3cret"));
    ASSERT_TRUE(work);
    // Offers versions 2 and 3; a bound session answers with 3.
    const std::string hello =
        R"({"v":3,"kind":"hello","sessionId":"pub-1","secret":"s3cret","nonce":"n","role":"view","protocolsSupported":[2,3]})";
    // The bound session speaks version 3 only.
    EXPECT_FALSE(admit(kHelloV2));
    // Unlike in version 2, a repeated hello does not replace the session: both rounds are answered
    // with the same session id, and logic hears of it once.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(feed(hello, BrowserDocumentCaller{}));
        // Frames are compared as text, so the order of the members matters; the version 3 helloAck
        // has a different order from that of version 2.
        EXPECT_EQ(take_frames(),
                  (std::vector<std::string>{R"({"nonce":"n","protocol":3,"v":3,"kind":"helloAck","sessionId":"pub-1"})",
                                            R"({"v":3,"kind":"ready","sessionId":"pub-1"})"}))
            << round;
    }
    // Logic heard Bind at the connect and Ready once.
    EXPECT_EQ(logic_of<logic::Bind>().size(), 1u);
    ASSERT_EQ(logic_of<logic::Ready>().size(), 1u);
    // The number returned by the connect is the one logic sees, which ties Ready to the Bind sent
    // earlier.
    EXPECT_EQ(logic_of<logic::Ready>()[0].binding, *work);
    EXPECT_EQ(logic_of<logic::Ready>()[0].route->session_id, "pub-1");

    // Revocation of the document silences it.
    auto admitted = admit(hello);
    // Admitted while the document was still valid. The signal fires between admission and
    // dispatch, so dispatch has to look at it again; it then drops the frame and reports no error.
    ASSERT_TRUE(admitted);
    admitted->caller = BrowserDocumentCaller{};
    admitted->revocation = std::make_shared<Signal>();
    admitted->revocation->fire();
    ASSERT_TRUE(dispatch_inbound_frame(endpoint_, std::nullopt, std::move(*admitted)));
    EXPECT_TRUE(take_frames().empty());
}

// A refused hello gives an error to the caller and sends nothing to the page. Both versions check
// the supported protocols, the role and the nonce, with different texts.
TEST_F(BridgeDispatch, HelloRefusals) {
    struct Case {
        // Whether the case runs in a bound version 3 session, which is then connected before the
        // hello is fed.
        bool bound;
        std::string hello;
        std::string error;
    };
    // The shared start of the version 3 hellos with the right session and secret, so that each
    // case fails on its remaining members.
    const std::string v3 = R"({"v":3,"kind":"hello","sessionId":"pub-1","secret":"s3cret",)";
    // The unbound cases must come first, because a bound session no longer admits version 2
    // frames. The role is compared exactly: "View" is refused where "view" passes.
    const Case cases[] = {
        {false, R"({"v":2,"kind":"hello","nonce":"n","role":"view"})", "Protocol 2 not in supported list"},
        {false, R"({"v":2,"kind":"hello","nonce":"n","role":"View","protocolsSupported":[2]})", "Unexpected role: View"},
        {false, R"({"v":2,"kind":"hello","nonce":"other","role":"view","protocolsSupported":[2]})", "Nonce mismatch"},
        {true, v3 + R"("nonce":"n","role":"view","protocolsSupported":[2]})", "V3 hello does not negotiate V3"},
        {true, v3 + R"("nonce":"n","role":"View","protocolsSupported":[3]})", "Unexpected V3 hello role"},
        {true, v3 + R"("nonce":"x","role":"view","protocolsSupported":[3]})", "Nonce mismatch"},
    };
    // Set for all cases, so those testing the protocol or the role send the matching nonce "n" and
    // fail for their own reason.
    endpoint_->set_expected_nonce("n");
    for (const auto& c : cases) {
        if (c.bound) {
            // Connects anew for each case, so none depends on what the hello before it left
            // behind.
            ASSERT_TRUE(connect_bound_document(*endpoint_, BrowserDocumentCaller{}, nullptr,
                                               *BridgeBinding::make("pub-1", "s3cret")));
        }
        const auto got = feed(c.hello, c.bound ? std::optional<HostCallContext>(BrowserDocumentCaller{}) : std::nullopt);
        ASSERT_FALSE(got) << c.hello;
        EXPECT_EQ(to_string(got.error()), "Bridge error: " + c.error);
        EXPECT_TRUE(take_frames().empty()) << c.hello;
    }
    // Without an expected nonce any nonce passes, an empty one too.
    mark_page_unloaded(*endpoint_);
    // The unload above ended the bound session, which lets a version 2 hello in again; clearing
    // the expected nonce then allows the empty one.
    endpoint_->set_expected_nonce(std::nullopt);
    EXPECT_TRUE(feed(R"({"v":2,"kind":"hello","nonce":"","role":"view","protocolsSupported":[2]})"));
}

// Many frames here break more than one rule, and the answer shows which check came first. An
// outdated frame is dropped before readiness is looked at, and readiness is checked before the
// capability.
TEST_F(BridgeDispatch, ChecksComeInOrderCurrencyReadinessCapability) {
    ASSERT_TRUE(feed(kHelloV2));
    take_frames();
    // Its cap is wrong as well, so an answer about the capability would show that the checks ran
    // in another order.
    auto stale = admit(R"({"v":2,"kind":"req","id":"old","method":"save","cap":"nope"})");
    ASSERT_TRUE(feed(kHelloV2));  // replaces the work: `stale` is of the old one
    take_frames();
    // Builds the exact res frame for an error. The texts are pasted in unescaped, so they must not
    // need JSON escapes.
    const auto res_error = [](const std::string& id, const std::string& code, const std::string& text) {
        return R"({"v":2,"kind":"res","id":")" + id + R"(","ok":false,"error":{"code":")" + code +
               R"(","message":")" + text + R"("}})";
    };
    struct Case {
        bool ready;
        std::string frame;
        std::string answer;  // empty: nothing sent
    };
    // The expected cap is the part before the first dot, so "a.b.c" needs "a" and "t.x" needs "t";
    // a name without a dot needs "page". The method is looked up after that, which is why
    // host.none with the right cap is reported as not found. A req without a method is treated as
    // an unknown kind. Notifications, cancels and frames without an id get no answer, as there is
    // no id to reply to or no reply is expected.
    const Case cases[] = {
        {false, R"({"v":2,"kind":"req","id":"1","method":"host.x","cap":"nope"})",
         res_error("1", "BRIDGE_NOT_READY", "Bridge not ready")},
        {false, R"({"v":2,"kind":"ch.open","id":"c","topic":"t.x","cap":""})",
         R"({"v":2,"kind":"ch.ack","id":"c","ok":false,"error":{"code":"BRIDGE_NOT_READY","message":"Bridge not ready"}})"},
        {false, R"({"v":2,"kind":"notify","method":"m","cap":"page"})", ""},
        {true, R"({"v":2,"kind":"req","id":"2","method":"host.x","cap":"page"})",
         res_error("2", "BRIDGE_MALFORMED_MESSAGE", "Capability mismatch: expected 'host'")},
        {true, R"({"v":2,"kind":"req","id":"3","method":"host.x"})",
         res_error("3", "BRIDGE_MALFORMED_MESSAGE", "Missing cap")},
        {true, R"({"v":2,"kind":"req","id":"4","method":"a.b.c","cap":"page"})",
         res_error("4", "BRIDGE_MALFORMED_MESSAGE", "Capability mismatch: expected 'a'")},
        {true, R"({"v":2,"kind":"req","id":"5","method":"state.getSnapshot","cap":"page"})",
         res_error("5", "BRIDGE_MALFORMED_MESSAGE", "Capability mismatch: expected 'state'")},
        {true, R"({"v":2,"kind":"ch.open","id":"c","topic":"t.x","cap":""})",
         R"({"v":2,"kind":"ch.ack","id":"c","ok":false,"error":{"code":"BRIDGE_MALFORMED_MESSAGE","message":"Capability mismatch: expected 't'"}})"},
        {true, R"({"v":2,"kind":"notify","method":"m","cap":"x"})", ""},
        {true, R"({"v":2,"kind":"req","id":"6","method":"host.none","cap":"host"})",
         res_error("6", "BRIDGE_METHOD_NOT_FOUND", "Method not found: host.none")},
        {true, R"({"v":2,"kind":"bogus","id":"7"})", res_error("7", "BRIDGE_MALFORMED_MESSAGE", "Unknown kind: bogus")},
        {true, R"({"v":2,"kind":"bogus"})", ""},
        {true, R"({"v":2,"kind":"req","id":"8"})", res_error("8", "BRIDGE_MALFORMED_MESSAGE", "Unknown kind: req")},
        {true, R"({"v":2,"id":"9"})", res_error("9", "BRIDGE_MALFORMED_MESSAGE", "Missing 'kind'")},
        {true, R"({"v":2,"kind":"cancel","id":"nothing"})", ""},
    };
    for (const auto& c : cases) {
        // Set for each case, so the order of the rows has no effect on readiness.
        set_ready(c.ready);
        ASSERT_TRUE(feed(c.frame)) << c.frame;
        const auto frames = take_frames();
        if (c.answer.empty())
            EXPECT_TRUE(frames.empty()) << c.frame;
        else
            EXPECT_EQ(frames, std::vector<std::string>{c.answer}) << c.frame;
    }
    // The stale frame fails every check, and the first (currency) silences it.
    ASSERT_TRUE(dispatch_inbound_frame(endpoint_, std::nullopt, std::move(*stale)));
    EXPECT_TRUE(take_frames().empty());
    // No "v" reaches the dispatcher only from another caller.
    AdmittedFrame no_version = *admit(R"({"v":2,"id":"x"})");
    no_version.message = UnknownMsg{std::string("req"), std::string("10"), std::nullopt, std::nullopt};
    ASSERT_TRUE(dispatch_inbound_frame(endpoint_, std::nullopt, std::move(no_version)));
    EXPECT_EQ(take_frames(),
              std::vector<std::string>{res_error("10", "BRIDGE_PROTOCOL_MISMATCH", "Unsupported protocol: missing")});
    // The table's two notifications, one sent before readiness and one with a wrong cap, were
    // dropped silently; this shows that they did not reach logic either.
    EXPECT_TRUE(logic_of<logic::Notify>().empty());
}

// Covers each kind of message that is passed to logic, the shapes of a snapshot's params, and what
// the page is told when logic does not accept a message.
TEST_F(BridgeDispatch, LogicReceivesWhatIsAddressedToIt) {
    // Before any hello: channel data for logic still goes through.
    ASSERT_TRUE(feed(kHelloV2));
    take_frames();
    // Channel data is let through even while the session is not ready, unlike the requests and
    // opens of the tests above.
    set_ready(false);
    ASSERT_TRUE(feed(R"({"v":2,"kind":"ch.data","id":"c1","payload": [ 1 ]})"));
    set_ready(true);
    // A scope is taken from the first element of an array or from the "scope" member of an object,
    // when it is a string. An empty array and the number 5 give no scope; the other two give "s"
    // and "t".
    for (const char* params : {R"([])", R"({"scope":5})", R"(["s"])", R"({"scope":"t","x":1})"})
        ASSERT_TRUE(feed(std::string(R"({"v":2,"kind":"req","id":"s","method":"state.getSnapshot","cap":"state","params":)") +
                         params + "}"));
    ASSERT_TRUE(feed(R"({"v":2,"kind":"req","id":"r1","method":"save","cap":"page","params":{ "a":1 }})"));
    ASSERT_TRUE(feed(R"({"v":2,"kind":"notify","method":"tick","cap":"page"})"));
    ASSERT_TRUE(feed(R"({"v":2,"kind":"ch.open","id":"c2","topic":"feed","cap":"page"})"));
    ASSERT_TRUE(feed(R"({"v":2,"kind":"ch.close","id":"c2","reason":"bye"})"));
    ASSERT_TRUE(feed(R"({"v":2,"kind":"state.ack","rev":3})"));
    // Delivery alone sends nothing to the page: no frame goes out for a request or a channel open
    // that logic has accepted.
    EXPECT_TRUE(take_frames().empty());

    ASSERT_EQ(logic_of<logic::ChannelData>().size(), 1u);
    // The payload is the raw text of the JSON value, inner spaces included, and not a parsed and
    // rewritten copy. The params of the request below are kept in the same way.
    EXPECT_EQ(logic_of<logic::ChannelData>()[0].payload, "[ 1 ]");
    const auto snapshots = logic_of<logic::StateSnapshotRequest>();
    ASSERT_EQ(snapshots.size(), 4u);
    EXPECT_EQ(snapshots[0].scope, std::nullopt);
    EXPECT_EQ(snapshots[1].scope, std::nullopt);
    EXPECT_EQ(snapshots[2].scope, "s");
    EXPECT_EQ(snapshots[3].scope, "t");
    // A copy of the request, but its cancel signal is shared, so the page's cancel further down is
    // visible through it.
    auto requests = logic_of<logic::Request>();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].params, R"({ "a":1 })");
    EXPECT_EQ(requests[0].binding, 0u);
    // The page's cancel reaches the request through its registration.
    ASSERT_TRUE(feed(R"({"v":2,"kind":"cancel","id":"r1"})"));
    // The cancel names the page's own id "r1". It fires the signal that logic already holds and
    // does not send logic another message.
    EXPECT_TRUE(requests[0].cancel->fired());
    EXPECT_EQ(logic_of<logic::Notify>().size(), 1u);
    EXPECT_EQ(logic_of<logic::ChannelOpen>()[0].topic, "feed");
    EXPECT_EQ(logic_of<logic::ChannelClose>()[0].reason, "bye");
    EXPECT_EQ(logic_of<logic::StateAck>()[0].rev, 3u);

    // A failed delivery: a request is answered, a channel open refused, a
    // notification's error returned.
    logic_refuses_ = true;
    // The page waits for an answer to a request and to a channel open, so both get the failure as
    // an error frame, and the dispatch itself succeeds.
    ASSERT_TRUE(feed(R"({"v":2,"kind":"req","id":"r2","method":"save","cap":"page"})"));
    ASSERT_TRUE(feed(R"({"v":2,"kind":"ch.open","id":"c3","topic":"feed","cap":"page"})"));
    EXPECT_EQ(take_frames(),
              (std::vector<std::string>{
                  R"({"v":2,"kind":"res","id":"r2","ok":false,"error":{"code":"BRIDGE_INTERNAL_ERROR","message":"Runtime error: logic is gone"}})",
                  R"({"v":2,"kind":"ch.ack","id":"c3","ok":false,"error":{"code":"BRIDGE_INTERNAL_ERROR","message":"Runtime error: logic is gone"}})"}));
    // A notification has no id to answer, so the failure goes back to the caller instead.
    EXPECT_FALSE(feed(R"({"v":2,"kind":"notify","method":"tick","cap":"page"})"));
}

// Feeds answers from page-7 to calls of its own and to one of another page, and checks what each
// waiting side receives.
TEST_F(BridgeDispatch, PageAnswersCompleteTheirViewCalls) {
    orvane::log::testing::LogCapture log;
    ASSERT_TRUE(feed(kHelloV2));
    // Work 0 is the one started by the hello above; the calls are registered under it so that this
    // page's answers belong to them.
    auto [ok_id, ok_wait] = register_view_call("page-7", 0);
    auto [bad_id, bad_wait] = register_view_call("page-7", 0);
    auto [bare_id, bare_wait] = register_view_call("page-7", 0);
    auto [foreign_id, foreign_wait] = register_view_call("page-8", 0);
    // `rest` holds the remaining members as JSON text. The id goes in its text form, as the page
    // would send it back.
    const auto answer = [&](std::uint64_t id, const std::string& rest) {
        return feed(R"({"v":2,"kind":"res","id":")" + view_call_id_text(id) + "\"," + rest + "}");
    };
    ASSERT_TRUE(answer(ok_id, R"("ok":true)"));
    // The code is true instead of a string. It is logged and replaced by BRIDGE_INTERNAL_ERROR,
    // while the message and data are kept.
    ASSERT_TRUE(answer(bad_id, R"("ok":false,"error":{"code":true,"message":"m","data":[1]})"));
    ASSERT_TRUE(answer(bare_id, R"("ok":false)"));
    // Dispatch reports success although the id belongs to page-8: the answer is ignored, not
    // treated as an error.
    ASSERT_TRUE(answer(foreign_id, R"("ok":true,"result":1)"));
    // The first star takes the reply out, the second takes the value out of its success. An answer
    // without a result counts as null.
    EXPECT_EQ(**ok_wait.try_receive(), nlohmann::json(nullptr));
    EXPECT_EQ(bad_wait.try_receive()->error(), (ViewCallError{"BRIDGE_INTERNAL_ERROR", "m", nlohmann::json{1}}));
    // With no error member at all, the code falls back to the internal error and the message is
    // empty.
    EXPECT_EQ(bare_wait.try_receive()->error(), (ViewCallError{"BRIDGE_INTERNAL_ERROR", ""}));
    EXPECT_FALSE(foreign_wait.try_receive());  // another page's call stays pending
    EXPECT_EQ(log.count_containing("Unexpected bridge error code type in response: true"), 1u);
    // Returns true because the call was still registered, and completes it so that it does not
    // outlive the test.
    EXPECT_TRUE(complete_view_call(foreign_id, nlohmann::json(1)));

    // Unloading ends the work's calls with "Page unloaded".
    auto [last_id, last_wait] = register_view_call("page-7", 0);
    mark_page_unloaded(*endpoint_);
    EXPECT_EQ(last_wait.try_receive()->error(), (ViewCallError{"BRIDGE_CANCELED", "Document session revoked"}));
    EXPECT_FALSE(endpoint_->session()->state->work);
}

// Keeps the delegate pointer with each payload, so a test can check that the message was passed on
// for the right web view.
class RecordingComponentHost final : public NativeComponentHost {
public:
    void forward(const void* delegate, std::string payload) override { got.emplace_back(delegate, std::move(payload)); }
    std::vector<std::pair<const void*, std::string>> got;
};

// A sender that passes the origin check, for tests that are about the content of a message.
const WebMessageSender kMain{true, "ov://ovapp/app.dispatch/pages/index", std::nullopt};

// The hello is valid each time, so the sender alone decides whether it is handled.
TEST_F(BridgeDispatch, OnlyThePagesMainFrameAtItsOriginSpeaks) {
    orvane::log::testing::LogCapture log;
    const PageMessageTarget target{endpoint_, nullptr, nullptr, std::string("ov://ovapp")};
    // The first has the right origin but is not the main frame; the others are main frames with
    // another scheme, another host or no origin.
    const WebMessageSender senders[] = {
        {false, "ov://ovapp/app.dispatch/pages/frame", std::nullopt},  // an iframe, even of the same origin
        {true, "https://evil.example/x", std::nullopt},
        {true, "ov://plugin/x/index", std::nullopt},
        {true, "about:blank", std::nullopt},
    };
    for (const auto& sender : senders) on_page_web_message(target, kHelloV2, sender);
    EXPECT_TRUE(take_frames().empty());
    EXPECT_TRUE(logic_.empty());
    // One log line for each of the four senders: dropped messages are reported and not lost
    // silently.
    EXPECT_EQ(log.count("Dropping web message from another frame or origin"), 4u);
    on_page_web_message(target, kHelloV2, {true, "OV://ovapp/app.dispatch/pages/index?x=1", 3});
    EXPECT_EQ(take_frames().size(), 2u);
    EXPECT_EQ(origin_of("ov://ovapp"), "ov://ovapp");
    // Text without a scheme has no origin, which is not the same as an empty one.
    EXPECT_EQ(origin_of("pages/index"), std::nullopt);
}

// One entry point receives three kinds of message. The marker members choose console or native
// component, and whatever has no valid marker is read as a bridge frame.
TEST_F(BridgeDispatch, WebMessagesAreSortedIntoConsoleComponentAndBridge) {
    using orvane::log::Level;
    using orvane::log::LogTag;
    orvane::log::testing::LogCapture log;
    // Read through the target's callback each time a message arrives, so the test can unload and
    // reload the page by changing this variable.
    bool gone = false;
    int delegate = 0;
    const PageMessageTarget target{endpoint_, [&] { return gone; }, &delegate};
    const auto last = [&] { return log.records().back(); };

    struct ConsoleCase {
        std::string level;  // JSON text of the "level" member, or empty for none
        Level expected;
    };
    // "verbose" is logged as Debug. An absent level, an unknown name such as "fatal" and a value
    // that is not a string all give Info, so the message is kept in each case.
    const ConsoleCase console_cases[] = {{R"("warn")", Level::Warn}, {R"("verbose")", Level::Debug},
                                         {R"("error")", Level::Error}, {"", Level::Info},
                                         {R"("fatal")", Level::Info}, {"3", Level::Info}};
    int line = 0;
    for (const auto& c : console_cases) {
        // The member brings its own comma, so leaving the level out still gives valid JSON. Each
        // line also has its own number, so last() cannot match the record of the case before.
        const std::string level = c.level.empty() ? "" : R"("level":)" + c.level + ",";
        const std::string text = "line " + std::to_string(++line);
        on_page_web_message(target, R"({"__orvane_console__":true,)" + level + R"("message":")" + text + "\"}",
                            kMain);
        EXPECT_EQ(last().message(), text);
        EXPECT_EQ(last().level(), c.expected) << c.level;
        EXPECT_EQ(last().tag(), LogTag::OVView);
        EXPECT_EQ(last().appid(), "app.dispatch");
        EXPECT_EQ(last().path(), "pages/index");
    }

    // A marker key is the decoded text: one spelt with escapes, in part or
    // whole, marks the message as well.
    for (const std::string key : {R"(\u005f_orvane_console__)", R"(\u005F\u005Forvane\u005Fconsole\u005F\u005F)",
                                  R"(__orvane_consol\u0065__)"}) {
        (void)log.take();
        on_page_web_message(target, R"({")" + key + R"(":true,"message":"escaped"})", kMain);
        // The log was emptied just before, so a record here belongs to this message; last() must
        // not be called on an empty log.
        ASSERT_FALSE(log.records().empty()) << key;
        EXPECT_EQ(last().message(), "escaped") << key;
        EXPECT_EQ(last().tag(), LogTag::OVView) << key;
    }

    // The marker must be the JSON value true; otherwise it is a bridge frame.
    on_page_web_message(target, R"({"__orvane_console__":"yes","message":"m"})", kMain);
    EXPECT_EQ(last().message(), "Invalid postMessage: Bridge error: invalid bridge protocol envelope");
    EXPECT_EQ(last().level(), Level::Error);
    EXPECT_EQ(last().tag(), LogTag::Native);

    // No host is installed yet. The message is dropped with a log line, and it does not fall
    // through to the bridge.
    on_page_web_message(target, R"({"__orvane_native_component__":true,"payload":"{\"a\":1}"})", kMain);
    EXPECT_EQ(last().message(), "no native-component host registered; dropping component message");
    auto host = std::make_shared<RecordingComponentHost>();
    install_native_component_host(host);
    on_page_web_message(target, R"({"__orvane_native_component__":true,"payload":"{\"a\":1}"})", kMain);
    // The payload must be a JSON string. An object is not taken as a component message, so it goes
    // on to the bridge and is refused there.
    on_page_web_message(target, R"({"__orvane_native_component__":true,"payload":{"a":1}})", kMain);
    // Uninstalls the host before the checks; `host` still owns the recorder, so what it recorded
    // can be read.
    install_native_component_host(nullptr);
    ASSERT_EQ(host->got.size(), 1u);
    // The payload arrives with its string escapes decoded, together with the delegate of the
    // target.
    EXPECT_EQ(host->got[0], (std::pair<const void*, std::string>{&delegate, R"({"a":1})"}));
    EXPECT_EQ(last().message(), "Invalid postMessage: Bridge error: invalid bridge protocol envelope");

    // Bridge frames: the hello gets its answer; failures are logged.
    on_page_web_message(target, kHelloV2, kMain);
    EXPECT_EQ(take_frames().size(), 2u);
    on_page_web_message(target, R"({"v":2,"kind":"hello","nonce":"n","role":"x","protocolsSupported":[2]})",
                        kMain);
    EXPECT_EQ(last().message(), "Invalid postMessage: Bridge error: Unexpected role: x");
    gone = true;
    // The text is not even JSON, yet it is reported as late and not as invalid: the unload check
    // comes before any parsing.
    on_page_web_message(target, "not json", kMain);
    EXPECT_EQ(last().message(), "Dropping view message after page unload");
    EXPECT_EQ(last().level(), Level::Debug);

    // A bound session's frame through the page's own web view is never dispatched.
    gone = false;
    // Replaces the version 2 session started above with a bound one, which expects its frames from
    // the browser document path.
    ASSERT_TRUE(connect_bound_document(*endpoint_, BrowserDocumentCaller{}, nullptr,
                                       *BridgeBinding::make("pub-1", "s3cret")));
    // Session, secret, nonce, role and protocol are all right, so the refusal is due to the path
    // the frame came by. The page gets no answer and only the log shows it.
    on_page_web_message(target,
                        R"({"v":3,"kind":"hello","sessionId":"pub-1","secret":"s3cret","nonce":"n","role":"view","protocolsSupported":[3]})",
                        kMain);
    EXPECT_EQ(last().message(), "Invalid postMessage: Bridge error: bound V3 frames must enter through the browser document path");
    EXPECT_TRUE(take_frames().empty());
}

}  // namespace
