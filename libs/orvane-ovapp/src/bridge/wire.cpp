#include "orvane/ovapp/bridge/wire.h"

#include <array>
#include <bitset>
#include <functional>
#include <mutex>
#include <span>

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <orvane/base/json_reader.h>
#include <orvane/base/json_record.h>

namespace orvane::ovapp::bridge {
namespace {

using json::JsonError;
using json::Reader;
using json::Status;

// ---- Binding compare -------------------------------------------------------

using Tag = std::array<unsigned char, 32>;

const std::array<unsigned char, 32>& binding_key() {
    static const auto key = [] {
        std::array<unsigned char, 32> k{};
        if (RAND_bytes(k.data(), static_cast<int>(k.size())) != 1) std::abort();  // no key, no safe compare
        return k;
    }();
    return key;
}

Tag tag_of(std::string_view value) {
    Tag tag{};
    unsigned int len = 0;
    const auto& key = binding_key();
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(value.data()),
         value.size(), tag.data(), &len);
    return tag;
}

bool same_in_constant_time(std::string_view a, std::string_view b) {
    const Tag ta = tag_of(a);
    const Tag tb = tag_of(b);
    return CRYPTO_memcmp(ta.data(), tb.data(), ta.size()) == 0;
}

// ---- Reading -----------------------------------------------------------------

std::string reader_text(const JsonError& e) { return e.to_string(); }

// Reads one JSON object whose members `keys` names; other members are read over
// (syntax- and depth-checked). A named key given twice is the duplicate-field
// error; a required one missing is the missing-field error.
struct FieldSpec {
    std::string_view name;
    bool required = false;
};

Status read_object(Reader& r, std::string_view expected, std::span<const FieldSpec> fields,
                   const std::function<Status(std::size_t)>& read_field) {
    if (auto s = r.begin_object(expected); !s) return s;
    std::bitset<16> seen;
    for (;;) {
        auto key = r.next_key();
        if (!key) return std::unexpected(key.error());
        if (!*key) break;
        if (auto s = r.colon(); !s) return s;
        std::size_t index = fields.size();
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (fields[i].name == **key) index = i;
        if (index == fields.size()) {
            if (auto raw = r.read_raw(); !raw) return std::unexpected(raw.error());
            continue;
        }
        if (seen[index]) return std::unexpected(r.error(fmt::format("duplicate field `{}`", fields[index].name)));
        seen[index] = true;
        if (auto s = read_field(index); !s) return s;
    }
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i].required && !seen[i])
            return std::unexpected(r.error(fmt::format("missing field `{}`", fields[i].name)));
    return {};
}

// Reads a whole frame as one object; only white space may follow.
Status read_frame(std::string_view text, std::string_view expected, std::span<const FieldSpec> fields,
                  const std::function<Status(Reader&, std::size_t)>& read_field) {
    Reader r(text);
    if (auto s = read_object(r, expected, fields, [&](std::size_t i) { return read_field(r, i); }); !s) return s;
    return r.end();
}

template <class T, class U>
Status put(T& out, json::Result<U>&& v) {
    if (!v) return std::unexpected(v.error());
    out = std::move(*v);
    return {};
}

// null leaves `out` empty.
template <class T, class F>
Status put_optional(Reader& r, std::optional<T>& out, F&& read) {
    auto null = r.try_null();
    if (!null) return std::unexpected(null.error());
    if (*null) {
        out.reset();
        return {};
    }
    auto v = read();
    if (!v) return std::unexpected(v.error());
    out = std::move(*v);
    return {};
}

json::Result<std::uint8_t> read_u8(Reader& r) {
    auto v = r.read_unsigned(255, "u8");
    if (!v) return std::unexpected(v.error());
    return static_cast<std::uint8_t>(*v);
}

json::Result<std::string> read_raw_text(Reader& r) {
    auto raw = r.read_raw();
    if (!raw) return std::unexpected(raw.error());
    return std::string(*raw);
}

// A raw member: null is none.
Status put_raw_optional(Reader& r, std::optional<std::string>& out) {
    auto raw = r.read_raw();
    if (!raw) return std::unexpected(raw.error());
    if (*raw == "null")
        out.reset();
    else
        out = std::string(*raw);
    return {};
}

// An optional member with a default: null keeps the default.
template <class T, class F>
Status put_defaulted(Reader& r, T& out, F&& read) {
    std::optional<T> v;
    if (auto s = put_optional(r, v, std::forward<F>(read)); !s) return s;
    if (v) out = std::move(*v);
    return {};
}

