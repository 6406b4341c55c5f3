#include "orvane/transfer/download_records.h"

#include <charconv>
#include <limits>

#include <nlohmann/json.hpp>

#include "orvane/base/json_read_helpers.h"
#include "orvane/base/json_reader.h"
#include "orvane/base/json_record.h"
#include "orvane/transfer/transfer_error.h"

namespace orvane::transfer {

namespace {

using nlohmann::ordered_json;
using json::Reader;
using json::Result;
using json::Status;

constexpr std::string_view kStatusWords[] = {"downloading", "paused", "completed", "failed", "removed"};
constexpr std::string_view kOwnerWords[] = {"browser", "unknown", "ov_app"};
constexpr std::uint64_t kNanosPerSecond = 1'000'000'000;

template <class T>
void put_optional(ordered_json& out, const char* key, const std::optional<T>& value) {
    if (value) out[key] = *value;
}
template <class T>
void put_or_null(ordered_json& out, const char* key, const std::optional<T>& value) {
    if (value) out[key] = *value;
    else out[key] = nullptr;
}

std::string dump(const ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

ordered_json owner_json(const DownloadOwner& owner) {
    ordered_json out = ordered_json::object();
    out["kind"] = owner.kind == DownloadOwnerKind::OvApp ? "ov_app" : "browser";
    out["appid"] = owner.appid;
    put_optional(out, "pagePath", owner.page_path);
    put_optional(out, "tabId", owner.tab_id);
    return out;
}

ordered_json duration_json(std::chrono::nanoseconds d) {
    const auto n = static_cast<std::uint64_t>(std::max<std::int64_t>(d.count(), 0));
    ordered_json out = ordered_json::object();
    out["secs"] = n / kNanosPerSecond;
    out["nanos"] = static_cast<std::uint32_t>(n % kNanosPerSecond);
    return out;
}

ordered_json behavior_json(const DownloadBehavior& b) {
    ordered_json out = ordered_json::object();
    out["request_timeout"] = duration_json(b.request_timeout);
    if (b.connect_timeout) out["connect_timeout"] = duration_json(*b.connect_timeout);
    else out["connect_timeout"] = nullptr;
    out["max_retries"] = b.max_retries;
    out["retry_delay"] = duration_json(b.retry_delay);
    return out;
}

ordered_json resume_json(const ResumeMetadata& m) {
    ordered_json out = ordered_json::object();
    put_or_null(out, "etag", m.etag);
    put_or_null(out, "last_modified", m.last_modified);
    out["downloaded"] = m.downloaded;
    put_or_null(out, "total", m.total);
    return out;
}

// ---- reading

Result<std::int64_t> read_signed(Reader& r) {
    if (r.peek() != json::Token::Number) return std::unexpected(r.invalid_type("i64"));
    auto raw = r.read_raw();
    if (!raw) return std::unexpected(raw.error());
    std::int64_t value = 0;
    const auto* end = raw->data() + raw->size();
    const auto [ptr, ec] = std::from_chars(raw->data(), end, value);
    if (ec != std::errc() || ptr != end) return std::unexpected(r.error("invalid value: expected i64"));
    return value;
}

Status read_text(Reader& r, std::string& out) { return json::read_into(out, r.read_string()); }
Status read_u64(Reader& r, std::uint64_t& out) { return json::read_into(out, r.read_unsigned()); }
Status read_optional_text(Reader& r, std::optional<std::string>& out) {
    return json::read_optional(r, out, [&] { return r.read_string(); });
}
Status read_optional_u64(Reader& r, std::optional<std::uint64_t>& out) {
    return json::read_optional(r, out, [&] { return r.read_unsigned(); });
}

Result<DownloadOwner> read_owner(Reader& r) {
    static constexpr json::Field kFields[] = {{"kind"}, {"appid"}, {"pagePath"}, {"tabId"}};
    static constexpr json::RecordSpec kSpec{"DownloadOwner", kFields};
    DownloadOwner owner;
    auto st = json::read_record(r, kSpec, [&](std::size_t i) -> Status {
        switch (i) {
            case 0: {
                auto word = r.read_enum(kOwnerWords);
                if (!word) return std::unexpected(word.error());
                owner.kind = *word == 2 ? DownloadOwnerKind::OvApp : DownloadOwnerKind::Browser;
                return {};
            }
            case 1: return read_text(r, owner.appid);
            case 2: return read_optional_text(r, owner.page_path);
            default: return read_optional_text(r, owner.tab_id);
        }
    });
    if (!st) return std::unexpected(st.error());
    return owner;
}

Result<std::chrono::nanoseconds> read_duration(Reader& r) {
    static constexpr json::Field kFields[] = {{"secs", true}, {"nanos", true}};
    static constexpr json::RecordSpec kSpec{"Duration", kFields};
    std::uint64_t secs = 0, nanos = 0;
    auto st = json::read_record(r, kSpec, [&](std::size_t i) -> Status {
        if (i == 0) return read_u64(r, secs);
        return json::read_into(nanos, r.read_unsigned(UINT32_MAX, "u32"));
    });
    if (!st) return std::unexpected(st.error());
    const std::uint64_t carry = nanos / kNanosPerSecond;
    if (secs > UINT64_MAX - carry) return std::unexpected(Reader::custom("overflow in Duration"));
    secs += carry;
    nanos %= kNanosPerSecond;
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (secs >= kMax / kNanosPerSecond) return std::chrono::nanoseconds::max();
    return std::chrono::nanoseconds(static_cast<std::int64_t>(secs * kNanosPerSecond + nanos));
}

Result<DownloadBehavior> read_behavior(Reader& r) {
    static constexpr json::Field kFields[] = {
        {"request_timeout", true}, {"connect_timeout"}, {"max_retries", true}, {"retry_delay", true}};
    static constexpr json::RecordSpec kSpec{"DownloadBehavior", kFields};
    DownloadBehavior b;
    b.connect_timeout.reset();
    auto st = json::read_record(r, kSpec, [&](std::size_t i) -> Status {
        switch (i) {
            case 0: return json::read_into(b.request_timeout, read_duration(r));
            case 1: return json::read_optional(r, b.connect_timeout, [&] { return read_duration(r); });
            case 2: return json::read_into(b.max_retries, r.read_unsigned(UINT32_MAX, "u32"));
            default: return json::read_into(b.retry_delay, read_duration(r));
        }
    });
    if (!st) return std::unexpected(st.error());
    return b;
}

Result<ResumeMetadata> read_resume(Reader& r) {
    static constexpr json::Field kFields[] = {{"etag"}, {"last_modified"}, {"downloaded", true}, {"total"}};
    static constexpr json::RecordSpec kSpec{"ResumeMetadata", kFields};
    ResumeMetadata m;
    auto st = json::read_record(r, kSpec, [&](std::size_t i) -> Status {
        switch (i) {
            case 0: return read_optional_text(r, m.etag);
            case 1: return read_optional_text(r, m.last_modified);
            case 2: return read_u64(r, m.downloaded);
            default: return read_optional_u64(r, m.total);
        }
    });
    if (!st) return std::unexpected(st.error());
    return m;
}

Result<std::pair<std::string, std::string>> read_header_pair(Reader& r) {
    std::vector<std::string> parts;
    auto st = json::read_list_into(r, parts, [&] { return r.read_string(); });
    if (!st) return std::unexpected(st.error());
    if (parts.size() != 2) return std::unexpected(r.error("invalid length: expected a tuple of size 2"));
    return std::pair{std::move(parts[0]), std::move(parts[1])};
}

}  // namespace

std::string_view to_string(DownloadStatus status) { return kStatusWords[static_cast<std::size_t>(status)]; }

std::string encode_download_record(const DownloadRecord& r) {
    ordered_json out = ordered_json::object();
    out["taskId"] = r.task_id;
    out["owner"] = owner_json(r.owner);
    out["tabId"] = r.tab_id;
    out["url"] = r.url;
    out["fileName"] = r.file_name;
    out["targetPath"] = r.target_path;
    put_optional(out, "mimeType", r.mime_type);
    out["status"] = to_string(r.status);
    out["downloadedBytes"] = r.downloaded_bytes;
    put_optional(out, "totalBytes", r.total_bytes);
    out["resumedBytes"] = r.resumed_bytes;
    out["retry"] = r.retry;
    put_optional(out, "error", r.error);
    out["createdAt"] = r.created_at;
    out["updatedAt"] = r.updated_at;
    put_optional(out, "completedAt", r.completed_at);
    return dump(out);
}

std::string encode_download_behavior(const DownloadBehavior& behavior) { return dump(behavior_json(behavior)); }

std::string encode_download_request(const DownloadRequestContext& q) {
    ordered_json out = ordered_json::object();
    out["owner"] = owner_json(q.owner);
    ordered_json headers = ordered_json::array();
    for (const auto& [name, value] : q.headers) headers.push_back(ordered_json::array({name, value}));
    out["headers"] = std::move(headers);
    put_optional(out, "user_agent", q.user_agent);
    put_optional(out, "suggested_filename", q.suggested_filename);
    put_optional(out, "source_page_url", q.source_page_url);
    put_optional(out, "cookie", q.cookie);
    out["behavior"] = behavior_json(q.behavior);
    out["resume"] = resume_json(q.resume);
    return dump(out);
}

std::expected<DownloadRecord, TransferError> decode_download_record(std::string_view text) {
    static constexpr json::Field kFields[] = {
        {"taskId", true},       {"owner"},      {"tabId", true},        {"url", true},
        {"fileName", true},     {"targetPath", true}, {"mimeType"},     {"status", true},
        {"downloadedBytes", true}, {"totalBytes"}, {"resumedBytes", true}, {"retry"},
        {"error"},              {"createdAt", true}, {"updatedAt", true}, {"completedAt"},
    };
    static constexpr json::RecordSpec kSpec{"DownloadRecord", kFields};
    auto read = json::parse_document(text, [](Reader& r) -> Result<DownloadRecord> {
        DownloadRecord d;
        auto st = json::read_record(r, kSpec, [&](std::size_t i) -> Status {
            switch (i) {
                case 0: return read_text(r, d.task_id);
                case 1: return json::read_into(d.owner, read_owner(r));
                case 2: return read_text(r, d.tab_id);
                case 3: return read_text(r, d.url);
                case 4: return read_text(r, d.file_name);
                case 5: return read_text(r, d.target_path);
                case 6: return read_optional_text(r, d.mime_type);
                case 7: return json::read_into(d.status, json::read_word<DownloadStatus>(r, kStatusWords));
                case 8: return read_u64(r, d.downloaded_bytes);
                case 9: return read_optional_u64(r, d.total_bytes);
                case 10: return read_u64(r, d.resumed_bytes);
                case 11: return json::read_into(d.retry, r.read_bool());
                case 12: return read_optional_text(r, d.error);
                case 13: return json::read_into(d.created_at, read_signed(r));
                case 14: return json::read_into(d.updated_at, read_signed(r));
                default: return json::read_optional(r, d.completed_at, [&] { return read_signed(r); });
            }
        });
        if (!st) return std::unexpected(st.error());
        return d;
    });
    if (!read) return std::unexpected(TransferError{TransferError::Kind::Json, read.error().to_string()});
    return std::move(*read);
}

std::expected<DownloadRequestContext, TransferError> decode_download_request(std::string_view text) {
    static constexpr json::Field kFields[] = {{"owner"},           {"headers"}, {"user_agent"}, {"suggested_filename"},
                                              {"source_page_url"}, {"cookie"},  {"behavior"},   {"resume"}};
    static constexpr json::RecordSpec kSpec{"DownloadRequestContext", kFields};
    auto read = json::parse_document(text, [](Reader& r) -> Result<DownloadRequestContext> {
        DownloadRequestContext q;
        auto st = json::read_record(r, kSpec, [&](std::size_t i) -> Status {
            switch (i) {
                case 0: return json::read_into(q.owner, read_owner(r));
                case 1: return json::read_list_into(r, q.headers, [&] { return read_header_pair(r); });
                case 2: return read_optional_text(r, q.user_agent);
                case 3: return read_optional_text(r, q.suggested_filename);
                case 4: return read_optional_text(r, q.source_page_url);
                case 5: return read_optional_text(r, q.cookie);
                case 6: return json::read_into(q.behavior, read_behavior(r));
                default: return json::read_into(q.resume, read_resume(r));
            }
        });
        if (!st) return std::unexpected(st.error());
        return q;
    });
    if (!read) return std::unexpected(TransferError{TransferError::Kind::Json, read.error().to_string()});
    return std::move(*read);
}

std::expected<DownloadBehavior, TransferError> decode_download_behavior(std::string_view text) {
    auto read = json::parse_document(text, [](Reader& r) { return read_behavior(r); });
    if (!read) return std::unexpected(TransferError{TransferError::Kind::Json, read.error().to_string()});
    return *read;
}

std::int64_t unix_millis_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : ms;
}

}  // namespace orvane::transfer
