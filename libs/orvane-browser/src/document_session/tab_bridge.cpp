/*
 * Decides whether a message posted by a web page may reach the tab's bridge. TabBridge::handle
 * runs admit and counts a refusal; admit probes the envelope, then takes either the console path,
 * which ends in a log call, or the protocol path, which ends in host.dispatch. Both paths hold the
 * message against the slot that table_ gives for its native view: state, frame, generation and
 * binding. A hello on a Pending slot opens and binds the bridge session, while other kinds need a
 * slot that is already Bound. The native view, the console budget and the counters have a lock
 * each.
 */
#include "orvane/browser/tab_bridge.h"

#include <limits>
#include <set>

#include <fmt/format.h>

#include "orvane/base/json_reader.h"
#include "orvane/log/tagged_log.h"

namespace orvane::browser {
namespace {

// The envelope's members, read in place from the message text.
class EnvelopeReader {
public:
    explicit EnvelopeReader(std::string_view text) : reader_(text) {}

    // A scalar at the top level leaves ok false. The end() test refuses text left after the
    // envelope, so a valid object followed by more characters gives no probe at all.
    std::optional<BorrowedEnvelopeProbe> read() {
        BorrowedEnvelopeProbe probe;
        bool ok = false;
        const auto token = reader_.peek();
        if (token == json::Token::Object) ok = read_object(probe);
        else if (token == json::Token::Array) ok = read_array(probe);
        if (!ok || !reader_.end()) return std::nullopt;
        return probe;
    }

private:
    enum class Field : std::uint8_t { V, Kind, SessionId, Secret, Console, Level, Message, Other };

    static Field field_of(std::string_view key) {
        if (key == "v") return Field::V;
        if (key == "kind") return Field::Kind;
        if (key == "sessionId") return Field::SessionId;
        if (key == "secret") return Field::Secret;
        if (key == "__orvane_console__") return Field::Console;
        if (key == "level") return Field::Level;
        if (key == "message") return Field::Message;
        return Field::Other;
    }

    // False aborts the whole envelope; true means the value was consumed, even if nothing was
    // stored. Unknown members are skipped whatever their type.
    bool read_field(Field field, BorrowedEnvelopeProbe& probe) {
        if (field == Field::Other) return reader_.skip_value().has_value();
        auto null = reader_.try_null();
        if (!null) return false;
        if (*null) return true;  // null counts as absent
        switch (field) {
            case Field::V: {
                // The bound of 255 keeps the narrowing cast lossless: 259 would otherwise wrap to
                // 3 and pass for the supported version.
                auto v = reader_.read_unsigned(255, "u8");
                if (!v) return false;
                probe.v = static_cast<std::uint8_t>(*v);
                return true;
            }
            case Field::Console: {
                auto flag = reader_.read_bool();
                if (!flag) return false;
                probe.console = *flag;
                return true;
            }
            case Field::Message: {
                auto text = reader_.read_string();
                if (!text) return false;
                probe.message = std::move(*text);
                return true;
            }
            default: {
                // Credentials and names stand as written: no escapes.
                if (reader_.peek() != json::Token::String) return false;
                auto raw = reader_.read_raw();
                if (!raw || raw->find('\\') != std::string_view::npos) return false;
                // Kind, SessionId, Secret and Level are the fields that get this far, and Level is
                // picked by elimination. A new Field without a case of its own would be stored as
                // the level.
                auto& target = field == Field::Kind        ? probe.kind
                               : field == Field::SessionId ? probe.session_id
                               : field == Field::Secret    ? probe.secret
                                                           : probe.level;
                // The raw token still has its quotes: "hello" is 7 characters long, so substr(1,
                // 5) leaves hello.
                target = raw->substr(1, raw->size() - 2);
                return true;
            }
        }
    }

    bool read_object(BorrowedEnvelopeProbe& probe) {
        if (!reader_.begin_object("an envelope")) return false;
        // Keys already met, unknown ones included. A repeated key fails the envelope, so two
        // values for "kind" can't compete for which one counts.
        std::set<std::string> seen;
        for (;;) {
            auto key = reader_.next_key();
            if (!key) return false;
            if (!*key) return true;
            if (!seen.insert(**key).second || !reader_.colon()) return false;
            if (!read_field(field_of(**key), probe)) return false;
        }
    }

    // Positional form of the envelope: exactly seven values in the order below, with null holding
    // the place of an absent one. Six or eight elements are refused.
    bool read_array(BorrowedEnvelopeProbe& probe) {
        if (!reader_.begin_array("an envelope")) return false;
        constexpr Field order[] = {Field::V,       Field::Kind,  Field::SessionId, Field::Secret,
                                   Field::Console, Field::Level, Field::Message};
        for (const auto field : order) {
            auto more = reader_.next_element();
            if (!more || !*more || !read_field(field, probe)) return false;
        }
        auto more = reader_.next_element();
        return more && !*more;
    }