struct Probe {
    std::optional<std::uint8_t> v;
    std::optional<std::string> kind;
    std::optional<std::string> id;
    std::optional<std::string> session_id;
    std::optional<std::string> secret;
};

enum ProbeField : std::size_t { kV, kKind, kId, kSessionId, kSecret };

// The probes read only the members they name: v, then (as asked) kind, id,
// sessionId and secret.
json::Result<Probe> read_probe(std::string_view text, std::span<const FieldSpec> fields,
                               std::span<const ProbeField> meaning) {
    Probe p;
    auto st = read_frame(text, "struct Probe", fields, [&](Reader& r, std::size_t i) -> Status {
        switch (meaning[i]) {
            case kV: return put_optional(r, p.v, [&] { return read_u8(r); });
            case kKind: return put_optional(r, p.kind, [&] { return r.read_string(); });
            case kId: return put_optional(r, p.id, [&] { return r.read_string(); });
            case kSessionId: return put_optional(r, p.session_id, [&] { return r.read_string(); });
            case kSecret: return put_optional(r, p.secret, [&] { return r.read_string(); });
        }
        return {};
    });
    if (!st) return std::unexpected(st.error());
    return p;
}

json::Result<Probe> version_probe(std::string_view text) {
    static constexpr FieldSpec kFields[] = {{"v"}};
    static constexpr ProbeField kMeaning[] = {kV};
    return read_probe(text, kFields, kMeaning);
}

json::Result<Probe> kind_probe(std::string_view text) {
    static constexpr FieldSpec kFields[] = {{"v"}, {"kind"}, {"id"}};
    static constexpr ProbeField kMeaning[] = {kV, kKind, kId};
    return read_probe(text, kFields, kMeaning);
}

json::Result<Probe> v3_probe(std::string_view text) {
    static constexpr FieldSpec kFields[] = {{"v"}, {"kind"}, {"sessionId"}, {"secret"}};
    static constexpr ProbeField kMeaning[] = {kV, kKind, kSessionId, kSecret};
    return read_probe(text, kFields, kMeaning);
}

json::Result<std::vector<std::uint32_t>> read_u32_list(Reader& r) {
    std::vector<std::uint32_t> out;
    auto st = json::read_list(r, [&]() -> Status {
        auto v = r.read_unsigned(UINT32_MAX, "u32");
        if (!v) return std::unexpected(v.error());
        out.push_back(static_cast<std::uint32_t>(*v));
        return {};
    });
    if (!st) return std::unexpected(st.error());
    return out;
}

json::Result<ResErrorIn> read_res_error(Reader& r) {
    static constexpr FieldSpec kFields[] = {{"code", true}, {"message"}, {"data"}};
    ResErrorIn e;
    auto st = read_object(r, "struct ResError", kFields, [&](std::size_t i) -> Status {
        switch (i) {
            case 0: return put(e.code, r.read_any());
            case 1: return put_optional(r, e.message, [&] { return r.read_string(); });
            default: return put_optional(r, e.data, [&] { return r.read_any(); });
        }
    });
    if (!st) return std::unexpected(st.error());
    return e;
}

