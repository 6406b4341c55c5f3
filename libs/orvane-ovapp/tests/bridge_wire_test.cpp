// Page bridge frames: admission in both envelope versions, parsing into records
// (raw members kept byte-exact), and the host's writers.
#include <gtest/gtest.h>

#include <string>

#include "orvane/ovapp/bridge/wire.h"

namespace {

using namespace orvane::ovapp;
using namespace orvane::ovapp::bridge;

// Feeds frame texts to the bridge's admission and parser, and compares the texts its writers
// produce byte for byte. Admission takes an optional binding: without one a frame is judged as
// version 2, with one as version 3 against a session id and secret such as those held here.
// Parsing turns a frame into a typed record, or into UnknownMsg when the kind is missing or
// unknown or the record cannot be read. On the way out, a frame is built first and then given to
// write_frame, where an optional session id selects the version in the same way.
const BridgeBinding kBinding{"sess-1", "s3cret"};

// A frame of exactly `size` bytes: the filler key is padded.
std::string frame_of_size(std::string head, std::size_t size) {
    // The head must be an object left open, and size must be at least the head's length plus ten,
    // or the unsigned subtraction wraps. With a head of 30 bytes and a size of 100, open is 38
    // bytes, close is 2, and the filler is 100 - 38 - 2 = 60 characters.
    const std::string open = head + R"(,"pad":")";
    const std::string close = "\"}";
    return open + std::string(size - open.size() - close.size(), 'x') + close;
}

TEST(BridgeAdmission, Table) {
    // Left without its closing brace so that rows can close it, add a second "method" or pad it to
    // a size.
    const std::string v3req = R"({"v":3,"kind":"req","sessionId":"sess-1","secret":"s3cret","id":"1","method":"m","cap":"page")";
    struct Case {
        const char* what;
        bool bound;
        std::string frame;
        bool admitted;
    };
    // The versions differ on an unreadable record: version 2 admits an unknown kind or a missing
    // method, while version 3 refuses both. A numeric id or a repeated "kind" is refused even in
    // version 2. The size limit of version 3 is inclusive, so 65536 bytes pass and 65537 do not.
    const Case cases[] = {
        // Version 2.
        {"v2 ok", false, R"({"v":2,"kind":"req","id":"1","method":"host.a","cap":"host"})", true},
        {"v2 missing v", false, R"({"kind":"req","id":"1","method":"m"})", false},
        {"v2 v 3", false, R"({"v":3,"kind":"req","id":"1","method":"m"})", false},
        {"v2 v string", false, R"({"v":"2","kind":"req","id":"1","method":"m"})", false},
        {"v2 v null", false, R"({"v":null,"kind":"req","id":"1","method":"m"})", false},
        {"v2 v twice", false, R"({"v":2,"v":2,"kind":"req","id":"1","method":"m"})", false},
        {"v2 v 256", false, R"({"v":256,"kind":"req"})", false},
        {"v2 numeric id", false, R"({"v":2,"kind":"req","id":7,"method":"m"})", false},
        {"v2 kind twice", false, R"({"v":2,"kind":"req","kind":"req","id":"1","method":"m"})", false},
        {"v2 wrong kind reaches dispatcher", false, R"({"v":2,"kind":"REQ","id":"1"})", true},
        {"v2 broken record reaches dispatcher", false, R"({"v":2,"kind":"req","id":"1"})", true},
        {"v2 trailing text", false, R"({"v":2,"kind":"req","id":"1","method":"m"} x)", false},
        {"v2 not an object", false, "[2]", false},
        {"v2 big frame has no byte cap", false, frame_of_size(R"({"v":2,"kind":"cancel","id":"1")", 70000), true},
        // Version 3.
        {"v3 ok", true, v3req + "}", true},
        {"v3 v 2", true, R"({"v":2,"kind":"req","sessionId":"sess-1","secret":"s3cret","id":"1","method":"m"})", false},
        {"v3 missing v", true, R"({"kind":"req","sessionId":"sess-1","secret":"s3cret","id":"1","method":"m"})", false},
        {"v3 wrong kind", true, R"({"v":3,"kind":"REQ","sessionId":"sess-1","secret":"s3cret","id":"1"})", false},
        {"v3 no kind", true, R"({"v":3,"sessionId":"sess-1","secret":"s3cret","id":"1"})", false},
        {"v3 wrong secret", true, R"({"v":3,"kind":"cancel","sessionId":"sess-1","secret":"s3creT","id":"1"})", false},
        {"v3 empty secret", true, R"({"v":3,"kind":"cancel","sessionId":"sess-1","secret":"","id":"1"})", false},
        {"v3 missing secret", true, R"({"v":3,"kind":"cancel","sessionId":"sess-1","id":"1"})", false},
        {"v3 other session", true, R"({"v":3,"kind":"cancel","sessionId":"sess-2","secret":"s3cret","id":"1"})", false},
        {"v3 unreadable record", true, R"({"v":3,"kind":"req","sessionId":"sess-1","secret":"s3cret","id":"1"})", false},
        {"v3 numeric id", true, R"({"v":3,"kind":"cancel","sessionId":"sess-1","secret":"s3cret","id":7})", false},
        {"v3 duplicate record key", true, v3req + R"(,"method":"n"})", false},
        {"v3 65536 bytes", true, frame_of_size(v3req, 65536), true},
        {"v3 65537 bytes", true, frame_of_size(v3req, 65537), false},
    };
    for (const auto& c : cases) {
        // The binding selects the version, not the frame: "v2 v 3" is refused because the page is
        // unbound, although the frame names version 3.
        const auto binding = c.bound ? std::optional<BridgeBinding>(kBinding) : std::nullopt;
        const auto got = admit_inbound_frame(binding, c.frame);
        EXPECT_EQ(got.has_value(), c.admitted) << c.what;
        if (!got) {
            // Refusals are silent and all alike.
            EXPECT_EQ(to_string(got.error()), "Bridge error: invalid bridge protocol envelope") << c.what;
        }
    }
}

