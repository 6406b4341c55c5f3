/*
 * Turns frames from a page into typed messages, and outbound frames into text. Reading scans a
 * frame once and keeps the text of each named member; probes and record readers then decode only
 * the members they ask for. admit_inbound_frame puts version and binding checks before the record
 * is parsed, while parse_inbound_message goes straight to it. On the way out, the frame builders
 * collect members whose values are already JSON text, and write_frame joins them as version 2
 * without a session id or version 3 with one. The one piece of process-wide state is the random
 * key used for binding compares.
 */
#include "orvane/ovapp/bridge/wire.h"

#include <algorithm>
#include <array>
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
#include <orvane/base/text.h>

namespace orvane::ovapp::bridge {
namespace {

using json::JsonError;
using json::Reader;
using json::Status;

// ---- Binding compare -------------------------------------------------------

const std::array<unsigned char, 32>& binding_key() {
    // Made once, on first use, and kept for the life of the process, so a tag stored in a
    // BridgeBinding stays comparable with tags computed later.
    static const auto key = [] {
        std::array<unsigned char, 32> k{};
        if (RAND_bytes(k.data(), static_cast<int>(k.size())) != 1) std::abort();  // no key, no safe compare
        return k;
    }();
    return key;
}

// ---- Reading -----------------------------------------------------------------

// Every key a record or probe names. A frame is read once: each member's value
// is kept as its exact text, and the records decode only the members they name.
enum Key : std::uint8_t {
    kV,
    kKind,
    kId,
    kSessionId,
    kSecret,
    kNonce,
    kRole,
    kProtocols,
    kMethod,
    kParams,
    kCap,
    kOk,
    kResult,
    kError,
    kTopic,
    kPayload,
    kCode,
    kReason,
    kScope,
    kRev,
    kKeyCount
};
// The order must be that of Key, since scan_frame files a value under the position of its name. A
// forgotten name at the end still compiles and leaves an empty entry.
constexpr std::string_view kKeyNames[kKeyCount] = {
    "v",      "kind",  "id",     "sessionId", "secret", "nonce", "role",   "protocolsSupported", "method", "params",
    "cap",    "ok",    "result", "error",     "topic",  "payload", "code", "reason",             "scope",  "rev"};

// The values are views into `text`, so the frame's buffer must outlive the scan and everything
// decoded from it lazily.
struct Scanned {
    std::string_view text;
    std::array<std::string_view, kKeyCount> value{};
    std::array<std::uint8_t, kKeyCount> count{};

    bool has(Key k) const { return count[k] != 0; }
};

// The error `message` placed at `at` (a position inside the frame).
JsonError error_at(std::string_view text, const char* at, std::string message) {
    const auto index = static_cast<std::size_t>(at - text.data());
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < index && i < text.size(); ++i)
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    return JsonError{std::move(message), line, index - line_start + 1, true};
}

// One pass over the frame: syntax, depth and the object shape are checked and
// every named member's value text is kept (a repeated key is counted).
json::Result<Scanned> scan_frame(std::string_view text) {
    Scanned out;
    out.text = text;
    Reader r(text);
    auto st = json::read_map(r, [&](std::string key) -> Status {
        auto raw = r.read_raw();
        if (!raw) return std::unexpected(raw.error());
        // A key with no match here is ignored, but its value has already been read, so broken
        // syntax in it still fails the frame.
        for (std::size_t i = 0; i < kKeyCount; ++i)
            if (kKeyNames[i] == key) {
                if (out.count[i]++ == 0) out.value[i] = *raw;
                break;
            }
        return {};
    });
    if (!st) return std::unexpected(st.error());
    // Content left after the closing brace is an error, so two objects in one frame are refused.
    if (auto s = r.end(); !s) return std::unexpected(s.error());
    return out;
}

// Decodes member `k` with `read` (over a reader of the member's text alone);
// errors are placed at the member's value.
template <class F>
auto decode(const Scanned& f, Key k, F&& read) -> decltype(read(std::declval<Reader&>())) {
    auto v = json::parse_document(f.value[k], read);
    // The position inside `v` counts from the start of the member's own text, so only the message
    // is kept and the place is worked out again for the whole frame.
    if (!v) return std::unexpected(error_at(f.text, f.value[k].data(), v.error().message));
    return v;
}

// The record's view of the frame: a named key given twice or a required one
// missing makes it unreadable.
class RecordReader {
public:
    // Keeps a reference, so the scan must outlive the reader. The first error sticks: later steps
    // of a chain do nothing, and the order of the calls decides which of several problems is
    // reported.
    explicit RecordReader(const Scanned& f) : f_(f) {}