// Reads the record of kind `index` (position in kInboundKinds).
json::Result<InboundMessage> read_record_of(std::size_t index, std::string_view text) {
    auto done = [](Status st, auto&& record) -> json::Result<InboundMessage> {
        if (!st) return std::unexpected(st.error());
        return InboundMessage(std::move(record));
    };
    switch (index) {
        case 0: {
            static constexpr FieldSpec kFields[] = {{"v", true}, {"nonce", true}, {"role", true}, {"protocolsSupported"}};
            HelloMsg m;
            auto st = read_frame(text, "struct HelloMsg", kFields, [&](Reader& r, std::size_t i) -> Status {
                switch (i) {
                    case 0: return put(m.v, read_u8(r));
                    case 1: return put(m.nonce, r.read_string());
                    case 2: return put(m.role, r.read_string());
                    default: return put_defaulted(r, m.protocols_supported, [&] { return read_u32_list(r); });
                }
            });
            return done(st, std::move(m));
        }
        case 1: {
            static constexpr FieldSpec kFields[] = {{"v", true}, {"id", true}, {"method", true}, {"params"}, {"cap"}};
            ReqMsg m;
            auto st = read_frame(text, "struct ReqMsg", kFields, [&](Reader& r, std::size_t i) -> Status {
                switch (i) {
                    case 0: return put(m.v, read_u8(r));
                    case 1: return put(m.id, r.read_string());
                    case 2: return put(m.method, r.read_string());
                    case 3: return put_raw_optional(r, m.params);
                    default: return put_defaulted(r, m.cap, [&] { return r.read_string(); });
                }
            });
            return done(st, std::move(m));
        }
        case 2: {
            static constexpr FieldSpec kFields[] = {{"v", true}, {"id", true}, {"ok"}, {"result"}, {"error"}};
            ResMsg m;
            auto st = read_frame(text, "struct ResMsg", kFields, [&](Reader& r, std::size_t i) -> Status {
                switch (i) {
                    case 0: return put(m.v, read_u8(r));
                    case 1: return put(m.id, r.read_string());
                    case 2: return put_defaulted(r, m.ok, [&] { return r.read_bool(); });
                    case 3: return put_optional(r, m.result, [&] { return r.read_any(); });
                    default: return put_optional(r, m.error, [&] { return read_res_error(r); });
                }
            });
            return done(st, std::move(m));
        }
        case 3: {
            static constexpr FieldSpec kFields[] = {{"v", true}, {"method", true}, {"params"}, {"cap"}};
            NotifyMsg m;
            auto st = read_frame(text, "struct NotifyMsg", kFields, [&](Reader& r, std::size_t i) -> Status {
                switch (i) {
                    case 0: return put(m.v, read_u8(r));
                    case 1: return put(m.method, r.read_string());
                    case 2: return put_raw_optional(r, m.params);
                    default: return put_defaulted(r, m.cap, [&] { return r.read_string(); });
                }
            });
            return done(st, std::move(m));
        }
        case 4: {
            static constexpr FieldSpec kFields[] = {{"v", true}, {"id", true}};
            CancelMsg m;
            auto st = read_frame(text, "struct CancelMsg", kFields, [&](Reader& r, std::size_t i) -> Status {
                if (i == 0) return put(m.v, read_u8(r));
                return put(m.id, r.read_string());
            });
            return done(st, std::move(m));
        }
        case 5: {
            static constexpr FieldSpec kFields[] = {{"v", true}, {"id", true}, {"topic", true}, {"params"}, {"cap"}};
            ChOpenMsg m;
            auto st = read_frame(text, "struct ChOpenMsg", kFields, [&](Reader& r, std::size_t i) -> Status {
                switch (i) {
                    case 0: return put(m.v, read_u8(r));
                    case 1: return put(m.id, r.read_string());
                    case 2: return put(m.topic, r.read_string());
                    case 3: return put_raw_optional(r, m.params);
                    default: return put_defaulted(r, m.cap, [&] { return r.read_string(); });
                }
            });
            return done(st, std::move(m));
        }
        case 6: {
            static constexpr FieldSpec kFields[] = {{"v", true}, {"id", true}, {"payload", true}};
            ChDataMsg m;
            auto st = read_frame(text, "struct ChDataMsg", kFields, [&](Reader& r, std::size_t i) -> Status {
                switch (i) {
                    case 0: return put(m.v, read_u8(r));
                    case 1: return put(m.id, r.read_string());
                    default: return put(m.payload, read_raw_text(r));
                }
            });
            return done(st, std::move(m));
        }
        case 7: {
            static constexpr FieldSpec kFields[] = {{"v", true}, {"id", true}, {"code"}, {"reason"}};
            ChCloseMsg m;
            auto st = read_frame(text, "struct ChCloseMsg", kFields, [&](Reader& r, std::size_t i) -> Status {
                switch (i) {
                    case 0: return put(m.v, read_u8(r));
                    case 1: return put(m.id, r.read_string());
                    case 2: return put_optional(r, m.code, [&] { return r.read_string(); });
                    default: return put_optional(r, m.reason, [&] { return r.read_string(); });
                }
            });
            return done(st, std::move(m));
        }
        default: {
            static constexpr FieldSpec kFields[] = {{"v", true}, {"scope"}, {"rev", true}};
            StateAckMsg m;
            auto st = read_frame(text, "struct StateAckMsg", kFields, [&](Reader& r, std::size_t i) -> Status {
                switch (i) {
                    case 0: return put(m.v, read_u8(r));
                    case 1: return put_optional(r, m.scope, [&] { return r.read_string(); });
                    default: return put(m.rev, r.read_unsigned());
                }
            });
            return done(st, std::move(m));
        }
    }
}

std::optional<std::size_t> inbound_index(std::string_view kind) {
    for (std::size_t i = 0; i < std::size(kInboundKinds); ++i)
        if (kInboundKinds[i] == kind) return i;
    return std::nullopt;
}

OvAppError refused() { return OvAppError::bridge("invalid bridge protocol envelope"); }

// ---- Writing -----------------------------------------------------------------

