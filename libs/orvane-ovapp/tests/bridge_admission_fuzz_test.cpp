// Admission on truncated and mutated frames: every outcome is an admitted
// message or the one clean refusal, in both envelope versions.
#include <gtest/gtest.h>

#include "orvane/ovapp/bridge/wire.h"
#include "ostrel/testing/fuzz.h"

namespace {

using namespace orvane::ovapp;
using namespace orvane::ovapp::bridge;

// Starting points for the mutations, in both versions. They include values that are easy to
// mishandle: raw spaces inside params, a surrogate pair in escapes, a rev of 2^64-1 and deep
// nesting. The two version 3 seeds carry the session and secret of the test's binding, so mutation
// starts from frames that match it.
const std::vector<std::string> kSeeds = {
    R"({"v":2,"kind":"hello","nonce":"n1","role":"view","protocolsSupported":[2,3]})",
    R"({"v":2,"kind":"req","id":"1","method":"host.app.get","params":{"a":[1,2]},"cap":"host"})",
    R"({"v":2,"kind":"res","id":"h1","ok":false,"error":{"code":"E","message":"m","data":null}})",
    R"({"v":2,"kind":"notify","method":"evt","params":[ 1 , 2 ]})",
    R"({"v":2,"kind":"cancel","id":"1"})",
    R"({"v":2,"kind":"ch.open","id":"c","topic":"host.clock","cap":"host"})",
    R"({"v":2,"kind":"ch.data","id":"c","payload":"\u00e9\ud83d\ude00"})",
    R"({"v":2,"kind":"ch.close","id":"c","code":"x","reason":null})",
    R"({"v":2,"kind":"state.ack","scope":"page","rev":18446744073709551615})",
    R"({"v":3,"kind":"req","sessionId":"sess","secret":"sec","id":"1","method":"m","cap":"page"})",
    R"({"v":3,"kind":"ch.data","sessionId":"sess","secret":"sec","id":"c","payload":{"deep":[[[{}]]]}})",
};

// Each refusal must have the same kind and text, whichever part of the frame was wrong.
void check(const std::optional<BridgeBinding>& binding, std::string_view frame) {
    const auto got = admit_inbound_frame(binding, frame);
    if (!got) {
        EXPECT_EQ(got.error().kind, OvAppError::Kind::Bridge);
        EXPECT_EQ(got.error().message, "invalid bridge protocol envelope");
        return;
    }
    // An admitted bound frame is always its probed kind, never Unknown.
    if (binding) {
        EXPECT_FALSE(std::holds_alternative<UnknownMsg>(*got));
    }
}

// The dictionary adds numbers just past a limit, such as 2^64 and 2^32, and loose JSON
// punctuation. A 10-byte input is also cut to 5 and 9 bytes; an empty one gives 0 twice, as the
// size test keeps size() - 1 from wrapping.
TEST(Fuzz, BridgeAdmission) {
    const BridgeBinding binding{"sess", "sec"};
    ostrel::testing::fuzz(
        kSeeds,
        [&](std::string_view frame) {
            // The whole input runs without and with a binding; the cuts run without one.
            check(std::nullopt, frame);
            check(binding, frame);
            // Truncations of the input.
            for (std::size_t cut : {frame.size() / 2, frame.size() > 0 ? frame.size() - 1 : 0})
                check(std::nullopt, frame.substr(0, cut));
        },
        {.dictionary = {"\"v\":2", "\"v\":3", "\"kind\":", "\"id\":", "\"params\":", "\"payload\":", "\"sessionId\":",
                        "\"secret\":\"sec\"", "null", "[", "{", "}", "]", ",", "\\u", "18446744073709551616",
                        "4294967296", "-1"}});
}

}  // namespace
