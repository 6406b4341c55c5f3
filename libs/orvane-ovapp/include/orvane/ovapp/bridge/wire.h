#pragma once
// The page bridge's frames: one JSON object per web message, in envelope
// version 2 (ordinary pages) or 3 (documents bound to a session id and a
// secret). Reading admits and parses what a page sends; writing builds what
// the host sends, compact and with members in a fixed order.
//
// Reading is strict: a key named by a record and given twice, an integer out of
// its field's range, nesting of 128 levels, or anything after the object makes
// the record unreadable. Raw members ("params", "payload") keep the page's exact
// text. Every function here is pure and safe on any thread.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/ovapp/common/error.h"

namespace orvane::ovapp::bridge {

// The binding of a version-3 session: both texts non-empty. The keyed tags of
// its texts are made once, so a frame's check costs one tag per text.
class BridgeBinding {
public:
    using Tag = std::array<unsigned char, 32>;
    BridgeBinding(std::string session_id, std::string secret);

    // None when either text is empty.
    static std::optional<BridgeBinding> make(std::string session_id, std::string secret);

    const std::string& session_id() const { return session_id_; }
    const std::string& secret() const { return secret_; }
    // True when both texts equal this binding's; each compared in constant
    // time, as keyed tags under a key drawn at random once per process.
    bool matches(std::string_view session_id, std::string_view secret) const;

private:
    std::string session_id_;
    std::string secret_;
    Tag session_id_tag_;
    Tag secret_tag_;
};

// session.matches(frame's texts).
bool bridge_binding_matches(const BridgeBinding& session, const BridgeBinding& frame);

// Inbound records (page to host). Optional members: none when absent or null.
struct HelloMsg {
    std::uint8_t v = 0;
    std::string nonce;
    std::string role;
    std::vector<std::uint32_t> protocols_supported;
};
struct ReqMsg {
    std::uint8_t v = 0;
    std::string id;
    std::string method;
    std::optional<std::string> params;  // exact text
    std::string cap;
};
struct ResErrorIn {
    nlohmann::json code;  // any JSON value; the dispatcher decides what it means
    std::optional<std::string> message;
    std::optional<nlohmann::json> data;
};
struct ResMsg {
    std::uint8_t v = 0;
    std::string id;
    bool ok = false;
    std::optional<nlohmann::json> result;
    std::optional<ResErrorIn> error;
};
struct NotifyMsg {
    std::uint8_t v = 0;
    std::string method;
    std::optional<std::string> params;
    std::string cap;
};
struct CancelMsg {
    std::uint8_t v = 0;
    std::string id;
};
struct ChOpenMsg {
    std::uint8_t v = 0;
    std::string id;
    std::string topic;
    std::optional<std::string> params;
    std::string cap;
};
struct ChDataMsg {
    std::uint8_t v = 0;
    std::string id;
    std::string payload;  // exact text; null stays "null"
};
struct ChCloseMsg {
    std::uint8_t v = 0;
    std::string id;
    std::optional<std::string> code;
    std::optional<std::string> reason;
};
struct StateAckMsg {
    std::uint8_t v = 0;
    std::optional<std::string> scope;
    std::uint64_t rev = 0;
};
// A frame whose kind is missing or unknown, or whose record cannot be read.
struct UnknownMsg {
    std::optional<std::string> kind;
    std::optional<std::string> id;
    std::optional<std::string> reason;  // "Missing 'kind'", the reader's text, or none
    std::optional<std::uint8_t> v;
};

// One variant per inbound kind, in the order of kInboundKinds, then Unknown.
using InboundMessage = std::variant<HelloMsg, ReqMsg, ResMsg, NotifyMsg, CancelMsg, ChOpenMsg, ChDataMsg,
                                    ChCloseMsg, StateAckMsg, UnknownMsg>;

inline constexpr std::string_view kInboundKinds[] = {"hello",   "req",     "res",      "notify",   "cancel",
                                                     "ch.open", "ch.data", "ch.close", "state.ack"};

// Longest frame a bound session reads.
inline constexpr std::size_t kMaxBoundFrameBytes = 65536;

// Reads one frame. Fails only when the frame cannot be read at all:
// Bridge "Invalid JSON: {reader error}".
std::expected<InboundMessage, OvAppError> parse_inbound_message(std::string_view frame);

// Admits and parses a frame of a session whose binding is `binding` (none:
// version 2). Every refusal is Bridge "invalid bridge protocol envelope".
std::expected<InboundMessage, OvAppError> admit_inbound_frame(const std::optional<BridgeBinding>& binding,
                                                              std::string_view frame);

// The capability tag a method or topic must carry: "host", "state", the text
// before the first ".", or "page" for a name without one.
std::string expected_cap(std::string_view name);

// Outbound kinds, by their position in the version-3 kind table.
enum class OutboundKind : std::uint8_t {
    HelloAck,
    Ready,
    Req,
    Res,
    Event,
    StateSnapshot,
    StatePatch,
    ChAck,
    ChData,
    ChClose,
};
std::string_view kind_text(OutboundKind kind);

// Wraps a payload object: appends "v": 3, "kind" and "sessionId" after its own
// keys. None for a payload that is not an object or already holds a reserved key.
std::optional<nlohmann::ordered_json> make_v3_envelope(nlohmann::ordered_json payload, std::string_view session_id,
                                                       OutboundKind kind);

// One host-to-page record before its envelope: the members after "v" and
// "kind", in order, each as JSON text (raw texts are inserted unchanged in
// version 2).
struct OutboundFrame {
    OutboundKind kind = OutboundKind::Res;
    std::vector<std::pair<std::string, std::string>> members;
};

// The frame's text: version 2 when `session_id` is none, else version 3 for
// that session. Every member text must be JSON: Bridge "invalid V3 outbound
// payload" otherwise (and for a refused envelope); nothing is written then.
std::expected<std::string, OvAppError> write_frame(const OutboundFrame& frame,
                                                   const std::optional<std::string>& session_id);

// `text` as a JSON string, as nlohmann's writer gives it with invalid UTF-8 replaced.
std::string json_quote(std::string_view text);

// Records. Texts named *_json are JSON texts copied unchanged.
OutboundFrame hello_ack_frame(std::string_view nonce, std::uint8_t protocol, std::string_view session_id);
// host_methods: route key and "call" or "stream"; host_channels sorted by the caller.
OutboundFrame ready_frame(std::string_view session_id,
                          const std::vector<std::pair<std::string, std::string>>& host_methods,
                          const std::vector<std::string>& host_channels);
OutboundFrame view_req_frame(std::string_view id, std::string_view method,
                             const std::optional<std::string>& params_json, std::string_view cap);
OutboundFrame res_ok_frame(std::string_view id, std::optional<std::string> result_json);
// `error.data` holding a non-negative integer "bizCode" makes that integer the code.
OutboundFrame res_error_frame(std::string_view id, const ResError& error);
// "event" or "ch.data": id, seq, payload.
OutboundFrame sequenced_frame(OutboundKind kind, std::string_view id, std::uint64_t seq, std::string payload_json);
OutboundFrame state_snapshot_frame(std::uint64_t rev, std::string state_json);
OutboundFrame state_patch_frame(std::uint64_t base_rev, std::uint64_t rev, std::string ops_json, bool ack);
// The error's code is always written as a string here.
OutboundFrame ch_ack_frame(std::string_view id, const std::optional<ResError>& error);
OutboundFrame ch_close_frame(std::string_view id, const std::optional<std::string>& code,
                             const std::optional<std::string>& reason);

}  // namespace orvane::ovapp::bridge