    // Reads a required member into `out`.
    template <class T, class F>
    RecordReader& required(Key k, T& out, F&& read) {
        if (!ok() || !check(k)) return *this;
        if (!f_.has(k)) return fail(fmt::format("missing field `{}`", kKeyNames[k]));
        return store(decode(f_, k, std::forward<F>(read)), out);
    }
    // An optional member: absent or null is none (or keeps `out`'s default).
    template <class T, class F>
    RecordReader& optional(Key k, T& out, F&& read) {
        // `"cap":null` is dropped here before decoding. required() has no such test and passes
        // null on to its read function.
        if (!ok() || !check(k) || !f_.has(k) || f_.value[k] == "null") return *this;
        return store(decode(f_, k, std::forward<F>(read)), out);
    }
    // A required raw member: its exact text (already checked by the scan).
    RecordReader& required_raw(Key k, std::string& out) {
        // Here null is a value: `"payload":null` yields the text `null`, while raw() would report
        // none.
        if (!ok() || !check(k)) return *this;
        if (!f_.has(k)) return fail(fmt::format("missing field `{}`", kKeyNames[k]));
        out = std::string(f_.value[k]);
        return *this;
    }
    // A raw member: its exact text; null is none.
    RecordReader& raw(Key k, std::optional<std::string>& out) {
        if (!ok() || !check(k) || !f_.has(k) || f_.value[k] == "null") return *this;
        out = std::string(f_.value[k]);
        return *this;
    }
    bool ok() const { return !error_; }
    // Call it only when ok() is false; otherwise there is no error to refer to.
    const JsonError& error() const { return *error_; }

private:
    bool check(Key k) {
        if (f_.count[k] > 1) fail(fmt::format("duplicate field `{}`", kKeyNames[k]));
        return ok();
    }
    RecordReader& fail(std::string message) {
        // A missing or repeated member is reported without a place, so line and column stay 0;
        // errors from decode carry the position of the value.
        error_ = JsonError{std::move(message), 0, 0, false};
        return *this;
    }
    // On failure `out` keeps what it had, and the error stops the rest of the chain.
    template <class V, class T>
    RecordReader& store(V&& v, T& out) {
        if (!v)
            error_ = v.error();
        else
            out = std::move(*v);
        return *this;
    }
    const Scanned& f_;
    std::optional<JsonError> error_;
};

// Bridges the typed results of the reader and the Status a map callback has to return; `out` is
// untouched on failure.
template <class T, class U>
Status put(T& out, json::Result<U>&& v) {
    if (!v) return std::unexpected(v.error());
    out = std::move(*v);
    return {};
}

// The limit is tested before the cast, so 256 is an error and doesn't turn into 0.
json::Result<std::uint8_t> read_u8(Reader& r) {
    auto v = r.read_unsigned(255, "u8");
    if (!v) return std::unexpected(v.error());
    return static_cast<std::uint8_t>(*v);
}
json::Result<std::string> read_string(Reader& r) { return r.read_string(); }
json::Result<bool> read_bool(Reader& r) { return r.read_bool(); }
json::Result<std::uint64_t> read_u64(Reader& r) { return r.read_unsigned(); }
json::Result<nlohmann::json> read_any(Reader& r) { return r.read_any(); }

// One bad element fails the whole list; the elements read before it are not returned.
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

// Reads the error object of a response straight from its text, in one pass. `code` must be there,
// `message` and `data` may be missing, and none of the three may appear twice.
json::Result<ResErrorIn> read_res_error(Reader& r) {
    static constexpr std::string_view kFields[] = {"code", "message", "data"};
    ResErrorIn e;
    std::array<bool, 3> seen{};
    auto st = json::read_map(r, [&](std::string key) -> Status {
        std::size_t i = 0;
        while (i < 3 && kFields[i] != key) ++i;
        // The value of an unknown key still has to be consumed, or the reader would not stand at
        // the next key.
        if (i == 3) return r.skip_value();
        if (seen[i]) return std::unexpected(r.error(fmt::format("duplicate field `{}`", kFields[i])));
        seen[i] = true;
        // `code` is read before the null test, so `{"code":null}` is accepted with null as the
        // code. For the other two null means none, though the key still counts as seen.
        if (i == 0) return put(e.code, r.read_any());
        auto null = r.try_null();
        if (!null) return std::unexpected(null.error());
        if (*null) return {};
        return i == 1 ? put(e.message, r.read_string()) : put(e.data, r.read_any());
    });
    if (!st) return std::unexpected(st.error());
    if (!seen[0]) return std::unexpected(r.error("missing field `code`"));
    return e;
}

// Reads the record of kind `index` (position in kInboundKinds) from the scanned frame.
json::Result<InboundMessage> read_record_of(std::size_t index, const Scanned& f) {
    RecordReader r(f);
    // Errors of the whole chain surface here, and a partly filled record is thrown away.
    auto done = [&](auto&& record) -> json::Result<InboundMessage> {
        if (!r.ok()) return std::unexpected(r.error());
        return InboundMessage(std::move(record));
    };
    // The case numbers are positions in kInboundKinds. Reordering that list means reordering these
    // cases, and the alternatives of InboundMessage too, because admit_inbound_frame compares its
    // index with the same number.
    switch (index) {
        case 0: {
            HelloMsg m;
            r.required(kV, m.v, read_u8)
                .required(kNonce, m.nonce, read_string)
                .required(kRole, m.role, read_string)
                .optional(kProtocols, m.protocols_supported, read_u32_list);
            return done(std::move(m));
        }
        case 1: {
            ReqMsg m;
            r.required(kV, m.v, read_u8)
                .required(kId, m.id, read_string)
                .required(kMethod, m.method, read_string)
                .raw(kParams, m.params)
                .optional(kCap, m.cap, read_string);
            return done(std::move(m));
        }
        case 2: {
            // Only `v` and `id` are demanded, so a response with none of the other three still
            // reads. `"result":null` can't be told from a missing result, because optional()
            // treats both as none.
            ResMsg m;
            r.required(kV, m.v, read_u8)
                .required(kId, m.id, read_string)
                .optional(kOk, m.ok, read_bool)
                .optional(kResult, m.result, read_any)
                .optional(kError, m.error, read_res_error);
            return done(std::move(m));
        }
        case 3: {
            NotifyMsg m;
            r.required(kV, m.v, read_u8)
                .required(kMethod, m.method, read_string)
                .raw(kParams, m.params)
                .optional(kCap, m.cap, read_string);
            return done(std::move(m));
        }
        case 4: {
            CancelMsg m;
            r.required(kV, m.v, read_u8).required(kId, m.id, read_string);
            return done(std::move(m));
        }
        case 5: {
            ChOpenMsg m;
            r.required(kV, m.v, read_u8)
                .required(kId, m.id, read_string)
                .required(kTopic, m.topic, read_string)
                .raw(kParams, m.params)
                .optional(kCap, m.cap, read_string);
            return done(std::move(m));
        }
        case 6: {
            ChDataMsg m;
            r.required(kV, m.v, read_u8).required(kId, m.id, read_string).required_raw(kPayload, m.payload);
            return done(std::move(m));
        }
        case 7: {
            ChCloseMsg m;
            r.required(kV, m.v, read_u8)
                .required(kId, m.id, read_string)
                .optional(kCode, m.code, read_string)
                .optional(kReason, m.reason, read_string);
            return done(std::move(m));
        }
        // Takes the position after ChCloseMsg and any higher one, so a further kind needs a case
        // of its own above this.
        default: {
            StateAckMsg m;
            r.required(kV, m.v, read_u8).optional(kScope, m.scope, read_string).required(kRev, m.rev, read_u64);
            return done(std::move(m));
        }
    }
}

// The match is exact, including case; the position found is the number read_record_of switches on.
std::optional<std::size_t> inbound_index(std::string_view kind) {
    for (std::size_t i = 0; i < std::size(kInboundKinds); ++i)
        if (kInboundKinds[i] == kind) return i;
    return std::nullopt;
}

// The probe members: each optional (null is none), a repeated one unreadable.
struct Probe {
    std::optional<std::uint8_t> v;
    std::optional<std::string> kind;
    std::optional<std::string> id;
    std::optional<std::string> session_id;
    std::optional<std::string> secret;
};

// Only the members listed in `keys` are decoded. A `secret` of the wrong type, for example, goes
// unnoticed by a probe that doesn't ask for it.
json::Result<Probe> probe(const Scanned& f, std::initializer_list<Key> keys) {
    Probe p;
    RecordReader r(f);
    for (Key k : keys) {
        switch (k) {
            case kV: r.optional(k, p.v, read_u8); break;
            case kKind: r.optional(k, p.kind, read_string); break;
            case kId: r.optional(k, p.id, read_string); break;
            case kSessionId: r.optional(k, p.session_id, read_string); break;
            case kSecret: r.optional(k, p.secret, read_string); break;
            default: break;
        }
    }
    if (!r.ok()) return std::unexpected(r.error());
    return p;
}

OvAppError invalid_json(const JsonError& e) { return OvAppError::bridge("Invalid JSON: " + e.to_string()); }

// Parsing of a scanned frame (the kind probe, then the record).
std::expected<InboundMessage, OvAppError> parse_scanned(const Scanned& f) {
    // Only an unreadable `v`, `kind` or `id` is an error. A missing or unknown kind gives an
    // UnknownMsg with whatever id and version the probe found, and so does a record that fails to
    // read.
    auto p = probe(f, {kV, kKind, kId});
    if (!p) return std::unexpected(invalid_json(p.error()));
    if (!p->kind) return UnknownMsg{std::nullopt, p->id, std::string("Missing 'kind'"), p->v};
    const auto index = inbound_index(*p->kind);
    if (!index) return UnknownMsg{p->kind, p->id, std::nullopt, p->v};
    // For instance, a request with id "7" but no `method` passes the probe, fails here, and comes
    // back as UnknownMsg with id "7" and the missing field as its reason.
    auto record = read_record_of(*index, f);
    if (!record) return UnknownMsg{p->kind, p->id, record.error().to_string(), p->v};
    return std::move(*record);
}

// admit_inbound_frame returns this one text for each of its refusals, so the answer doesn't tell
// which check failed.
OvAppError refused() { return OvAppError::bridge("invalid bridge protocol envelope"); }

// ---- Writing -----------------------------------------------------------------


bool is_json(std::string_view text) {
    // Walks the whole text as one document without building a value from it.
    return json::parse_document(text, [](Reader& r) { return r.read_raw(); }).has_value();
}

// Appends valid JSON text without the white space between its tokens; every
// token stays byte for byte.
void append_compact(std::string& out, std::string_view json_text) {
    // The text must have passed is_json. For example, `{ "a b" : 1 }` is appended as `{"a b":1}`:
    // the space inside the string stays.
    const std::size_t size = json_text.size();
    for (std::size_t i = 0; i < size;) {
        const char c = json_text[i];
        if (c != '"') {
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') out += c;
            ++i;
            continue;
        }
        // A string goes in whole: its plain runs at once, an escape with the
        // byte after it.
        std::size_t end = i + 1;
        for (;;) {
            end = base::json_plain_run_end(json_text, end);
            if (end >= size) break;
            const char stop = json_text[end];
            // Stepping over a backslash together with the next byte keeps an escaped quote from
            // ending the string: in `"a\"b"` the scan passes the middle quote and ends after the
            // last one. Any other byte that stopped the run is passed singly and the scan goes on.
            end += stop == '\\' ? 2 : 1;
            if (stop == '"') break;
        }
        // A backslash as the last byte would carry `end` one past the text; the clamp keeps both
        // the length and the next start in range.
        end = std::min(end, size);
        out.append(json_text.substr(i, end - i));
        i = end;
    }
}

constexpr std::string_view kReservedKeys[] = {"v", "kind", "sessionId", "secret"};

}  // namespace

