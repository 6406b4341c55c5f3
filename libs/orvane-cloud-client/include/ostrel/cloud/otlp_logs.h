#pragma once
// One export of host log records to the cloud service over OTLP/HTTP: the
// records become OTLP log records under one resource that describes the host
// and the device, grouped into instrumentation scopes by their tag, encoded as
// protobuf (the logs schema's field numbers, written by hand), gzipped at the
// fastest level and posted to <server>/v1/logs. The reply is classified as a
// success (with the receiver's partial-success report), a failure worth
// retrying or a permanent failure. Nothing is retried here.
//
// Pure functions but export_otlp_logs (one HTTP exchange on the blocking
// pool, resuming on the caller's executor); any thread.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "orvane/transfer/http_client.h"
#include "orvane/update/provider.h"
#include "ostrel/cloud/client_error.h"
#include "ostrel/cloud/log_entries.h"

namespace ostrel::cloud {

enum class UploadReason : std::uint8_t { Continuous = 0, ErrorTrigger = 1, Manual = 2 };
// "continuous", "error_trigger", "manual".
std::string_view upload_reason_text(UploadReason reason);

// "orvane.ovview.console", "orvane.ovlogic.console", "orvane.browser.console"
// or "orvane.native".
std::string_view otlp_scope_name(std::string_view tag);
// From the trimmed, lower-cased os name: "windows", "darwin", "linux" or
// "unknown".
std::string_view otlp_os_type(std::string_view os_name);

// The device as the cloud service is told about it; every text trimmed.
struct DeviceDescription {
    std::string brand;
    std::string model;
    std::string market_name;
    std::string os_name;
    std::string os_version;
};
// osName "Linux", osVersion the PRETTY_NAME of os-release under `root`, brand
// and model from its firmware names; "Unknown" for what cannot be read.
DeviceDescription read_device_description(const std::string& root);
// read_device_description("/"), read once per process.
const DeviceDescription& cached_device_description();

using OtlpAttributes = std::vector<std::pair<std::string, std::string>>;

// The resource attributes in their order, from the host configuration, the
// device fingerprint and (when the platform handle exists) the device.
OtlpAttributes otlp_resource_attributes();

struct OtlpExportRequest {
    std::vector<NetworkLogEntry> batch;  // chronological
    UploadReason reason = UploadReason::Continuous;
    std::optional<std::string> collection_id;  // manual uploads only
    std::string base_url;
};

struct OtlpPartialSuccess {
    std::int64_t rejected = 0;
    std::string error_message;
    friend bool operator==(const OtlpPartialSuccess&, const OtlpPartialSuccess&) = default;
};
struct OtlpExportFailure {
    std::string message;
    orvane::update::ProviderError::Kind kind = orvane::update::ProviderError::Kind::Internal;
    bool retryable = false;
    friend bool operator==(const OtlpExportFailure&, const OtlpExportFailure&) = default;
};
using OtlpExportOutcome = std::expected<OtlpPartialSuccess, OtlpExportFailure>;

// The ExportLogsServiceRequest bytes (not compressed); `now_ns` is the
// observed time of every record.
std::string encode_otlp_logs(const OtlpAttributes& resource, const OtlpExportRequest& request, std::uint64_t now_ns);

// gzip at level 1; a failure is Compression with zlib's text.
std::expected<std::string, CloudClientError> gzip_fastest(std::string_view bytes);
// Undoes gzip_fastest (for readers of what was sent).
std::expected<std::string, CloudClientError> gunzip(std::string_view bytes);

// One protobuf field as the wire has it: varint and fixed values in `number`,
// length-delimited ones in `bytes` (a view into the input).
struct ProtoField {
    std::uint32_t field = 0;
    std::uint8_t wire = 0;  // 0 varint, 1 fixed64, 2 length-delimited, 5 fixed32
    std::uint64_t number = 0;
    std::string_view bytes;
};
// Every field of one message, in order; groups and truncated input fail
// (Malformed, the text naming the byte).
std::expected<std::vector<ProtoField>, CloudClientError> read_proto_fields(std::string_view message);

// An ExportLogsServiceResponse (empty: no partial success); read_proto_fields'
// errors.
std::expected<OtlpPartialSuccess, CloudClientError> read_otlp_logs_response(std::string_view body);

// The outcome of a reply (or of the transport failure).
OtlpExportOutcome otlp_export_outcome(const std::expected<orvane::transfer::HttpResponse,
                                                          orvane::transfer::HttpFailure>& reply);

// Builds, sends and classifies one export. `now_ns`: the export's time.
asio::awaitable<OtlpExportOutcome> export_otlp_logs(OtlpExportRequest request, OtlpAttributes resource,
                                                   std::uint64_t now_ns);

// "OTLP receiver rejected {n} log records: {message}" on standard error when
// the receiver rejected any or said why.
void report_partial_success(const OtlpPartialSuccess& success);

}  // namespace ostrel::cloud