TEST(BridgeAdmission, DepthLimitCountsTheFrameObject) {
    // nested(3) puts [[[]]] under "params", and the frame's own braces add a fourth level.
    auto nested = [](std::size_t inner) {
        return R"({"v":2,"kind":"notify","method":"m","params":)" + std::string(inner, '[') + std::string(inner, ']') +
               "}";
    };
    EXPECT_TRUE(admit_inbound_frame(std::nullopt, nested(126)));   // 127 levels
    EXPECT_FALSE(admit_inbound_frame(std::nullopt, nested(127)));  // 128 levels
    // Also under a key no record names.
    EXPECT_FALSE(admit_inbound_frame(std::nullopt, R"({"v":2,"x":)" + std::string(127, '[') +
                                                       std::string(127, ']') + "}"));
}

TEST(BridgeBindingCompare, BothTextsMustMatch) {
    EXPECT_TRUE(bridge_binding_matches(kBinding, BridgeBinding{"sess-1", "s3cret"}));
    // A shortened secret and a lengthened session id must both fail, so comparing over the shorter
    // length would not be enough.
    EXPECT_FALSE(bridge_binding_matches(kBinding, BridgeBinding{"sess-1", "s3cre"}));
    EXPECT_FALSE(bridge_binding_matches(kBinding, BridgeBinding{"sess-1x", "s3cret"}));
    // make refuses an empty session id as well as an empty secret; the brace construction used for
    // kBinding does not go through it.
    EXPECT_FALSE(BridgeBinding::make("", "x"));
    EXPECT_FALSE(BridgeBinding::make("x", ""));
    EXPECT_TRUE(kBinding.matches("sess-1", "s3cret"));
    EXPECT_FALSE(kBinding.matches("sess-1", ""));
    EXPECT_FALSE(kBinding.matches("s3cret", "sess-1"));
}

// Returns the record so that its members can be checked. A call whose result is dropped is a check
// in itself, namely that the frame yields a T. std::get throws when the record is of another type,
// so the test does not go on with a wrong one.
template <class T>
T parse_as(std::string_view frame) {
    auto m = parse_inbound_message(frame);
    EXPECT_TRUE(m) << frame;
    EXPECT_TRUE(std::holds_alternative<T>(*m)) << frame;
    return std::get<T>(*m);
}