namespace {
// HMAC-SHA-256 gives 32 bytes for input of any length, so values of different lengths can be
// compared over the same number of bytes.
BridgeBinding::Tag tag_of(std::string_view value) {
    BridgeBinding::Tag tag{};
    unsigned int len = 0;
    const auto& key = binding_key();
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(value.data()),
         value.size(), tag.data(), &len);
    return tag;
}
}  // namespace

// The tags are computed from the members, because the parameters have been moved from by then.
// Members are initialised in the order the class declares them, so both strings must be declared
// ahead of the tags.
BridgeBinding::BridgeBinding(std::string session_id, std::string secret)
    : session_id_(std::move(session_id)),
      secret_(std::move(secret)),
      session_id_tag_(tag_of(session_id_)),
      secret_tag_(tag_of(secret_)) {}

// The test for empty values is here and not in the constructor, so a binding made this way has
// both parts filled.
std::optional<BridgeBinding> BridgeBinding::make(std::string session_id, std::string secret) {
    if (session_id.empty() || secret.empty()) return std::nullopt;
    return BridgeBinding(std::move(session_id), std::move(secret));
}

bool BridgeBinding::matches(std::string_view session_id, std::string_view secret) const {
    // Both compares always run, so the time tells nothing of which one failed.
    const Tag id = tag_of(session_id);
    const Tag sec = tag_of(secret);
    const bool id_ok = CRYPTO_memcmp(id.data(), session_id_tag_.data(), id.size()) == 0;
    const bool secret_ok = CRYPTO_memcmp(sec.data(), secret_tag_.data(), sec.size()) == 0;
    // `&` joins the two results without a branch on the first, and CRYPTO_memcmp reads all its
    // bytes wherever the first difference lies.
    return id_ok & secret_ok;
}