    json::Reader reader_;
};

constexpr std::string_view kProtocolKinds[] = {"hello",   "req",     "res",      "notify",   "cancel",
                                                "ch.open", "ch.data", "ch.close", "state.ack"};

bool is_protocol_kind(std::string_view kind) {
    return std::find(std::begin(kProtocolKinds), std::end(kProtocolKinds), kind) != std::end(kProtocolKinds);
}

// Admits 1 to 512 bytes; an absent value fails like an empty one.
bool credential_ok(const std::optional<std::string_view>& value) {
    return value && !value->empty() && value->size() <= 512;
}

using R = BrowserInboundRejection;

// The frame check: the message must come from the top-level frame of the
// slot's document over a transport that proves its frame.
std::optional<R> check_frame(const InboundWebMessage& message, std::optional<std::uint64_t> expected_view,
                             std::uint64_t document_generation) {
    // With no expected view set, this comparison is skipped and the remaining checks decide.
    if (expected_view && message.native_view_id != *expected_view) return R::WrongNativeView;
    switch (message.transport_kind) {
        case 0:
        case 1:
        case 3:
        case 4:
            // Generation is compared for frame kind 0 alone, so a child frame of an outdated
            // document is reported as ChildFrame, not StaleGeneration.
            if (message.frame_kind == 0)
                return message.document_generation == document_generation ? std::nullopt
                                                                          : std::optional(R::StaleGeneration);
            return message.frame_kind == 1 ? R::ChildFrame : R::UnprovenFrame;
        case 2: return R::Android2122UnprovenTransport;
        default: return R::UnsupportedTransport;
    }
}

// Dereferences both credentials, so credential_ok must have passed for each of them first, as
// admit ensures.
bool binding_ok(const DocumentSlot& slot, const BorrowedEnvelopeProbe& probe) {
    return slot.binding && slot.binding->matches(*probe.session_id, *probe.secret);
}

}  // namespace

std::string_view to_string(BrowserInboundRejection reason) {
    switch (reason) {
        case R::Oversized: return "oversized";
        case R::MalformedEnvelope: return "malformed_envelope";
        case R::UnsupportedVersion: return "unsupported_version";
        case R::UnsupportedKind: return "unsupported_kind";
        case R::WrongBinding: return "wrong_binding";
        case R::WrongNativeView: return "wrong_native_view";
        case R::StaleGeneration: return "stale_generation";
        case R::ChildFrame: return "child_frame";
        case R::UnprovenFrame: return "unproven_frame";
        case R::UnsupportedTransport: return "unsupported_transport";
        case R::Android2122UnprovenTransport: return "android_21_22_unproven_transport";
        case R::SessionNotReady: return "session_not_ready";
        case R::ConsoleRateLimited: return "console_rate_limited";
        case R::DispatchFailed: return "dispatch_failed";
    }
    return "dispatch_failed";
}

std::optional<BorrowedEnvelopeProbe> read_envelope_probe(std::string_view text) {
    return EnvelopeReader(text).read();
}

std::uint64_t RejectionCounters::record(BrowserInboundRejection reason) {
    std::uint64_t count = 0;
    {
        // The count is copied out under the lock so that formatting and logging happen after it is
        // released.
        std::lock_guard lock(mutex_);
        auto& slot = counts_[static_cast<std::size_t>(reason)];
        // Stops at the maximum instead of wrapping to zero. That maximum is not a power of two, so
        // a full counter also stops logging; before that, counts 1, 2, 4 and 8 log and 6 does not.
        if (slot != std::numeric_limits<std::uint64_t>::max()) ++slot;
        count = slot;
    }
    // Logged at powers of two, so a flooding page costs log lines that grow
    // with the logarithm of its messages.
    if ((count & (count - 1)) == 0)
        log::emit_tagged(log::LogTag::Native, log::Level::Warn,
                         fmt::format("[BrowserInbound] rejected reason={} count={}", to_string(reason), count));
    return count;
}

std::uint64_t RejectionCounters::count(BrowserInboundRejection reason) const {
    std::lock_guard lock(mutex_);
    return counts_[static_cast<std::size_t>(reason)];
}

// Absent and unknown levels get 2, which log_tab_console writes as Info.
std::uint8_t console_level_code(std::optional<std::string_view> level) {
    if (level == "error") return 4;
    if (level == "warn") return 3;
    if (level == "debug") return 1;
    if (level == "verbose") return 0;
    return 2;
}

// An empty result means "not refused", which is wider than "dispatched": admit also returns it
// when the bridge is closed or the document's work can no longer be claimed.
std::optional<BrowserInboundRejection> TabBridge::handle(TabBridgeHost& host, const InboundWebMessage& message) {
    auto refused = admit(host, message);
    if (refused) (void)counters_.record(*refused);
    return refused;
}

void TabBridge::set_native_view(std::optional<std::uint64_t> view) {
    std::lock_guard lock(view_mutex_);
    native_view_ = view;
}

std::optional<BrowserInboundRejection> TabBridge::admit(TabBridgeHost& host, const InboundWebMessage& message) {
    // Size is tested before parsing, so an oversized text costs no more than this comparison.
    if (message.text.size() > kMaxInboundMessageBytes) return R::Oversized;
    const auto probe = read_envelope_probe(message.text);
    if (!probe) return R::MalformedEnvelope;
    // Version comes before credentials: a message of another version is reported as such even when
    // it lacks a session id or secret.
    if (probe->v != 3) return R::UnsupportedVersion;
    if (!credential_ok(probe->session_id) || !credential_ok(probe->secret)) return R::MalformedEnvelope;
    std::optional<std::uint64_t> expected_view;
    {
        // Copied so that the host calls below run without the lock.
        std::lock_guard lock(view_mutex_);
        expected_view = native_view_;
    }

    if (probe->console) {
        if (probe->kind != "console") return R::UnsupportedKind;
        if (!probe->message) return R::MalformedEnvelope;
        const auto slot = table_->slot(message.native_view_id);
        if (!slot || slot->state != DocumentSlot::State::Bound) return R::SessionNotReady;
        if (auto bad = check_frame(message, expected_view, slot->document_generation)) return bad;
        if (!binding_ok(*slot, *probe)) return R::WrongBinding;
        {
            // Fixed window of one second: the first line after it has passed restarts the count at
            // 1, and lines beyond kConsoleLinesPerSecond are refused until then. Refused lines do
            // not prolong the window, and messages that failed the checks above use none of the
            // budget.
            std::lock_guard lock(console_mutex_);
            const auto now = host.now();
            if (now - console_start_ < std::chrono::seconds(1)) {
                if (console_count_ >= kConsoleLinesPerSecond) return R::ConsoleRateLimited;
                ++console_count_;
            } else {
                console_start_ = now;
                console_count_ = 1;
            }
        }
        host.console(console_level_code(probe->level), *probe->message);
        return std::nullopt;
    }

    if (!probe->kind || !is_protocol_kind(*probe->kind)) return R::UnsupportedKind;
    // Must precede the other protocol calls on the host: TabPageBridge sets the endpoint and
    // authority they use here.
    if (!host.resolve_tab_page()) return R::SessionNotReady;
    auto slot = table_->slot(message.native_view_id);
    if (!slot) return R::SessionNotReady;

    if (*probe->kind == "hello" && slot->state == DocumentSlot::State::Pending) {
        if (auto bad = check_frame(message, expected_view, slot->document_generation)) return bad;
        if (!binding_ok(*slot, *probe)) return R::WrongBinding;
        auto opened = host.open_bridge_session(*slot);
        if (!opened) return R::SessionNotReady;
        // Binding names the generation that was checked above. If it fails, no slot holds the new
        // session, so it is cancelled here.
        if (!table_->bind(message.native_view_id, slot->document_generation, std::string(*probe->session_id),
                          opened->session)) {
            if (opened->session) opened->session->cancel("Browser document revoked");
            return R::SessionNotReady;
        }
        // The old document's view calls will never be answered.
        if (opened->replaced) opened->replaced->cancel("Session replaced");
        // Read again so that authorize and dispatch get the slot as bind left it, not the Pending
        // one.
        slot = table_->slot(message.native_view_id);
        if (!slot) return R::SessionNotReady;
    } else {
        if (slot->state != DocumentSlot::State::Bound) return R::SessionNotReady;
        if (auto bad = check_frame(message, expected_view, slot->document_generation)) return bad;
        if (!binding_ok(*slot, *probe)) return R::WrongBinding;
        // A hello on a Bound slot opens no second session; it passes only if it names the session
        // already bound.
        if (*probe->kind == "hello" && *probe->session_id != slot->bridge_session_id) return R::SessionNotReady;
    }

    if (auto allowed = host.authorize(message, *slot); !allowed) return R::MalformedEnvelope;
    // From here on a message whose document has gone is dropped without a rejection being counted;
    // only a failed dispatch still is.
    if (host.bridge_closed()) return std::nullopt;
    const auto token = slot->work->admit();
    if (!token) return std::nullopt;
    // The document is checked between admitting and claiming, so a message for an outdated
    // document never claims its token.
    if (!host.document_current(*slot) || !token->claim()) return std::nullopt;
    if (auto dispatched = host.dispatch(message, *slot); !dispatched) return R::DispatchFailed;
    return std::nullopt;
}

}  // namespace orvane::browser