TEST(BridgeParse, RecordsAndDefaults) {
    // The reason tells the causes of an UnknownMsg apart: a kind the reader does not know carries
    // none, while a missing kind or an unreadable record of a known kind carries one.
    const auto unknown = parse_as<UnknownMsg>(R"({"v":2,"kind":"REQ","id":"9"})");
    EXPECT_EQ(unknown.kind, "REQ");
    EXPECT_EQ(unknown.reason, std::nullopt);
    const auto missing = parse_as<UnknownMsg>(R"({"v":2,"id":"9"})");
    EXPECT_EQ(missing.reason, "Missing 'kind'");
    EXPECT_EQ(missing.id, "9");
    EXPECT_EQ(missing.v, 2);
    const auto no_method = parse_as<UnknownMsg>(R"({"v":2,"kind":"req","id":"1"})");
    EXPECT_EQ(no_method.kind, "req");
    EXPECT_NE(no_method.reason->find("missing field `method`"), std::string::npos);
    // A record key given twice: unreadable (Unknown in version 2).
    EXPECT_NE(parse_as<UnknownMsg>(R"({"v":2,"kind":"req","id":"1","method":"a","method":"b"})")
                  .reason->find("duplicate field `method`"),
              std::string::npos);
    // A numeric id fails the whole parse, although the missing method alone would have given an
    // UnknownMsg.
    EXPECT_FALSE(parse_inbound_message(R"({"v":2,"kind":"req","id":7})"));

    const auto hello = parse_as<HelloMsg>(R"({"v":2,"kind":"hello","nonce":"n","role":"view"})");
    EXPECT_TRUE(hello.protocols_supported.empty());
    // The versions are 32-bit: 4294967295 is the largest that fits, and 4294967296 below makes the
    // record unreadable.
    EXPECT_EQ(parse_as<HelloMsg>(R"({"v":2,"kind":"hello","nonce":"n","role":"view","protocolsSupported":[2,4294967295]})")
                  .protocols_supported,
              (std::vector<std::uint32_t>{2, 4294967295u}));
    parse_as<UnknownMsg>(R"({"v":2,"kind":"hello","nonce":"n","role":"view","protocolsSupported":[4294967296]})");

    // For a request an explicit null means the same as no params, a missing cap reads as empty
    // text, and the unnamed member "extra" is ignored.
    const auto req = parse_as<ReqMsg>(R"({"v":2,"kind":"req","id":"1","method":"host.x","params":null,"extra":1})");
    EXPECT_EQ(req.params, std::nullopt);
    EXPECT_EQ(req.cap, "");
    EXPECT_EQ(parse_as<ReqMsg>(R"({"v":2,"kind":"req","id":"1","method":"m","params":{}})").params, "{}");
    // The raw value runs from its first to its last character: the spaces around the array are
    // dropped, the two spaces inside it stay.
    EXPECT_EQ(parse_as<ReqMsg>(R"({"v":2,"kind":"req","id":"1","method":"m","params": [ 1,  "a" ] })").params,
              R"([ 1,  "a" ])");

    // A missing ok reads as false and a null error as no error. An error object needs a code, but
    // the code need not be text, as the one with true shows.
    const auto res = parse_as<ResMsg>(R"({"v":2,"kind":"res","id":"1","error":null})");
    EXPECT_FALSE(res.ok);
    EXPECT_FALSE(res.error);
    parse_as<UnknownMsg>(R"({"v":2,"kind":"res","id":"1","error":{"message":"m"}})");
    EXPECT_EQ(parse_as<ResMsg>(R"({"v":2,"kind":"res","id":"1","error":{"code":true}})").error->code, true);

    // Unlike a request's params, a channel payload of null is kept as the text "null", and leaving
    // it out makes the record unreadable.
    EXPECT_EQ(parse_as<ChDataMsg>(R"({"v":2,"kind":"ch.data","id":"c","payload":null})").payload, "null");
    parse_as<UnknownMsg>(R"({"v":2,"kind":"ch.data","id":"c"})");

    // The revision uses the full unsigned 64-bit range; among the refused values below,
    // 18446744073709551616 is one past the maximum.
    EXPECT_EQ(parse_as<StateAckMsg>(R"({"v":2,"kind":"state.ack","rev":18446744073709551615})").rev, UINT64_MAX);
    EXPECT_EQ(parse_as<StateAckMsg>(R"({"v":2,"kind":"state.ack","rev":3})").scope, std::nullopt);
    for (const char* rev : {"-1", "1.5", "18446744073709551616", "\"1\""})
        parse_as<UnknownMsg>(std::string(R"({"v":2,"kind":"state.ack","rev":)") + rev + "}");

    const auto close = parse_as<ChCloseMsg>(R"({"v":2,"kind":"ch.close","id":"c","code":null,"reason":"r"})");
    EXPECT_EQ(close.code, std::nullopt);
    EXPECT_EQ(close.reason, "r");
}