bool bridge_binding_matches(const BridgeBinding& session, const BridgeBinding& frame) {
    return session.matches(frame.session_id(), frame.secret());
}

// Demands no particular version, session id or size, and its errors describe what was wrong with
// the text.
std::expected<InboundMessage, OvAppError> parse_inbound_message(std::string_view frame) {
    auto scanned = scan_frame(frame);
    if (!scanned) return std::unexpected(invalid_json(scanned.error()));
    return parse_scanned(*scanned);
}

// Without a binding the frame must be version 2; with one it must be version 3 and carry the
// matching session id and secret. Setting a binding therefore shuts out version 2 frames.
std::expected<InboundMessage, OvAppError> admit_inbound_frame(const std::optional<BridgeBinding>& binding,
                                                              std::string_view frame) {
    // Tested before the scan, so an oversized frame costs no parsing. A frame of exactly
    // kMaxBoundFrameBytes still passes, and an unbound one has no limit here.
    if (binding && frame.size() > kMaxBoundFrameBytes) return std::unexpected(refused());
    // Read once; the version probe, the binding check and the record use the members read.
    auto scanned = scan_frame(frame);
    if (!scanned) return std::unexpected(refused());
    if (!binding) {
        auto p = probe(*scanned, {kV});
        // A missing or null `v` leaves the optional empty, which compares unequal to 2 and is
        // refused as well.
        if (!p || p->v != std::uint8_t{2}) return std::unexpected(refused());
        // An unknown kind or unreadable record is admitted on this path as UnknownMsg; the bound
        // path below refuses both.
        auto parsed = parse_scanned(*scanned);
        if (!parsed) return std::unexpected(refused());
        return parsed;
    }
    auto p = probe(*scanned, {kV, kKind, kSessionId, kSecret});
    if (!p || p->v != std::uint8_t{3} || !p->kind) return std::unexpected(refused());
    const auto index = inbound_index(*p->kind);
    if (!index || !p->session_id || !p->secret || p->session_id->empty() || p->secret->empty())
        return std::unexpected(refused());
    // The frame has to prove it belongs to the session before its record is decoded.
    if (!binding->matches(*p->session_id, *p->secret)) return std::unexpected(refused());
    auto parsed = parse_scanned(*scanned);
    // A record that fails to read comes back as UnknownMsg, whose index differs from the one
    // expected for its kind, and is refused through that comparison.
    if (!parsed || parsed->index() != *index) return std::unexpected(refused());
    return parsed;
}