std::string quote(std::string_view text) {
    return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool is_json(std::string_view text) {
    return json::parse_document(text, [](Reader& r) { return r.read_raw(); }).has_value();
}

json::Result<nlohmann::ordered_json> parse_ordered(std::string_view text) {
    return json::parse_document(text, [](Reader& r) { return r.read_any_ordered(); });
}

constexpr std::string_view kReservedKeys[] = {"v", "kind", "sessionId", "secret"};

}  // namespace

std::optional<BridgeBinding> BridgeBinding::make(std::string session_id, std::string secret) {
    if (session_id.empty() || secret.empty()) return std::nullopt;
    return BridgeBinding{std::move(session_id), std::move(secret)};
}

bool bridge_binding_matches(const BridgeBinding& session, const BridgeBinding& frame) {
    // Both compares always run, so the time tells nothing of which one failed.
    const bool id_ok = same_in_constant_time(session.session_id, frame.session_id);
    const bool secret_ok = same_in_constant_time(session.secret, frame.secret);
    return id_ok & secret_ok;
}

std::expected<InboundMessage, OvAppError> parse_inbound_message(std::string_view frame) {
    auto probe = kind_probe(frame);
    if (!probe) return std::unexpected(OvAppError::bridge("Invalid JSON: " + reader_text(probe.error())));
    if (!probe->kind) return UnknownMsg{std::nullopt, probe->id, std::string("Missing 'kind'"), probe->v};
    const auto index = inbound_index(*probe->kind);
    if (!index) return UnknownMsg{probe->kind, probe->id, std::nullopt, probe->v};
    auto record = read_record_of(*index, frame);
    if (!record) return UnknownMsg{probe->kind, probe->id, reader_text(record.error()), probe->v};
    return std::move(*record);
}

std::expected<InboundMessage, OvAppError> admit_inbound_frame(const std::optional<BridgeBinding>& binding,
                                                              std::string_view frame) {
    if (!binding) {
        auto probe = version_probe(frame);
        if (!probe || probe->v != std::uint8_t{2}) return std::unexpected(refused());
        auto parsed = parse_inbound_message(frame);
        if (!parsed) return std::unexpected(refused());
        return parsed;
    }
    if (frame.size() > kMaxBoundFrameBytes) return std::unexpected(refused());
    auto probe = v3_probe(frame);
    if (!probe || probe->v != std::uint8_t{3} || !probe->kind) return std::unexpected(refused());
    const auto index = inbound_index(*probe->kind);
    if (!index || !probe->session_id || !probe->secret) return std::unexpected(refused());
    auto sent = BridgeBinding::make(*probe->session_id, *probe->secret);
    if (!sent || !bridge_binding_matches(*binding, *sent)) return std::unexpected(refused());
    auto parsed = parse_inbound_message(frame);
    if (!parsed || parsed->index() != *index) return std::unexpected(refused());
    return parsed;
}

std::string expected_cap(std::string_view name) {
    if (name.starts_with("host.")) return "host";
    if (name.starts_with("state.")) return "state";
    const auto dot = name.find('.');
    if (dot == std::string_view::npos) return "page";
    return std::string(name.substr(0, dot));
}

std::string_view kind_text(OutboundKind kind) {
    static constexpr std::string_view kTexts[] = {"helloAck",       "ready",       "req",    "res",     "event",
                                                  "state.snapshot", "state.patch", "ch.ack", "ch.data", "ch.close"};
    return kTexts[static_cast<std::size_t>(kind)];
}

std::optional<nlohmann::ordered_json> make_v3_envelope(nlohmann::ordered_json payload, std::string_view session_id,
                                                       OutboundKind kind) {
    if (!payload.is_object()) return std::nullopt;
    for (auto key : kReservedKeys)
        if (payload.contains(key)) return std::nullopt;
    payload["v"] = 3;
    payload["kind"] = kind_text(kind);
    payload["sessionId"] = session_id;
    return payload;
}