TEST(BridgeParse, OneReadServesProbeAndRecord) {
    // Keys in any order, escapes in keys, unknown members of any shape.
    const auto req = parse_as<ReqMsg>(
        "{\"cap\":\"page\",\"x\":{\"method\":1},\"params\":[1],\"m\\u0065thod\":\"m\",\"id\":\"1\",\"kind\":\"req\",\"v\":2}");
    // The escaped letter in the key decodes to 'e', and the "method" nested inside "x" is not
    // mistaken for the request's own. "kind" and "v" come last in this frame, so the reader cannot
    // count on seeing them before the members.
    EXPECT_EQ(req.method, "m");
    EXPECT_EQ(req.params, "[1]");
    // A member other records name, of a type this record would refuse, is ignored.
    EXPECT_EQ(parse_as<CancelMsg>(R"({"v":2,"kind":"cancel","id":"1","rev":"x","method":7})").id, "1");
    // The reader's position points into the frame.
    const auto bad = parse_as<UnknownMsg>("{\"v\":2,\"kind\":\"req\",\n\"id\":\"1\",\"method\":5}");
    // The line break in the frame puts the wrongly typed method on its second line.
    EXPECT_NE(bad.reason->find("line 2"), std::string::npos) << *bad.reason;
    // The trailing comma is broken JSON and fails the parse with an error, whereas the numeric
    // method above still gave an UnknownMsg.
    const auto refused = parse_inbound_message(R"({"v":2,"kind":"req","id":"1","method":"m",})");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(to_string(refused.error()).starts_with("Bridge error: Invalid JSON: ")) << to_string(refused.error());
}

// The cap is the text before the first dot, so "media.a.b" gives "media"; a name without a dot
// falls back to "page".
TEST(BridgeParse, ExpectedCap) {
    EXPECT_EQ(expected_cap("host.app.get"), "host");
    EXPECT_EQ(expected_cap("state.getSnapshot"), "state");
    EXPECT_EQ(expected_cap("media.a.b"), "media");
    EXPECT_EQ(expected_cap("plain"), "page");
}