// The cap is the part before the first dot: `file.read` gives `file`, and `host.a.b` gives `host`.
// A name with no dot gives `page`, and that includes plain `host`.
std::string expected_cap(std::string_view name) {
    if (name.starts_with("host.")) return "host";
    if (name.starts_with("state.")) return "state";
    const auto dot = name.find('.');
    if (dot == std::string_view::npos) return "page";
    return std::string(name.substr(0, dot));
}

// The texts follow the order of OutboundKind and are picked without a range check, so a new
// enumerator needs its text at the same position.
std::string_view kind_text(OutboundKind kind) {
    static constexpr std::string_view kTexts[] = {"helloAck",       "ready",       "req",    "res",     "event",
                                                  "state.snapshot", "state.patch", "ch.ack", "ch.data", "ch.close"};
    return kTexts[static_cast<std::size_t>(kind)];
}

// Gives none when the payload is not an object or already has a reserved key, since the
// assignments below would overwrite three of them. `secret` is refused too, though it is not
// written here.
std::optional<nlohmann::ordered_json> make_v3_envelope(nlohmann::ordered_json payload, std::string_view session_id,
                                                       OutboundKind kind) {
    if (!payload.is_object()) return std::nullopt;
    for (auto key : kReservedKeys)
        if (payload.contains(key)) return std::nullopt;
    // ordered_json keeps insertion order, so these three follow the payload's own members.
    payload["v"] = 3;
    payload["kind"] = kind_text(kind);
    payload["sessionId"] = session_id;
    return payload;
}

