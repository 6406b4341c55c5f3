#include "ostrel/cloud/otlp_logs.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <map>

#include <fmt/format.h>

#include "client/cloud_http.h"
#include "client/service_text.h"
#include "orvane/app_context/app_context.h"
#include "orvane/base/atomic_file.h"
#include "orvane/base/text.h"
#include "orvane/ovapp/common/platform_handle.h"
#include "ostrel/cloud/cloud_request.h"
#include "ostrel/cloud/fingerprint.h"
#include "ostrel/cloud/log_journal.h"

namespace ostrel::cloud {
namespace {
namespace otlp_detail {

using Kind = orvane::update::ProviderError::Kind;

constexpr std::string_view kSdkVersion = "0.30.0";

// Field numbers of the OTLP logs schema (collector/logs/v1, logs/v1,
// common/v1, resource/v1).
namespace field {
constexpr std::uint32_t kRequestResourceLogs = 1;
constexpr std::uint32_t kResourceLogsResource = 1;
constexpr std::uint32_t kResourceLogsScopeLogs = 2;
constexpr std::uint32_t kResourceAttributes = 1;
constexpr std::uint32_t kScopeLogsScope = 1;
constexpr std::uint32_t kScopeLogsLogRecords = 2;
constexpr std::uint32_t kScopeName = 1;
constexpr std::uint32_t kScopeVersion = 2;
constexpr std::uint32_t kRecordTime = 1;            // fixed64
constexpr std::uint32_t kRecordSeverityNumber = 2;  // varint
constexpr std::uint32_t kRecordSeverityText = 3;
constexpr std::uint32_t kRecordBody = 5;
constexpr std::uint32_t kRecordAttributes = 6;
constexpr std::uint32_t kRecordObservedTime = 11;  // fixed64
constexpr std::uint32_t kKeyValueKey = 1;
constexpr std::uint32_t kKeyValueValue = 2;
constexpr std::uint32_t kAnyValueString = 1;
constexpr std::uint32_t kResponsePartialSuccess = 1;
constexpr std::uint32_t kPartialRejected = 1;
constexpr std::uint32_t kPartialErrorMessage = 2;
}  // namespace field

constexpr std::uint8_t kVarint = 0;
constexpr std::uint8_t kFixed64 = 1;
constexpr std::uint8_t kLength = 2;
constexpr std::uint8_t kFixed32 = 5;

class ProtoWriter {
public:
    void varint(std::uint64_t value) {
        while (value >= 0x80) {
            out_.push_back(static_cast<char>((value & 0x7F) | 0x80));
            value >>= 7;
        }
        out_.push_back(static_cast<char>(value));
    }
    void key(std::uint32_t number, std::uint8_t wire) { varint((static_cast<std::uint64_t>(number) << 3) | wire); }
    void bytes(std::uint32_t number, std::string_view value) {
        key(number, kLength);
        varint(value.size());
        out_.append(value);
    }
    void varint_field(std::uint32_t number, std::uint64_t value) {
        key(number, kVarint);
        varint(value);
    }
    void fixed64(std::uint32_t number, std::uint64_t value) {
        key(number, kFixed64);
        for (int i = 0; i < 8; ++i) out_.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
    std::string take() { return std::move(out_); }

private:
    std::string out_;
};

std::string string_value(std::string_view text) {
    ProtoWriter any;
    any.bytes(field::kAnyValueString, text);
    return any.take();
}

std::string key_value(std::string_view key, std::string_view value) {
    ProtoWriter kv;
    kv.bytes(field::kKeyValueKey, key);
    kv.bytes(field::kKeyValueValue, string_value(value));
    return kv.take();
}

std::string log_record(const NetworkLogEntry& entry, const OtlpExportRequest& request, std::uint64_t now_ns) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t time = entry.timestamp_ms > kMax / 1000000 ? kMax : entry.timestamp_ms * 1000000;
    const auto level = static_cast<std::uint64_t>(entry.level);
    std::string severity(network_log_level_name(entry.level));
    std::ranges::transform(severity, severity.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    ProtoWriter record;
    record.fixed64(field::kRecordTime, time);
    record.varint_field(field::kRecordSeverityNumber, 4 * level + 1);
    record.bytes(field::kRecordSeverityText, severity);
    record.bytes(field::kRecordBody, string_value(entry.message));
    record.bytes(field::kRecordAttributes, key_value("orvane.upload.reason", upload_reason_text(request.reason)));
    if (request.collection_id) record.bytes(field::kRecordAttributes, key_value("orvane.collection.id", *request.collection_id));
    if (entry.ovapp_id) record.bytes(field::kRecordAttributes, key_value("orvane.ovapp.id", *entry.ovapp_id));
    if (entry.path) record.bytes(field::kRecordAttributes, key_value("orvane.path", *entry.path));
    if (entry.target) record.bytes(field::kRecordAttributes, key_value("orvane.target", *entry.target));
    record.fixed64(field::kRecordObservedTime, now_ns);
    return record.take();
}

std::string lower_trimmed(std::string_view text) {
    std::string out(orvane::base::trim_white_space(text));
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string sha256_hex(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

// The text of a small system file; empty when missing or unreadable.
std::string system_file_text(const std::string& path) {
    return orvane::base::read_file_bytes(path, orvane::base::kMaxSystemFileBytes).value_or(std::string());
}

std::string read_first_line(const std::string& path) {
    const std::string text = system_file_text(path);
    return std::string(orvane::base::trim_white_space(std::string_view(text).substr(0, text.find('\n'))));
}

// PRETTY_NAME of an os-release file, unquoted.
std::string os_release_name(const std::string& path) {
    const std::string text = system_file_text(path);
    for (const auto line : orvane::base::text_lines(text)) {
        if (!line.starts_with("PRETTY_NAME=")) continue;
        std::string value(line.substr(12));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return std::string(orvane::base::trim_white_space(value));
    }
    return {};
}

std::string or_unknown(std::string text) { return text.empty() ? std::string("Unknown") : text; }

OtlpExportFailure failure(std::string message, Kind kind, bool retryable) {
    return OtlpExportFailure{std::move(message), kind, retryable};
}

}  // namespace otlp_detail
}  // namespace

std::string_view upload_reason_text(UploadReason reason) {
    switch (reason) {
        case UploadReason::Continuous: return "continuous";
        case UploadReason::ErrorTrigger: return "error_trigger";
        case UploadReason::Manual: return "manual";
    }
    return "continuous";
}

std::string_view otlp_scope_name(std::string_view tag) {
    if (tag == "OVView" || tag == "web_view_console") return "orvane.ovview.console";
    if (tag == "OVLogic" || tag == "ov_app_service_console") return "orvane.ovlogic.console";
    if (tag == "Browser" || tag == "browser_console") return "orvane.browser.console";
    return "orvane.native";
}

std::string_view otlp_os_type(std::string_view os_name) {
    const std::string name = otlp_detail::lower_trimmed(os_name);
    if (name == "windows") return "windows";
    if (name == "macos" || name == "ios") return "darwin";
    if (name == "linux" || name == "android" || name == "harmony" || name == "harmonyos") return "linux";
    return "unknown";
}

DeviceDescription read_device_description(const std::string& root) {
    using namespace otlp_detail;
    DeviceDescription device;
    const std::string dmi = root + "/sys/class/dmi/id/";
    device.brand = or_unknown(read_first_line(dmi + "sys_vendor"));
    device.model = or_unknown(read_first_line(dmi + "product_name"));
    device.market_name = or_unknown(read_first_line(dmi + "product_family"));
    device.os_name = "Linux";
    std::string version = os_release_name(root + "/etc/os-release");
    if (version.empty()) version = os_release_name(root + "/usr/lib/os-release");
    device.os_version = or_unknown(std::move(version));
    return device;
}

const DeviceDescription& cached_device_description() {
    static const DeviceDescription device = read_device_description("");
    return device;
}

OtlpAttributes otlp_resource_attributes() {
    using namespace otlp_detail;
    OtlpAttributes out;
    const auto orvane_id = orvane::app_context::orvane_id();
    const std::string_view id = orvane_id ? orvane::base::trim_white_space(*orvane_id) : std::string_view();
    out.emplace_back("service.namespace", "orvane");
    out.emplace_back("service.name", id.empty() ? std::string("orvane-runtime") : std::string(id));
    out.emplace_back("telemetry.sdk.name", "orvane");
    out.emplace_back("telemetry.sdk.language", "cpp");
    out.emplace_back("telemetry.sdk.version", std::string(kSdkVersion));
    out.emplace_back("orvane.runtime.version", std::string(kSdkVersion));
    if (auto version = orvane::app_context::product_version()) out.emplace_back("service.version", *version);
    if (auto fingerprint = compute_fingerprint()) out.emplace_back("service.instance.id", sha256_hex(*fingerprint));
    if (orvane::ovapp::current_platform()) {
        const auto& device = cached_device_description();
        const auto put = [&out](const char* key, std::string_view value) {
            const auto trimmed = orvane::base::trim_white_space(value);
            if (!trimmed.empty()) out.emplace_back(key, std::string(trimmed));
        };
        put("os.name", device.os_name);
        out.emplace_back("os.type", std::string(otlp_os_type(device.os_name)));
        put("os.version", device.os_version);
        put("device.manufacturer", device.brand);
        put("device.model.identifier", device.model);
    }
    return out;
}

std::string encode_otlp_logs(const OtlpAttributes& resource, const OtlpExportRequest& request, std::uint64_t now_ns) {
    using namespace otlp_detail;
    ProtoWriter resource_message;
    for (const auto& [key, value] : resource) resource_message.bytes(field::kResourceAttributes, key_value(key, value));

    // Scopes sorted by name, records of each in batch order.
    std::map<std::string_view, std::vector<const NetworkLogEntry*>> scopes;
    for (const auto& entry : request.batch) scopes[otlp_scope_name(entry.tag)].push_back(&entry);

    ProtoWriter resource_logs;
    resource_logs.bytes(field::kResourceLogsResource, resource_message.take());
    for (const auto& [name, entries] : scopes) {
        ProtoWriter scope;
        scope.bytes(field::kScopeName, name);
        scope.bytes(field::kScopeVersion, kSdkVersion);
        ProtoWriter scope_logs;
        scope_logs.bytes(field::kScopeLogsScope, scope.take());
        for (const auto* entry : entries)
            scope_logs.bytes(field::kScopeLogsLogRecords, log_record(*entry, request, now_ns));
        resource_logs.bytes(field::kResourceLogsScopeLogs, scope_logs.take());
    }
    ProtoWriter out;
    out.bytes(field::kRequestResourceLogs, resource_logs.take());
    return out.take();
}

namespace {

std::unexpected<CloudClientError> zlib_failed(std::string text) {
    return std::unexpected(CloudClientError{CloudClientError::Kind::Compression, std::move(text)});
}

}  // namespace

std::expected<std::string, CloudClientError> gzip_fastest(std::string_view bytes) {
    z_stream stream{};
    // 15 window bits plus 16: a gzip wrapper.
    if (deflateInit2(&stream, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return zlib_failed(stream.msg ? stream.msg : "deflateInit2 failed");
    std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    const std::string error = stream.msg ? stream.msg : "deflate did not finish";
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END) return zlib_failed(error);
    return out;
}

std::expected<std::string, CloudClientError> gunzip(std::string_view bytes) {
    z_stream stream{};
    if (inflateInit2(&stream, 15 + 16) != Z_OK) return zlib_failed("inflateInit2 failed");
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    std::string out;
    char buffer[16384];
    int result = Z_OK;
    while (result == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        result = inflate(&stream, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - stream.avail_out);
        if (result == Z_BUF_ERROR && stream.avail_in == 0) break;
    }
    const std::string error = stream.msg ? stream.msg : "truncated gzip stream";
    inflateEnd(&stream);
    if (result != Z_STREAM_END) return zlib_failed(error);
    return out;
}

std::expected<std::vector<ProtoField>, CloudClientError> read_proto_fields(std::string_view message) {
    using namespace otlp_detail;
    std::vector<ProtoField> fields;
    std::size_t at = 0;
    const auto read_varint = [&](std::uint64_t& value) -> bool {
        value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (at >= message.size()) return false;
            const auto byte = static_cast<unsigned char>(message[at++]);
            value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
            if ((byte & 0x80) == 0) return true;
        }
        return false;
    };
    while (at < message.size()) {
        const std::size_t start = at;
        std::uint64_t key = 0;
        if (!read_varint(key)) return std::unexpected(malformed(fmt::format("truncated field key at byte {}", start)));
        ProtoField f;
        f.field = static_cast<std::uint32_t>(key >> 3);
        f.wire = static_cast<std::uint8_t>(key & 7);
        if (f.field == 0) return std::unexpected(malformed(fmt::format("field number 0 at byte {}", start)));
        if (f.wire == kVarint) {
            if (!read_varint(f.number)) return std::unexpected(malformed(fmt::format("truncated varint at byte {}", start)));
        } else if (f.wire == kFixed64 || f.wire == kFixed32) {
            const std::size_t width = f.wire == kFixed64 ? 8 : 4;
            if (message.size() - at < width) return std::unexpected(malformed(fmt::format("truncated fixed value at byte {}", start)));
            for (std::size_t i = 0; i < width; ++i)
                f.number |= static_cast<std::uint64_t>(static_cast<unsigned char>(message[at + i])) << (8 * i);
            at += width;
        } else if (f.wire == kLength) {
            std::uint64_t length = 0;
            if (!read_varint(length) || message.size() - at < length)
                return std::unexpected(malformed(fmt::format("truncated length-delimited field at byte {}", start)));
            f.bytes = message.substr(at, static_cast<std::size_t>(length));
            at += static_cast<std::size_t>(length);
        } else {
            return std::unexpected(malformed(fmt::format("unsupported wire type {} at byte {}", f.wire, start)));
        }
        fields.push_back(f);
    }
    return fields;
}

std::expected<OtlpPartialSuccess, CloudClientError> read_otlp_logs_response(std::string_view body) {
    OtlpPartialSuccess success;
    auto fields = read_proto_fields(body);
    if (!fields) return std::unexpected(fields.error());
    for (const auto& f : *fields) {
        if (f.field != otlp_detail::field::kResponsePartialSuccess || f.wire != otlp_detail::kLength) continue;
        auto inner = read_proto_fields(f.bytes);
        if (!inner) return std::unexpected(inner.error());
        for (const auto& g : *inner) {
            if (g.field == otlp_detail::field::kPartialRejected && g.wire == otlp_detail::kVarint)
                success.rejected = static_cast<std::int64_t>(g.number);
            else if (g.field == otlp_detail::field::kPartialErrorMessage && g.wire == otlp_detail::kLength)
                success.error_message = std::string(g.bytes);
        }
    }
    return success;
}

OtlpExportOutcome otlp_export_outcome(
    const std::expected<orvane::transfer::HttpResponse, orvane::transfer::HttpFailure>& reply) {
    using namespace otlp_detail;
    if (!reply) {
        const auto error = cloud_transport_error("OTLP log request failed: " + reply.error().text);
        return std::unexpected(failure(error.message, error.kind, true));
    }
    if (reply->status >= 200 && reply->status <= 299) {
        auto decoded = read_otlp_logs_response(reply->body);
        if (!decoded) return std::unexpected(failure("encode OTLP logs failed: " + decoded.error().text, Kind::Internal, false));
        return *decoded;
    }
    std::string message = service_text(orvane::base::trim_white_space(orvane::base::lossy_utf8(reply->body)));
    if (message.empty()) message = fmt::format("OTLP log export returned HTTP {}", reply->status);
    const auto status = reply->status;
    const bool retryable = status == 429 || status == 502 || status == 503 || status == 504;
    return std::unexpected(failure(std::move(message), cloud_http_error(status, "").kind, retryable));
}

asio::awaitable<OtlpExportOutcome> export_otlp_logs(OtlpExportRequest request, OtlpAttributes resource,
                                                   std::uint64_t now_ns) {
    using namespace otlp_detail;
    auto body = gzip_fastest(encode_otlp_logs(resource, request, now_ns));
    if (!body) co_return std::unexpected(failure("encode OTLP logs failed: " + to_string(body.error()), Kind::Internal, false));
    orvane::transfer::HttpExchangeRequest http;
    http.method = "POST";
    http.url = strip_trailing_slashes(request.base_url) + "/v1/logs";
    http.headers = {{"Content-Type", "application/x-protobuf"},
                    {"Content-Encoding", "gzip"},
                    {"Accept", "application/x-protobuf"},
                    {"User-Agent", cloud_user_agent()}};
    http.body_length = body->size();
    auto shared = std::make_shared<std::string>(std::move(*body));
    auto sent = std::make_shared<std::size_t>(0);
    http.body = [shared, sent](std::span<char> out) -> std::expected<std::size_t, orvane::transfer::HttpFailure> {
        const std::size_t n = std::min(out.size(), shared->size() - *sent);
        std::copy_n(shared->data() + *sent, n, out.data());
        *sent += n;
        return n;
    };
    http.request_timeout = std::chrono::seconds(8);
    http.connect_timeout = std::chrono::seconds(2);
    http.use_proxy = false;
    auto reply = co_await cloud_exchange(std::move(http));
    co_return otlp_export_outcome(reply);
}

void report_partial_success(const OtlpPartialSuccess& success) {
    if (success.rejected > 0 || !success.error_message.empty())
        report_log_failure(fmt::format("OTLP receiver rejected {} log records: {}", success.rejected,
                                       service_text(success.error_message)));
}

}  // namespace ostrel::cloud
