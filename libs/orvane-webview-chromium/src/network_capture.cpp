/*
 * Builds one entry per request id out of the browser's Network events: the request creates it, the
 * response adds status and headers, and the end of loading closes it. on_event hands the body
 * fetch back instead of issuing it, and the caller passes the answer to on_fetched, which checks
 * the size again. Entries stay in order of arrival under one mutex, taken by the public methods.
 */
#include "network_capture.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace orvane::webview::chromium {
namespace {

using nlohmann::json;

// Gives a reference into obj, or to one shared null when obj is no object or lacks the key, so
// chained lookups need no checks. obj must outlive the result.
const json& field(const json& obj, std::string_view key) {
    static const json null;
    if (!obj.is_object()) return null;
    auto it = obj.find(key);
    return it == obj.end() ? null : *it;
}

std::optional<std::string> text_field(const json& obj, std::string_view key) {
    const json& v = field(obj, key);
    if (!v.is_string()) return std::nullopt;
    return v.get<std::string>();
}

std::optional<double> number_field(const json& obj, std::string_view key) {
    const json& v = field(obj, key);
    if (!v.is_number()) return std::nullopt;
    return v.get<double>();
}

NetworkHeaders headers_of(const json& headers) {
    NetworkHeaders out;
    if (!headers.is_object()) return out;
    // A value that is no string is kept as compact JSON, 42 as "42"; the replace handler keeps
    // invalid UTF-8 from throwing.
    for (const auto& [name, value] : headers.items())
        out.emplace_back(name, value.is_string() ? value.get<std::string>()
                                                 : value.dump(-1, ' ', false, json::error_handler_t::replace));
    return out;
}

// A wire size as a whole count of bytes (fraction dropped, saturated).
std::uint64_t whole_bytes(double n) {
    // Written as a negation so that NaN gives 0 too.
    if (!(n > 0)) return 0;
    // The maximum rounds up to 2^64 as a double, and casting a value that large would be
    // undefined.
    if (n >= static_cast<double>(std::numeric_limits<std::uint64_t>::max()))
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(n);
}

}  // namespace

json network_enable_params() {
    return {{"maxTotalBufferSize", kCaptureTotalBufferBytes},
            {"maxResourceBufferSize", kMaxCapturedBodyBytes},
            {"maxPostDataSize", kMaxCapturedBodyBytes}};
}

// The caller must hold mutex_, which is not recursive, so no lock is taken here. Use the pointer
// only under that same lock: a later eviction or clear may destroy the entry.
NetworkEntry* NetworkCaptureStore::find(std::string_view request_id) {
    for (auto& e : entries_)
        if (e.request_id == request_id) return &e;
    return nullptr;
}

