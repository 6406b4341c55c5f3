/*
 * Feeds hand-written messages through a TabBridge and checks the rejection, or the acceptance,
 * that comes back. The bridge judges them against a real BrowserDocumentTable and a fake host; the
 * tests steer the outcome by staging a slot in the table, setting the host's error fields and
 * moving its clock. A slot goes through put_prepared, navigation_started and commit, in that
 * order, and then a hello has to be accepted before requests and console lines are. A later commit
 * for the same view starts this over with new credentials and a new generation.
 */
#include "orvane/browser/tab_bridge.h"

#include <gtest/gtest.h>

#include "browser_fakes.h"
#include "orvane/log/testing/log_capture.h"

namespace orvane::browser {
namespace {

using R = BrowserInboundRejection;
// The view and generation that the fixture commits and that send() uses unless told otherwise;
// cases add to them to get a mismatch.
constexpr std::uint64_t kView = 11;
constexpr std::uint64_t kGeneration = 3;

// A tab web view whose document slot the test puts in each state.
class TabBridgeAdmission : public ::testing::Test {
protected:
    void SetUp() override { prepare(); }

    // A prepared, then committed (pending) slot with the test's credentials.
    void prepare(std::string sid = "SID", std::string secret = "SECRET") {
        // The three table calls describe one navigation: commit repeats the pair and intent stored
        // in the slot and the id 20 given to navigation_started. Run from SetUp, a failed ASSERT
        // here keeps the test body from running.
        DocumentSlot slot;
        slot.binding = ovapp::bridge::BridgeBinding::make(sid, secret);
        slot.pair = {1, 1};
        slot.intent = 7;
        table->put_prepared(kView, std::move(slot));
        ASSERT_TRUE(table->navigation_started(kView, 20).control_document_started);
        ASSERT_TRUE(table->commit(kView, {1, 1}, 7, 20, kGeneration));
    }
    // The defaults describe a top-level message of the committed document, so a case overrides
    // only what it is about. An empty result means the message was accepted.
    std::optional<R> send(std::string text, std::uint8_t frame = 0, std::uint8_t transport = 3,
                          std::optional<std::uint64_t> generation = kGeneration, std::uint64_t view = kView) {
        InboundWebMessage message;
        message.text = std::move(text);
        message.native_view_id = view;
        message.document_generation = generation;
        message.frame_kind = frame;
        message.transport_kind = transport;
        return bridge.handle(host, message);
    }
    // Doubled braces are fmt's escape for literal ones. The arguments go in without JSON escaping,
    // so they must already be valid inside a JSON string.
    static std::string envelope(std::string_view kind, std::string_view sid = "SID", std::string_view secret = "SECRET") {
        return fmt::format(R"({{"v":3,"kind":"{}","sessionId":"{}","secret":"{}"}})", kind, sid, secret);
    }

