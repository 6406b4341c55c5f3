// Native half of the http module: starting transfers (scheme and policy
// checks for every hop), and settling the script's waits on them.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <curl/curl.h>
#include <fmt/format.h>

#include "http_transport.h"
#include "state.h"
#include "text_decoder.h"
#include "url_parser.h"
#include "vesk/limits.h"
#include "vesk/network_policy.h"

namespace vesk::detail {

namespace http {
namespace {

// Each slot holds at most one pending wait, and an empty slot means nobody is waiting. httpStart
// fills head, while httpRead and httpWrite fill read and write through wait_on. settle empties a
// slot before it settles the promise, so a wait is answered once.
struct Entry {
    std::shared_ptr<Transfer> transfer;
    std::optional<PromiseCapability> head;
    std::optional<PromiseCapability> read;
    std::optional<PromiseCapability> write;
};

// A context's transfers; they end when the context goes.
struct Transfers {
    // Keyed by the id handed to the script. Map nodes do not move when others are inserted, so the
    // pointer from entry_of holds until that entry itself is erased, which settle and httpCancel
    // do.
    std::map<std::uint32_t, Entry> entries;
    // Ids start at 1 and are not handed back, so an id whose transfer has ended finds no entry.
    std::uint32_t next_id = 1;
};

Error fetch_failed(std::string_view reason) { return type_error(fmt::format("fetch failed: {}", reason)); }

// The host curl will connect to, as curl reads the URL: it must be the host
// the policy was asked about.
std::optional<std::string> curl_host(const std::string& url) {
    // A null handle leaves the host unknown, and start refuses the request just as it does for a
    // mismatch.
    CURLU* handle = curl_url();
    if (!handle) return std::nullopt;
    std::optional<std::string> out;
    char* host = nullptr;
    if (curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
        out = host;
        // Curl may keep the case in which the host was written, so ASCII letters are lowered
        // before the comparison with the parsed record: "Example.COM" becomes "example.com".
        for (auto& c : *out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    // The string came from curl and has been copied into out. Freeing null is allowed, so the
    // failed path needs no branch of its own.
    curl_free(host);
    curl_url_cleanup(handle);
    return out;
}

// A ByteString the script checked (every code point below U+0100), as the
// bytes it stands for; null for anything else.
std::optional<std::string> byte_string(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            out += static_cast<char>(lead);
            ++i;
            continue;
        }
        // Lead bytes C2 and C3 cover exactly U+0080 to U+00FF. A higher lead would not fit one
        // byte, and a lead at the very end has no second half.
        if ((lead != 0xC2 && lead != 0xC3) || i + 1 >= utf8.size()) return std::nullopt;
        const auto next = static_cast<unsigned char>(utf8[i + 1]);
        if ((next & 0xC0) != 0x80) return std::nullopt;
        // Joins the low bits of both bytes. For "é", sent as C3 A9, (0x03 << 6) | 0x29 gives the
        // single byte 0xE9.
        out += static_cast<char>(((lead & 0x1F) << 6) | (next & 0x3F));
        i += 2;
    }
    return out;
}

// Field bytes from the wire, one code point per byte (isomorphic decoding):
// nothing is replaced, whatever the bytes are.
std::string isomorphic_decode(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    // The cast to unsigned char matters: where char is signed, byte 0xE9 would otherwise become a
    // negative number instead of code point U+00E9.
    for (const char c : bytes) append_utf8(out, static_cast<unsigned char>(c));
    return out;
}

// Builds what the head promise resolves with. Fields go out as an array of [name, value] pairs in
// arrival order, so repeated names such as two Set-Cookie fields stay separate.
Result<Value> head_value(const Context& context, const Transfer& transfer) {
    Value head = context.new_object();
    Value fields = context.new_array();
    std::uint32_t index = 0;
    for (const auto& field : transfer.headers()) {
        Value pair = context.new_array();
        (void)pair.set(0u, context.string(isomorphic_decode(field.name)));
        (void)pair.set(1u, context.string(isomorphic_decode(field.value)));
        if (auto r = fields.set(index++, std::move(pair)); !r) return std::unexpected(std::move(r.error()));
    }
    (void)head.set("status", context.number(static_cast<double>(transfer.status())));
    (void)head.set("statusText", context.string(isomorphic_decode(transfer.status_text())));
    (void)head.set("headers", std::move(fields));
    return head;
}

// Settles whatever the script waits for that the transfer can now answer.
void settle(const Context& context, std::uint32_t id) {
    auto transfers = context.store().get<Transfers>();
    if (!transfers) return;
    auto found = transfers->entries.find(id);
    if (found == transfers->entries.end()) return;
    Entry& entry = found->second;
    Transfer& t = *entry.transfer;
    // Reads the transfer's error, so it must be called while the entry still exists.
    const auto failure = [&] { return context.error_value(fetch_failed(t.error())); };
    if (entry.head) {
        // A complete head is delivered even if the transfer failed afterwards; the failure then
        // shows up on a read. Only a transfer that finished without a head rejects this promise.
        if (t.head_done()) {
            auto head = head_value(context, t);
            auto capability = std::move(*entry.head);
            entry.head.reset();
            if (head) (void)capability.resolve(*head);
            else (void)capability.reject(head.error());
        } else if (t.finished()) {
            auto capability = std::move(*entry.head);
            entry.head.reset();
            (void)capability.reject(failure());
        }
    }
    // A finished transfer also answers the write wait, since curl will take nothing more. The
    // value is then false, even if the queue happened to be drained.
    if (entry.write && (t.upload_drained() || t.finished())) {
        auto capability = std::move(*entry.write);
        entry.write.reset();
        (void)capability.resolve(context.boolean(!t.finished()));
    }
    if (entry.read) {
        // Buffered bytes go out before the end or an error is reported. A transfer that failed
        // after 10 buffered bytes first yields those 10, and the next read rejects.
        if (t.has_body()) {
            const std::string bytes = t.take_body();
            auto capability = std::move(*entry.read);
            entry.read.reset();
            (void)capability.resolve(context.bytes(
                std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
        } else if (t.finished()) {
            auto capability = std::move(*entry.read);
            const bool failed = !t.error().empty();
            // The reason is built before the erase, because dropping the entry can destroy the
            // transfer that t refers to.
            Value reason = failed ? failure() : Value();
            // The end has been seen, so the id is retired here. Later httpRead calls find no entry
            // and return null.
            transfers->entries.erase(found);
            if (failed) (void)capability.reject(reason);
            else (void)capability.resolve(context.null());
        }
    }
}

// Finds the entry for the id in the first argument; null when the context has no transfers, the
// argument is no number, or the id has been retired.
Entry* entry_of(const CallInfo& call) {
    auto transfers = call.context.store().get<Transfers>();
    auto id = call.arg(0).as_number();
    if (!transfers || !id) return nullptr;
    auto found = transfers->entries.find(static_cast<std::uint32_t>(*id));
    return found == transfers->entries.end() ? nullptr : &found->second;
}

Result<PromiseCapability> wait_on(const Context& context, std::optional<PromiseCapability>& slot) {
    // A second wait would overwrite the first promise and leave it unsettled for good, so it is
    // refused while the slot is filled.
    if (slot) return std::unexpected(type_error("the transfer is already being waited on"));
    auto capability = context.new_promise();
    if (!capability) return std::unexpected(std::move(capability.error()));
    // The slot keeps one copy of the capability for settle, and the caller gets another to take
    // the promise from.
    slot = *capability;
    return *capability;
}

// httpStart(url, method, names, values, body, streamed): the transfer's id
// and a promise of its head {status, statusText, headers}. Throws the
// policy's error for a refused host and TypeError for anything not http(s).
Result<Value> start(const CallInfo& call) {
    // All checks come before an id is taken or a transfer is created, so a refused request leaves
    // nothing behind in the store.
    const Context& context = call.context;
    auto url_text = usv_utf8(context, call.arg(0));
    if (!url_text) return std::unexpected(std::move(url_text.error()));
    auto record = url::parse(*url_text, nullptr);
    if (!record) return std::unexpected(fetch_failed("invalid URL"));
    // Runs for every call, so a redirect the script follows by calling httpStart again passes the
    // same scheme and host checks.
    if (record->scheme != "http" && record->scheme != "https")
        return std::unexpected(fetch_failed(fmt::format("scheme \"{}\" is not supported", record->scheme)));
    if (!record->host || record->host->empty()) return std::unexpected(fetch_failed("the URL has no host"));
    if (record->includes_credentials())
        return std::unexpected(fetch_failed("URLs with credentials are not fetched"));
    const std::string url = url::serialize(*record, true);
    const auto seen_by_curl = curl_host(url);
    // The policy below judges record->host while curl connects to the host it parses itself. If
    // the two readings differ, the policy's answer would be about another host.
    if (!seen_by_curl || *seen_by_curl != *record->host)
        return std::unexpected(fetch_failed("the URL's host is read differently by the HTTP client"));
    if (auto allowed = check_network_request(context.runtime(), *record->host); !allowed)
        return std::unexpected(std::move(allowed.error()));

    TransferRequest request;
    request.url = url;
    auto method = call.arg(1).as_string();
    // A method that is not a string falls back to GET; an empty string is kept and then refused
    // below.
    request.method = method ? *method : "GET";
    // The explicit length 7 is needed because the set contains a NUL, which would otherwise end
    // the literal after the line feed.
    if (request.method.empty() || request.method.find_first_of(" \t\r\n\0/:", 0, 7) != std::string::npos)
        return std::unexpected(type_error("bad method"));
    Value names = call.arg(2), values = call.arg(3);
    auto length = names.get("length");
    // A missing or non-numeric length counts as 0, which means no header fields.
    const auto count = length ? length->as_number().value_or(0) : 0;
    for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(count); ++i) {
        auto name = names.get(i);
        auto value = values.get(i);
        if (!name || !value) return std::unexpected(type_error("bad header list"));
        auto name_utf8 = name->as_string();
        auto value_utf8 = value->as_string();
        auto name_text = name_utf8 ? byte_string(*name_utf8) : std::nullopt;
        auto value_text = value_utf8 ? byte_string(*value_utf8) : std::nullopt;
        // Checked again here: a line break would let a value start a new field.
        if (!name_text || !value_text || name_text->empty() ||
            name_text->find_first_of(":\r\n", 0) != std::string::npos ||
            value_text->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
            return std::unexpected(type_error("bad header list"));
        // Names and values are passed on as raw bytes, no longer as UTF-8.
        request.headers.push_back({std::move(*name_text), std::move(*value_text)});
    }
    Value body = call.arg(4);
    // Null or undefined leaves request.body unset, which the transfer treats differently from a
    // body of zero bytes.
    if (!body.is_nullish()) {
        auto bytes = typed_array_bytes(context, body);
        // The bytes are copied, so the script may change its array while the transfer runs.
        request.body = std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    request.streamed_body = call.arg(5).as_bool().value_or(false);
    request.private_addresses_allowed = private_addresses_allowed(context.runtime());

    // Created on the context's first transfer; until then the other calls find no store and answer
    // as for an unknown id.
    auto transfers = context.store().get_or_emplace<Transfers>();
    const auto id = transfers->next_id++;
    auto transfer = std::make_shared<Transfer>(Driver::of(context.runtime()), std::move(request));
    // A weak reference: the store holding the transfer must not keep its context.
    transfer->notify = [weak = std::weak_ptr<ContextState>(context.state().shared_from_this()), id] {
        if (auto state = weak.lock()) settle(Context(state), id);
    };
    // The promise is made before the transfer starts, so failing to make one leaves nothing
    // running.
    auto capability = context.new_promise();
    if (!capability) return std::unexpected(std::move(capability.error()));
    if (!transfer->start()) return std::unexpected(fetch_failed(transfer->error()));
    // Added only after a successful start. Notifications are posted to the loop and not called
    // from inside start(), so settle does not look for the id before it is here.
    transfers->entries.emplace(id, Entry{std::move(transfer), *capability, std::nullopt, std::nullopt});
    Value out = context.new_array();
    (void)out.set(0u, context.number(id));
    (void)out.set(1u, capability->promise);
    return out;
}

}  // namespace
}  // namespace http

// Registers the native functions on internals. They carry no state of their own and reach their
// transfers through the calling context's store, so each context sees only its own ids.
Result<void> install_http_module(const Context& context, const Value& internals) {
    using namespace http;
    // Handed to the script because the native side does not follow redirects.
    if (auto r = internals.set("httpMaxRedirects", context.number(kHttpMaxRedirects)); !r) return r;
    if (auto r = internals.set("httpStart", context.new_function("httpStart", 6, start)); !r) return r;
    // httpRead(id): a promise of the next body bytes (Uint8Array), null at the end.
    Value read = context.new_function("httpRead", 1, [](const CallInfo& call) -> Result<Value> {
        Entry* entry = entry_of(call);
        if (!entry) return call.context.null();
        auto capability = wait_on(call.context, entry->read);
        if (!capability) return std::unexpected(std::move(capability.error()));
        // Taken before settle, which may erase the entry that entry points to; entry must not be
        // used after that call.
        Value promise = capability->promise;
        settle(call.context, static_cast<std::uint32_t>(*call.arg(0).as_number()));
        return promise;
    });
    if (auto r = internals.set("httpRead", std::move(read)); !r) return r;
    // httpWrite(id, bytes | null): queues a piece of a streamed request body
    // (null ends it); the promise settles once curl took everything queued,
    // with false when the transfer has ended and wants no more.
    Value write = context.new_function("httpWrite", 2, [](const CallInfo& call) -> Result<Value> {
        Entry* entry = entry_of(call);
        // Returned directly and not as a promise: an unknown id wants no more bytes.
        if (!entry) return call.context.boolean(false);
        Value piece = call.arg(1);
        if (piece.is_nullish()) {
            entry->transfer->finish_upload();
            return call.context.boolean(true);
        }
        auto bytes = typed_array_bytes(call.context, piece);
        // Claims the slot before queuing, so a call refused because a write is still pending has
        // not added its piece.
        auto capability = wait_on(call.context, entry->write);
        if (!capability) return std::unexpected(std::move(capability.error()));
        Value promise = capability->promise;
        entry->transfer->write(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        // Settles at once when the transfer already ended.
        settle(call.context, static_cast<std::uint32_t>(*call.arg(0).as_number()));
        return promise;
    });
    if (auto r = internals.set("httpWrite", std::move(write)); !r) return r;
    // httpCancel(id, reason): ends the transfer; waits on it reject with reason.
    Value cancel = context.new_function("httpCancel", 2, [](const CallInfo& call) -> Result<Value> {
        auto transfers = call.context.store().get<Transfers>();
        auto id = call.arg(0).as_number();
        if (!transfers || !id) return call.context.undefined();
        auto found = transfers->entries.find(static_cast<std::uint32_t>(*id));
        if (found == transfers->entries.end()) return call.context.undefined();
        // The entry leaves the map before anything is cancelled or rejected, so a later call with
        // this id finds nothing. The local copy keeps the transfer alive to the end of the
        // function.
        Entry entry = std::move(found->second);
        transfers->entries.erase(found);
        // Also clears notify, so no later event tries to settle these waits a second time.
        entry.transfer->cancel();
        Value reason = call.arg(1);
        for (auto* slot : {&entry.head, &entry.read, &entry.write})
            if (*slot) (void)(*slot)->reject(reason);
        return call.context.undefined();
    });
    return internals.set("httpCancel", std::move(cancel));
}

}  // namespace vesk::detail