std::expected<std::string, OvAppError> write_frame(const OutboundFrame& frame,
                                                   const std::optional<std::string>& session_id) {
    const auto invalid = [] { return std::unexpected(OvAppError::bridge("invalid V3 outbound payload")); };
    if (!session_id) {
        std::string out = fmt::format(R"({{"v":2,"kind":"{}")", kind_text(frame.kind));
        for (const auto& [key, value] : frame.members) {
            // A member that is not JSON would make the whole frame unreadable.
            if (!is_json(value)) return invalid();
            out += ',';
            out += quote(key);
            out += ':';
            out += value;
        }
        out += '}';
        return out;
    }
    auto object = nlohmann::ordered_json::object();
    for (const auto& [key, value] : frame.members) {
        if (key == "v" || key == "kind" || key == "sessionId") continue;
        auto parsed = parse_ordered(value);
        if (!parsed) return invalid();
        object[key] = std::move(*parsed);
    }
    auto envelope = make_v3_envelope(std::move(object), *session_id, frame.kind);
    if (!envelope) return invalid();
    return envelope->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

OutboundFrame hello_ack_frame(std::string_view nonce, std::uint8_t protocol, std::string_view session_id) {
    return {OutboundKind::HelloAck,
            {{"nonce", quote(nonce)}, {"protocol", std::to_string(protocol)}, {"sessionId", quote(session_id)}}};
}

OutboundFrame ready_frame(std::string_view session_id,
                          const std::vector<std::pair<std::string, std::string>>& host_methods,
                          const std::vector<std::string>& host_channels) {
    OutboundFrame f{OutboundKind::Ready, {{"sessionId", quote(session_id)}}};
    if (!host_methods.empty()) {
        std::string methods = "{";
        for (const auto& [key, mode] : host_methods) {
            if (methods.size() > 1) methods += ',';
            methods += quote(key) + ":" + quote(mode);
        }
        f.members.emplace_back("hostMethods", methods + "}");
    }
    if (!host_channels.empty()) {
        std::string channels = "[";
        for (const auto& key : host_channels) {
            if (channels.size() > 1) channels += ',';
            channels += quote(key);
        }
        f.members.emplace_back("hostChannels", channels + "]");
    }
    return f;
}

OutboundFrame view_req_frame(std::string_view id, std::string_view method,
                             const std::optional<std::string>& params_json, std::string_view cap) {
    OutboundFrame f{OutboundKind::Req, {{"id", quote(id)}, {"method", quote(method)}}};
    if (params_json) f.members.emplace_back("params", *params_json);
    f.members.emplace_back("cap", quote(cap));
    return f;
}

OutboundFrame res_ok_frame(std::string_view id, const std::optional<std::string>& result_json) {
    OutboundFrame f{OutboundKind::Res, {{"id", quote(id)}, {"ok", "true"}}};
    if (result_json) f.members.emplace_back("result", *result_json);
    return f;
}

namespace {
std::string error_object(const ResError& error, bool allow_biz_code) {
    auto object = nlohmann::ordered_json::object();
    object["code"] = error.code;
    if (allow_biz_code && error.data && error.data->is_object()) {
        const auto biz = error.data->find("bizCode");
        if (biz != error.data->end() &&
            (biz->is_number_unsigned() || (biz->is_number_integer() && biz->get<std::int64_t>() >= 0)))
            object["code"] = *biz;
    }
    if (error.message) object["message"] = *error.message;
    if (error.data) object["data"] = *error.data;
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}
}  // namespace

OutboundFrame res_error_frame(std::string_view id, const ResError& error) {
    return {OutboundKind::Res, {{"id", quote(id)}, {"ok", "false"}, {"error", error_object(error, true)}}};
}

OutboundFrame sequenced_frame(OutboundKind kind, std::string_view id, std::uint64_t seq, std::string payload_json) {
    return {kind, {{"id", quote(id)}, {"seq", std::to_string(seq)}, {"payload", std::move(payload_json)}}};
}

OutboundFrame state_snapshot_frame(std::uint64_t rev, std::string state_json) {
    return {OutboundKind::StateSnapshot, {{"rev", std::to_string(rev)}, {"state", std::move(state_json)}}};
}

OutboundFrame state_patch_frame(std::uint64_t base_rev, std::uint64_t rev, std::string ops_json, bool ack) {
    OutboundFrame f{OutboundKind::StatePatch,
                    {{"baseRev", std::to_string(base_rev)}, {"rev", std::to_string(rev)}, {"ops", std::move(ops_json)}}};
    if (ack) f.members.emplace_back("ack", "true");
    return f;
}

OutboundFrame ch_ack_frame(std::string_view id, const std::optional<ResError>& error) {
    OutboundFrame f{OutboundKind::ChAck, {{"id", quote(id)}, {"ok", error ? "false" : "true"}}};
    if (error) f.members.emplace_back("error", error_object(*error, false));
    return f;
}

OutboundFrame ch_close_frame(std::string_view id, const std::optional<std::string>& code,
                             const std::optional<std::string>& reason) {
    OutboundFrame f{OutboundKind::ChClose, {{"id", quote(id)}}};
    if (code) f.members.emplace_back("code", quote(*code));
    if (reason) f.members.emplace_back("reason", quote(*reason));
    return f;
}

}  // namespace orvane::ovapp::bridge