namespace {
// Responses, view calls and channel closes reach a version-3 envelope as a
// version-2 record whose "v", "kind" and "sessionId" were removed in that
// order, each removal moving the last member into the removed member's place.
std::expected<std::string, OvAppError> write_frame_in_order(const OutboundFrame& frame,
                                                            const std::optional<std::string>& session_id);

bool reordered_in_v3(OutboundKind kind) {
    return kind == OutboundKind::Res || kind == OutboundKind::Req || kind == OutboundKind::ChClose;
}

// Traced for a successful response: [v, kind, id, ok, result] becomes [result, kind, id, ok] once
// `v` is gone, then [result, ok, id] once `kind` is gone. There is no `sessionId` to remove, so
// that is the final order.
std::vector<std::pair<std::string, std::string>> swap_removed_members(const OutboundFrame& frame) {
    // The two empty values are mere place holders. They would not pass as JSON, but the loop
    // removes both before anything is written.
    std::vector<std::pair<std::string, std::string>> members{{"v", ""}, {"kind", ""}};
    members.insert(members.end(), frame.members.begin(), frame.members.end());
    for (std::string_view key : {"v", "kind", "sessionId"}) {
        auto found = std::find_if(members.begin(), members.end(), [&](const auto& m) { return m.first == key; });
        if (found == members.end()) continue;
        // When the member to remove is itself the last, it is only popped. This happens for a
        // close frame with just an id: [v, kind, id] becomes [id, kind], and `kind` then stands at
        // the end.
        if (&*found != &members.back()) *found = std::move(members.back());
        members.pop_back();
    }
    return members;
}
}  // namespace

// A response with id "7" and result `{ "a": 1 }` is written as
// {"v":2,"kind":"res","id":"7","ok":true,"result":{ "a": 1 }} without a session, and as
// {"result":{"a":1},"ok":true,"id":"7","v":3,"kind":"res","sessionId":"s"} for session "s".
std::expected<std::string, OvAppError> write_frame(const OutboundFrame& frame,
                                                   const std::optional<std::string>& session_id) {
    if (session_id && reordered_in_v3(frame.kind)) {
        const OutboundFrame reordered{frame.kind, swap_removed_members(frame)};
        return write_frame_in_order(reordered, session_id);
    }
    return write_frame_in_order(frame, session_id);
}