TEST(BridgeWrite, VersionTwoTexts) {
    // Passing no session id selects version 2, where "v" and "kind" come first and the record's
    // members follow.
    EXPECT_EQ(*write_frame(sequenced_frame(OutboundKind::Event, "r1", 0, R"({"a":1})"), std::nullopt),
              R"({"v":2,"kind":"event","id":"r1","seq":0,"payload":{"a":1}})");
    // Stored JSON is copied with its own spacing.
    EXPECT_EQ(*write_frame(res_ok_frame("1", R"({ "a" : 1 })"), std::nullopt),
              R"({"v":2,"kind":"res","id":"1","ok":true,"result":{ "a" : 1 }})");
    EXPECT_EQ(*write_frame(res_ok_frame("1", std::nullopt), std::nullopt), R"({"v":2,"kind":"res","id":"1","ok":true})");
    EXPECT_EQ(*write_frame(res_error_frame("1", bridge_error_new("BRIDGE_METHOD_NOT_FOUND", "Method not found: host.x")),
                           std::nullopt),
              R"({"v":2,"kind":"res","id":"1","ok":false,"error":{"code":"BRIDGE_METHOD_NOT_FOUND","message":"Method not found: host.x"}})");
    // In a response the integer 42 from data takes the place of the text "E_X", while data keeps
    // its bizCode. The absent message is left out.
    ResError biz{"E_X", std::nullopt, nlohmann::json{{"bizCode", 42}}};
    EXPECT_EQ(*write_frame(res_error_frame("1", biz), std::nullopt),
              R"({"v":2,"kind":"res","id":"1","ok":false,"error":{"code":42,"data":{"bizCode":42}}})");
    // Only a non-negative integer bizCode in object data replaces the code.
    for (const auto& data : {nlohmann::json{{"bizCode", -1}}, nlohmann::json{{"bizCode", "1002"}},
                             nlohmann::json{{"bizCode", 1.5}}, nlohmann::json::array({1002})}) {
        const ResError kept{"E_X", std::nullopt, data};
        EXPECT_EQ(*write_frame(res_error_frame("1", kept), std::nullopt),
                  R"({"v":2,"kind":"res","id":"1","ok":false,"error":{"code":"E_X","data":)" + data.dump() + "}}");
    }
    // ch.ack keeps the text code.
    EXPECT_EQ(*write_frame(ch_ack_frame("c", biz), std::nullopt),
              R"({"v":2,"kind":"ch.ack","id":"c","ok":false,"error":{"code":"E_X","data":{"bizCode":42}}})");
    // Empty method and channel lists are left out, not written as empty containers.
    EXPECT_EQ(*write_frame(ready_frame("s", {}, {}), std::nullopt), R"({"v":2,"kind":"ready","sessionId":"s"})");
    EXPECT_EQ(*write_frame(ready_frame("s", {{"a.b", "call"}}, {"x.y"}), std::nullopt),
              R"({"v":2,"kind":"ready","sessionId":"s","hostMethods":{"a.b":"call"},"hostChannels":["x.y"]})");
    EXPECT_EQ(*write_frame(state_patch_frame(1, 2, "[]", true), std::nullopt),
              R"({"v":2,"kind":"state.patch","baseRev":1,"rev":2,"ops":[],"ack":true})");
    EXPECT_EQ(*write_frame(ch_close_frame("c", std::nullopt, "bye"), std::nullopt),
              R"({"v":2,"kind":"ch.close","id":"c","reason":"bye"})");
    EXPECT_EQ(*write_frame(view_req_frame("h1", "m", std::nullopt, "page"), std::nullopt),
              R"({"v":2,"kind":"req","id":"h1","method":"m","cap":"page"})");
    // A payload that is not JSON never reaches the page.
    EXPECT_FALSE(write_frame(sequenced_frame(OutboundKind::ChData, "c", 0, "{oops"), std::nullopt));
}

TEST(BridgeWrite, VersionThreeEnvelope) {
    const std::optional<std::string> sid = "sess-1";
    EXPECT_EQ(*write_frame(hello_ack_frame("n", 3, "sess-1"), sid),
              R"({"nonce":"n","protocol":3,"v":3,"kind":"helloAck","sessionId":"sess-1"})");
    // Version 3 compacts the payload but keeps its member order, "b" before "a". The envelope
    // members "v", "kind" and "sessionId" go behind the record's own, the reverse of version 2.
    EXPECT_EQ(*write_frame(sequenced_frame(OutboundKind::ChData, "c", 5, R"({ "b" : 2, "a":1 })"), sid),
              R"({"id":"c","seq":5,"payload":{"b":2,"a":1},"v":3,"kind":"ch.data","sessionId":"sess-1"})");
    const auto bad = write_frame(sequenced_frame(OutboundKind::Event, "r", 0, "nope"), sid);
    ASSERT_FALSE(bad);
    EXPECT_EQ(to_string(bad.error()), "Bridge error: invalid V3 outbound payload");
    // The body of a version 3 envelope must be an object and must not carry a "secret" member.
    // write_frame keeps the second rule as well, as the OutboundFrame below shows, whose member
    // value is given as raw JSON text.
    EXPECT_FALSE(make_v3_envelope(nlohmann::ordered_json{{"secret", "x"}}, "s", OutboundKind::Res));
    EXPECT_FALSE(make_v3_envelope(nlohmann::ordered_json::array(), "s", OutboundKind::Res));
    EXPECT_FALSE(write_frame(OutboundFrame{OutboundKind::Res, {{"secret", "\"x\""}}}, sid));
    // Written once, without a tree: compact, with every token as given (no
    // number reformatted, no escape decoded, no repeated key folded).
    EXPECT_EQ(*write_frame(sequenced_frame(OutboundKind::Event, "r", 1,
                                           "{ \"n\": 1E2, \"s\": \"\\u00e9 \\\" x\", \"big\": 123456789012345678901234567890, "
                                           "\"k\": 1, \"k\": [ 2 ,\t3 ] }"),
                           sid),
              R"({"id":"r","seq":1,"payload":{"n":1E2,"s":"\u00e9 \" x","big":123456789012345678901234567890,"k":1,"k":[2,3]},"v":3,"kind":"event","sessionId":"sess-1"})");
    // The session id written is the one passed to write_frame, so the frame's own "ignored" does
    // not appear.
    EXPECT_EQ(*write_frame(ready_frame("ignored", {{"a.b", "stream"}}, {}), sid),
              R"({"hostMethods":{"a.b":"stream"},"v":3,"kind":"ready","sessionId":"sess-1"})");
}