// url_of runs with the mutex held, so it must not call back into this store.
std::optional<NetworkFetch> NetworkCaptureStore::on_event(std::string_view name, const json& params,
                                                          const UrlMap& url_of) {
    std::lock_guard lock(mutex_);
    const auto request_id = text_field(params, "requestId");
    if (!request_id) return std::nullopt;

    if (name == "Network.requestWillBeSent") {
        const json& request = field(params, "request");
        if (request.is_null()) return std::nullopt;
        // Built whole before the lookup: on a redirect the assignment also wipes the status,
        // headers and body gathered for the previous hop.
        NetworkEntry entry;
        entry.request_id = *request_id;
        const std::string url = text_field(request, "url").value_or("");
        entry.url = url_of ? url_of(url) : url;
        entry.method = text_field(request, "method").value_or("");
        entry.request_headers = headers_of(field(request, "headers"));
        entry.resource_type = text_field(params, "type");
        // A body the event leaves out is over the engine's post-data cap (the
        // capture's own): it stays null and is never fetched.
        entry.request_body = text_field(request, "postData");
        if (entry.request_body && entry.request_body->size() > kMaxCapturedBodyBytes) entry.request_body.reset();
        entry.wall_time = number_field(params, "wallTime");
        entry.started = number_field(params, "timestamp").value_or(0.0);
        // A redirect reuses the id: the entry describes the new request in its old place.
        if (auto* existing = find(*request_id)) {
            *existing = std::move(entry);
        } else {
            // Makes room first, so the deque never passes 500; later events for the evicted id
            // find no entry and change nothing.
            if (entries_.size() >= kMaxCapturedRequests) {
                entries_.pop_front();
                ++dropped_;
            }
            entries_.push_back(std::move(entry));
        }
        return std::nullopt;
    }
    if (name == "Network.responseReceived") {
        const json& response = field(params, "response");
        auto* entry = find(*request_id);
        if (response.is_null() || !entry) return std::nullopt;
        const json& status = field(response, "status");
        entry->status.reset();
        // Whole, non-negative numbers count, also when sent as floats: 200.0 gives 200, while
        // 200.5 and -1 give none. Only the low 16 bits are kept, so 65736 would become 200.
        if (status.is_number_unsigned() || (status.is_number_integer() && status.get<std::int64_t>() >= 0))
            entry->status = static_cast<std::uint16_t>(status.get<std::uint64_t>() & 0xFFFFu);
        else if (status.is_number_float() && status.get<double>() >= 0 &&
                 std::trunc(status.get<double>()) == status.get<double>())
            entry->status = static_cast<std::uint16_t>(whole_bytes(status.get<double>()) & 0xFFFFu);
        entry->response_headers = headers_of(field(response, "headers"));
        entry->mime_type = text_field(response, "mimeType");
        entry->from_cache = field(response, "fromDiskCache") == json(true);
        return std::nullopt;
    }
    if (name == "Network.loadingFinished") {
        auto* entry = find(*request_id);
        if (!entry) return std::nullopt;  // evicted or never seen: its body would be dropped
        entry->finished = number_field(params, "timestamp");
        const double wire = number_field(params, "encodedDataLength").value_or(0.0);
        // The wire size is that of the encoded data, so a compressed body under the cap can still
        // prove too large once fetched; captured_body decides then. Exactly 524288 is still
        // fetched.
        if (wire > static_cast<double>(kMaxCapturedBodyBytes)) {
            entry->response_body = NetworkBody::skipped(
                fmt::format("body ~{} wire bytes over {} cap", whole_bytes(wire), kMaxCapturedBodyBytes));
            return std::nullopt;
        }
        return NetworkFetch{"Network.getResponseBody", *request_id};
    }
    if (name == "Network.loadingFailed") {
        if (auto* entry = find(*request_id)) {
            entry->failed = text_field(params, "errorText").value_or("request failed");
            entry->finished = number_field(params, "timestamp");
        }
    }
    return std::nullopt;
}

NetworkBody captured_body(const json& result) {
    const std::string body = text_field(result, "body").value_or("");
    const bool base64 = field(result, "base64Encoded") == json(true);
    const std::size_t length = body.size();
    if (base64) {
        // The size is judged from the text, without decoding: 699052 characters exceed the limit
        // and are reported as 174763 × 3 = 524289 bytes.
        if (length > kMaxCapturedBase64Chars)
            return NetworkBody::skipped(fmt::format("body {} bytes over {} cap", (length / 4) * 3, kMaxCapturedBodyBytes));
        return length == 0 ? NetworkBody{} : NetworkBody::base64(body);
    }
    if (length > kMaxCapturedBodyBytes)
        return NetworkBody::skipped(fmt::format("body {} bytes over {} cap", length, kMaxCapturedBodyBytes));
    return length == 0 ? NetworkBody{} : NetworkBody::text(body);
}

void NetworkCaptureStore::on_fetched(const NetworkFetch& fetch, const json& result) {
    // Sized and copied before locking, so the mutex covers just the lookup and a move. If the
    // entry was evicted or cleared meanwhile, the body is dropped.
    NetworkBody body = captured_body(result);
    std::lock_guard lock(mutex_);
    if (auto* entry = find(fetch.request_id)) entry->response_body = std::move(body);
}

NetworkCaptureSnapshot NetworkCaptureStore::snapshot() const {
    // One lock covers both, so the dropped count matches the entries copied.
    std::lock_guard lock(mutex_);
    return {std::vector<NetworkEntry>(entries_.begin(), entries_.end()), dropped_};
}

void NetworkCaptureStore::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
    dropped_ = 0;
}

}  // namespace orvane::webview::chromium