namespace {
std::expected<std::string, OvAppError> write_frame_in_order(const OutboundFrame& frame,
                                                            const std::optional<std::string>& session_id) {
    const auto invalid = [] { return std::unexpected(OvAppError::bridge("invalid V3 outbound payload")); };
    std::string out;
    // Version 2 opens with its version and kind; version 3 starts as a bare brace and gets both
    // after the members.
    if (!session_id) out = fmt::format(R"({{"v":2,"kind":"{}")", kind_text(frame.kind));
    else out = "{";
    for (const auto& [key, value] : frame.members) {
        // The envelope writes these itself in version 3.
        if (session_id && (key == "v" || key == "kind" || key == "sessionId")) continue;
        // A `secret` member fails a version 3 frame outright, instead of being left out like the
        // keys the envelope writes itself.
        if (session_id && key == "secret") return invalid();
        // A member that is not JSON would make the whole frame unreadable.
        if (!is_json(value)) return invalid();
        // One character means only the opening brace so far, so the first member of a version 3
        // frame gets no comma. A version 2 frame already has its header and needs the comma from
        // the start.
        if (out.size() > 1) out += ',';
        out += json_quote(key);
        out += ':';
        // Version 2 copies stored texts with their own spacing; version 3 is
        // compact. Either way the tokens are written as given, never re-encoded.
        if (session_id)
            append_compact(out, value);
        else
            out += value;
    }
    if (session_id) {
        // Leaves the comma out when no member was written, so a frame without members is still
        // valid JSON.
        if (out.size() > 1) out += ',';
        out += fmt::format(R"("v":3,"kind":"{}","sessionId":)", kind_text(frame.kind));
        out += json_quote(*session_id);
    }
    out += '}';
    return out;
}
}  // namespace

std::string json_quote(std::string_view text) {
    // Printable ASCII needs no escape and no UTF-8 check: most answers are such text.
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte < 0x80 && c != '"' && c != '\\';
    });
    if (!plain) return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    out += text;
    out += '"';
    return out;
}

// `sessionId` matters as a member only in version 2. In version 3 write_frame_in_order skips it
// and writes the id it was given, and the same goes for ready_frame.
OutboundFrame hello_ack_frame(std::string_view nonce, std::uint8_t protocol, std::string_view session_id) {
    return {OutboundKind::HelloAck,
            {{"nonce", json_quote(nonce)}, {"protocol", std::to_string(protocol)}, {"sessionId", json_quote(session_id)}}};
}

OutboundFrame ready_frame(std::string_view session_id,
                          const std::vector<std::pair<std::string, std::string>>& host_methods,
                          const std::vector<std::string>& host_channels) {
    OutboundFrame f{OutboundKind::Ready, {{"sessionId", json_quote(session_id)}}};
    // With no methods the member is left out altogether, not sent as an empty object; the channels
    // below follow the same rule.
    if (!host_methods.empty()) {
        std::string methods = "{";
        for (const auto& [key, mode] : host_methods) {
            // The comma test works as in write_frame_in_order: a length of 1 is the opening brace
            // alone, so pairs (a, x) and (b, y) become {"a":"x","b":"y"}.
            if (methods.size() > 1) methods += ',';
            methods += json_quote(key) + ":" + json_quote(mode);
        }
        f.members.emplace_back("hostMethods", methods + "}");
    }
    if (!host_channels.empty()) {
        std::string channels = "[";
        for (const auto& key : host_channels) {
            if (channels.size() > 1) channels += ',';
            channels += json_quote(key);
        }
        f.members.emplace_back("hostChannels", channels + "]");
    }
    return f;
}