// Responses, view calls and channel closes are version-2 records whose "v" and
// "kind" were taken out by moving the last member into their place.
TEST(BridgeWrite, VersionThreeRecordsKeepTheSwapRemovalOrder) {
    const std::optional<std::string> sid = "s";
    const ResError error{"E_X", std::string("m"), std::nullopt};
    // The first row traced: the version 2 record is v, kind, id, ok, result. Taking out "v" moves
    // "result" to the front, giving result, kind, id, ok; taking out "kind" moves "ok" into its
    // place, giving result, ok, id. An absent optional member changes which one is last, so the
    // view request without params ends up as cap, method, id, not as cap, id, method.
    const std::pair<OutboundFrame, const char*> cases[] = {
        {res_ok_frame("r1", std::string("{\"a\":1}")),
         R"({"result":{"a":1},"ok":true,"id":"r1","v":3,"kind":"res","sessionId":"s"})"},
        {res_ok_frame("r1", std::nullopt), R"({"ok":true,"id":"r1","v":3,"kind":"res","sessionId":"s"})"},
        {res_error_frame("r\"2", error),
         R"({"error":{"code":"E_X","message":"m"},"ok":false,"id":"r\"2","v":3,"kind":"res","sessionId":"s"})"},
        {view_req_frame("vc_1", "page.scroll", std::string("{\"y\":1}"), "page"),
         R"({"cap":"page","params":{"y":1},"id":"vc_1","method":"page.scroll","v":3,"kind":"req","sessionId":"s"})"},
        {view_req_frame("vc_2", "m", std::nullopt, "page"),
         R"({"cap":"page","method":"m","id":"vc_2","v":3,"kind":"req","sessionId":"s"})"},
        {ch_close_frame("c", std::string("BRIDGE_CANCELED"), std::string("Session replaced")),
         R"({"reason":"Session replaced","code":"BRIDGE_CANCELED","id":"c","v":3,"kind":"ch.close","sessionId":"s"})"},
        {ch_close_frame("c", std::nullopt, std::nullopt), R"({"id":"c","v":3,"kind":"ch.close","sessionId":"s"})"},
    };
    for (const auto& [frame, expected] : cases) EXPECT_EQ(*write_frame(frame, sid), expected);
    // Version 2 keeps the record's own order, and escapes the id there too.
    EXPECT_EQ(*write_frame(res_error_frame("r\"2", error), std::nullopt),
              R"({"v":2,"kind":"res","id":"r\"2","ok":false,"error":{"code":"E_X","message":"m"}})");
    // An absent code and reason are left out, not written as null.
    EXPECT_EQ(*write_frame(ch_close_frame("c", std::nullopt, std::nullopt), std::nullopt),
              R"({"v":2,"kind":"ch.close","id":"c"})");
}

}  // namespace