    log::testing::LogCapture logs;
    std::shared_ptr<BrowserDocumentTable> table = std::make_shared<BrowserDocumentTable>();
    fakes::TabBridgeFake host;
    // Built from the table and the host's clock, so it has to stay declared below both: members
    // are initialized in declaration order.
    TabBridge bridge{table, host.clock};
};

TEST_F(TabBridgeAdmission, EveryRefusalHasItsReason) {
    // Before the hello only the hello is accepted.
    EXPECT_EQ(send(envelope("req")), R::SessionNotReady);
    // Without this hello a well-formed req ends as SessionNotReady, as just shown, and would hide
    // the reasons that the cases below expect.
    ASSERT_EQ(send(envelope("hello")), std::nullopt);

    // The limit is inclusive. Trailing blanks are legal JSON, so exact is a valid envelope of
    // precisely kMaxInboundMessageBytes and passes, while an envelope followed by big_body is over
    // the limit by the envelope's own length.
    const std::string big_body(kMaxInboundMessageBytes, ' ');
    std::string exact = envelope("req");
    exact += std::string(kMaxInboundMessageBytes - exact.size(), ' ');
    struct Case {
        std::string text;
        // Empty for a message that must be accepted. The fields after it are filled by position,
        // so a row ending in 0, 3, kGeneration + 1 changes the generation alone.
        std::optional<R> reason;
        std::uint8_t frame = 0;
        std::uint8_t transport = 3;
        std::optional<std::uint64_t> generation = kGeneration;
        std::uint64_t view = kView;
    };
    const Case cases[] = {
        {envelope("req") + big_body, R::Oversized},
        {exact, std::nullopt},
        {"not json", R::MalformedEnvelope},
        {R"({"v":3,"v":3,"kind":"req","sessionId":"SID","secret":"SECRET"})", R::MalformedEnvelope},
        {R"({"v":3,"kind":"r\u0065q","sessionId":"SID","secret":"SECRET"})", R::MalformedEnvelope},
        {R"({"v":300,"kind":"req","sessionId":"SID","secret":"SECRET"})", R::MalformedEnvelope},
        {R"({"v":2,"kind":"req","sessionId":"SID","secret":"SECRET"})", R::UnsupportedVersion},
        {R"({"kind":"req","sessionId":"SID","secret":"SECRET"})", R::UnsupportedVersion},
        {envelope("req", std::string(513, 's')), R::MalformedEnvelope},
        {envelope("req", "SID", ""), R::MalformedEnvelope},
        {R"({"v":3,"kind":"req","sessionId":"SID"})", R::MalformedEnvelope},
        {envelope("launch"), R::UnsupportedKind},
        {R"({"v":3,"kind":"console","sessionId":"SID","secret":"SECRET","message":"x"})", R::UnsupportedKind},
        {R"({"v":3,"kind":"log","sessionId":"SID","secret":"SECRET","__orvane_console__":true,"message":"x"})",
         R::UnsupportedKind},
        {R"({"v":3,"kind":"console","sessionId":"SID","secret":"SECRET","__orvane_console__":true})",
         R::MalformedEnvelope},
        {envelope("req", "SID", "WRONG"), R::WrongBinding},
        {envelope("req", "OTHER"), R::WrongBinding},
        {envelope("req"), R::StaleGeneration, 0, 3, kGeneration + 1},
        {envelope("req"), R::StaleGeneration, 0, 0, std::nullopt},
        {envelope("req"), R::ChildFrame, 1},
        {envelope("req"), R::UnprovenFrame, 7},
        {envelope("req"), R::Android2122UnprovenTransport, 0, 2},
        {envelope("req"), R::UnsupportedTransport, 0, 9},
        {envelope("req"), R::SessionNotReady, 0, 3, kGeneration, kView + 1},
        {R"([3,"req","SID","SECRET",null,null,null])", std::nullopt},
        {R"([3,"req","SID","SECRET",null,null])", R::MalformedEnvelope},
        {R"({"extra":{"a":[1,2,{"b":null}]},"v":3,"kind":"notify","sessionId":"SID","secret":"SECRET"})",
         std::nullopt},
    };
    for (const auto& c : cases) {
        // Cut to 120 characters so that a failure in an oversized row does not print its whole
        // body.
        SCOPED_TRACE(c.text.substr(0, 120));
        EXPECT_EQ(send(c.text, c.frame, c.transport, c.generation, c.view), c.reason);
    }
    // Now the bridge's own view differs while the message still carries kView. In the table above
    // it was the message that named another view, which ended as SessionNotReady.
    bridge.set_native_view(kView + 5);
    EXPECT_EQ(send(envelope("req")), R::WrongNativeView);
    bridge.set_native_view(kView);

    // Each host failure is cleared before the next is set, so a single cause is active at a time.
    // An authorization error is reported as MalformedEnvelope, not as DispatchFailed.
    host.authorize_error = "route audience rejected browser caller";
    EXPECT_EQ(send(envelope("req")), R::MalformedEnvelope);
    host.authorize_error.clear();
    host.dispatch_error = "bad request";
    EXPECT_EQ(send(envelope("req")), R::DispatchFailed);
    host.dispatch_error.clear();
    // The session is still bound here; losing the page alone is enough to be not ready.
    host.page_resolves = false;
    EXPECT_EQ(send(envelope("req")), R::SessionNotReady);
}

TEST_F(TabBridgeAdmission, RejectionsAreLoggedAtPowersOfTwo) {
    // No hello is needed, because unparsable text is refused as malformed even without a session.
    // Nine sends pass the counts 1, 2, 4 and 8; the ninth adds no line.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(send("{"), R::MalformedEnvelope);
    std::vector<std::string> lines;
    for (const auto& record : logs.containing("[BrowserInbound]")) lines.push_back(record.message());
    EXPECT_EQ(lines, (std::vector<std::string>{"[BrowserInbound] rejected reason=malformed_envelope count=1",
                                               "[BrowserInbound] rejected reason=malformed_envelope count=2",
                                               "[BrowserInbound] rejected reason=malformed_envelope count=4",
                                               "[BrowserInbound] rejected reason=malformed_envelope count=8"}));
    // The counter takes in every refusal, logged or not, and each reason has its own.
    EXPECT_EQ(bridge.counters().count(R::MalformedEnvelope), 9u);
    EXPECT_EQ(bridge.counters().count(R::Oversized), 0u);
}

TEST_F(TabBridgeAdmission, ConsoleLinesAreForwardedAtMost32ASecond) {
    // The text lands in the JSON as given, so the C++ literal "a\\nb" becomes the JSON escape \n
    // and reaches the host as a real line break.
    const auto line = [](std::string_view level, std::string_view text) {
        return fmt::format(
            R"({{"v":3,"kind":"console","sessionId":"SID","secret":"SECRET","__orvane_console__":true,"level":"{}","message":"{}"}})",
            level, text);
    };
    EXPECT_EQ(send(line("info", "early")), R::SessionNotReady) << "only a bound document logs";
    ASSERT_EQ(send(envelope("hello")), std::nullopt);

    EXPECT_EQ(send(line("error", "a\\nb")), std::nullopt);
    EXPECT_EQ(send(line("warn", "w")), std::nullopt);
    EXPECT_EQ(send(line("debug", "d")), std::nullopt);
    EXPECT_EQ(send(line("verbose", "v")), std::nullopt);
    EXPECT_EQ(send(line("log", "l")), std::nullopt);
    // Levels arrive as numbers: verbose 0, debug 1, log 2, warn 3, error 4.
    EXPECT_EQ(host.console_lines,
              (std::vector<std::pair<std::uint8_t, std::string>>{{4, "a\nb"}, {3, "w"}, {1, "d"}, {0, "v"}, {2, "l"}}));

    // The window opened at the delegate's start; 32 lines fit in it.
    for (int i = 5; i < 32; ++i) EXPECT_EQ(send(line("info", "x")), std::nullopt);
    // Five lines above and 27 from the loop make 32. The line refused before the hello took no
    // place in the window, or the loop's last one would have failed.
    EXPECT_EQ(send(line("info", "33rd")), R::ConsoleRateLimited);
    host.clock += std::chrono::milliseconds(999);
    EXPECT_EQ(send(line("info", "still")), R::ConsoleRateLimited);
    // 999 + 1 ms is exactly one second after the window opened, and that instant already belongs
    // to the next window.
    host.clock += std::chrono::milliseconds(1);
    EXPECT_EQ(send(line("info", "next second")), std::nullopt);
    EXPECT_EQ(host.console_lines.back().second, "next second");
}

TEST_F(TabBridgeAdmission, ANewDocumentsHelloReplacesTheSessionAndFailsItsViewCalls) {
    ASSERT_EQ(send(envelope("hello")), std::nullopt);
    // Held here so that its recorded reasons can still be read after the host has moved on to
    // another session.
    auto first = host.page_session;
    ASSERT_TRUE(first);
    // The same document saying hello again keeps its session.
    ASSERT_EQ(send(envelope("hello")), std::nullopt);
    EXPECT_EQ(host.page_session, first);
    EXPECT_TRUE(first->reasons.empty());

    // A new document of the tab: new binding and generation.
    DocumentSlot slot;
    slot.binding = ovapp::bridge::BridgeBinding::make("SID2", "SECRET2");
    slot.pair = {1, 1};
    slot.intent = 8;
    table->put_prepared(kView, std::move(slot));
    ASSERT_TRUE(table->navigation_started(kView, 21).control_document_started);
    ASSERT_TRUE(table->commit(kView, {1, 1}, 8, 21, kGeneration + 1));
    // The old document is refused until the new one is bound, then by its binding.
    EXPECT_EQ(send(envelope("req")), R::SessionNotReady);
    // This hello needs the new credentials and the new generation together; it is what ends the
    // first session.
    ASSERT_EQ(send(envelope("hello", "SID2", "SECRET2"), 0, 3, kGeneration + 1), std::nullopt);
    EXPECT_EQ(first->reasons, (std::vector<std::string>{"Session replaced"}));
    EXPECT_NE(host.page_session, first);
    EXPECT_EQ(send(envelope("req", "SID2", "SECRET2"), 0, 3, kGeneration + 1), std::nullopt);
    // One stale part at a time: old credentials under the new generation fail on the binding, new
    // credentials under the old generation fail on the generation.
    EXPECT_EQ(send(envelope("req"), 0, 3, kGeneration + 1), R::WrongBinding);
    EXPECT_EQ(send(envelope("req", "SID2", "SECRET2")), R::StaleGeneration);
}

}  // namespace
}  // namespace orvane::browser