// `params_json` is taken as JSON text and not quoted. Text that isn't JSON goes unnoticed here and
// makes write_frame fail.
OutboundFrame view_req_frame(std::string_view id, std::string_view method,
                             const std::optional<std::string>& params_json, std::string_view cap) {
    OutboundFrame f{OutboundKind::Req, {{"id", json_quote(id)}, {"method", json_quote(method)}}};
    if (params_json) f.members.emplace_back("params", *params_json);
    f.members.emplace_back("cap", json_quote(cap));
    return f;
}

// With no result the `result` member is left out, which differs from passing the text `null`.
OutboundFrame res_ok_frame(std::string_view id, std::optional<std::string> result_json) {
    OutboundFrame f{OutboundKind::Res, {{"id", json_quote(id)}, {"ok", "true"}}};
    if (result_json) f.members.emplace_back("result", std::move(*result_json));
    return f;
}

namespace {
// With `allow_biz_code`, a non-negative integer `bizCode` in the data object replaces the code:
// code "X" with data {"bizCode":1001} gives "code":1001, and the data is still sent in full. A
// `bizCode` of -1 or "1001" leaves "X" in place.
std::string error_object(const ResError& error, bool allow_biz_code) {
    auto object = nlohmann::ordered_json::object();
    object["code"] = error.code;
    if (allow_biz_code && error.data && error.data->is_object()) {
        const auto biz = error.data->find("bizCode");
        // The unsigned test comes first so that a value above the int64 range is never converted
        // and taken for a negative one. The second test admits non-negative numbers stored with
        // the signed type.
        if (biz != error.data->end() &&
            (biz->is_number_unsigned() || (biz->is_number_integer() && biz->get<std::int64_t>() >= 0)))
            object["code"] = *biz;
    }
    if (error.message) object["message"] = *error.message;
    if (error.data) object["data"] = *error.data;
    // Invalid UTF-8 in the message or data is replaced, so building an error answer doesn't throw
    // over bad text.
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}
}  // namespace

OutboundFrame res_error_frame(std::string_view id, const ResError& error) {
    return {OutboundKind::Res, {{"id", json_quote(id)}, {"ok", "false"}, {"error", error_object(error, true)}}};
}

// `payload_json` is inserted as it is and must already be JSON, while the id is quoted and the
// sequence number is written as a plain number.
OutboundFrame sequenced_frame(OutboundKind kind, std::string_view id, std::uint64_t seq, std::string payload_json) {
    return {kind, {{"id", json_quote(id)}, {"seq", std::to_string(seq)}, {"payload", std::move(payload_json)}}};
}

OutboundFrame state_snapshot_frame(std::uint64_t rev, std::string state_json) {
    return {OutboundKind::StateSnapshot, {{"rev", std::to_string(rev)}, {"state", std::move(state_json)}}};
}

// `ack` appears only when it is wanted; there is no `"ack":false`, so a reader has to take its
// absence as no.
OutboundFrame state_patch_frame(std::uint64_t base_rev, std::uint64_t rev, std::string ops_json, bool ack) {
    OutboundFrame f{OutboundKind::StatePatch,
                    {{"baseRev", std::to_string(base_rev)}, {"rev", std::to_string(rev)}, {"ops", std::move(ops_json)}}};
    if (ack) f.members.emplace_back("ack", "true");
    return f;
}

// Passing false keeps the error's own code even when its data holds a `bizCode`, unlike
// res_error_frame.
OutboundFrame ch_ack_frame(std::string_view id, const std::optional<ResError>& error) {
    OutboundFrame f{OutboundKind::ChAck, {{"id", json_quote(id)}, {"ok", error ? "false" : "true"}}};
    if (error) f.members.emplace_back("error", error_object(*error, false));
    return f;
}

// In version 3 the order changes on writing: with both code and reason, the members come out as
// reason, code, id.
OutboundFrame ch_close_frame(std::string_view id, const std::optional<std::string>& code,
                             const std::optional<std::string>& reason) {
    OutboundFrame f{OutboundKind::ChClose, {{"id", json_quote(id)}}};
    if (code) f.members.emplace_back("code", json_quote(*code));
    if (reason) f.members.emplace_back("reason", json_quote(*reason));
    return f;
}

}  // namespace orvane::ovapp::bridge
