#pragma once
// How a cloud-function call fails and how the functions service's replies are
// read: the service's error object, the rules that turn it, the HTTP status
// and transport failures into one script error with the call's outcome, and
// the reading of one invoke or upload reply into the attempt's result.
//
// Pure: no state, any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/transfer/http_client.h"
#include "ostrel/cloud/api_error.h"

namespace ostrel::cloud {

// The service's error object; every member optional.
struct InvokeError {
    std::optional<std::string> kind;
    std::optional<std::string> message;
    std::optional<std::string> code;
    std::optional<std::uint16_t> status;
    std::optional<std::string> locale;
    std::optional<std::string> details;  // compact JSON, as received
    std::optional<bool> retryable;
    std::optional<std::string> request_id;
    std::optional<bool> not_started;
    friend bool operator==(const InvokeError&, const InvokeError&) = default;
};

enum class InvokeErrorKind : std::uint8_t { Business, Platform, Other };
enum class CallOutcome : std::uint8_t { NotRun, Unknown, Ran };

inline constexpr std::string_view kInvokeFailed = "Cloud function failed.";
inline constexpr std::string_view kUploadFailed = "Cloud upload failed.";
inline constexpr std::string_view kInvokeUnreachable = "Cannot reach the cloud service.";
inline constexpr std::string_view kUploadUnreachable = "Cannot upload to the cloud service.";
inline constexpr std::string_view kMayHaveCompleted = "Cloud request failed; the operation may have completed.";

std::string_view call_outcome_text(CallOutcome outcome);
InvokeErrorKind invoke_error_kind(const std::optional<InvokeError>& error);
bool is_business_error(const std::optional<InvokeError>& error);
bool platform_error_matches(const InvokeError& error, std::string_view code, std::uint16_t expected,
                            std::optional<std::uint16_t> status);
std::string cloud_error_code(const std::optional<InvokeError>& error, std::optional<std::uint16_t> status);
std::optional<std::string> cloud_error_message(const std::optional<InvokeError>& error);
CallOutcome cloud_call_outcome(const std::optional<InvokeError>& error, std::optional<std::uint16_t> status);
// Compact JSON object, or none when no key applies.
std::optional<std::string> cloud_error_details(std::optional<std::string_view> operation,
                                               const std::optional<InvokeError>& error);
ApiError attach_call_outcome(ApiError error, CallOutcome outcome);
// `operation`: the function name as given, or "upload"; `default_message`
// kInvokeFailed or kUploadFailed. Writes the warning line.
ApiError cloud_function_failure(std::string_view operation, const std::optional<InvokeError>& error,
                                std::optional<std::uint16_t> status, std::string_view default_message);
void log_cloud_failure(std::string_view operation, std::string_view code, const std::optional<InvokeError>& error,
                       std::optional<std::uint16_t> status);
// A failure text of an exchange that brought no reply.
ApiError cloud_transport_failure(std::string_view text, std::string_view unreachable);
// The HTTP client's failure in the words the rule above reads: a refused
// connection, a time-out, else its own text.
std::string transport_failure_text(const orvane::transfer::HttpFailure& failure);

// The reply envelope of the functions service.
struct InvokeEnvelope {
    bool ok = false;
    std::string result = "null";  // compact JSON, members in the service's order
    std::optional<InvokeError> error;
};
// Strict: a member twice or of another type is the reader's positioned error.
std::expected<InvokeEnvelope, std::string> parse_invoke_envelope(std::string_view body);

struct FunctionReply {
    enum class Kind : std::uint8_t { Success, FunctionError, NotFound, Invalid };
    Kind kind = Kind::Invalid;
    std::string value;  // Success
    std::optional<InvokeError> error;
    std::optional<std::uint16_t> status;  // FunctionError
    ApiError invalid;                     // Invalid
};
// `label`: "Quennet function response" or "Quennet upload response".
FunctionReply interpret_function_reply(std::uint16_t status, std::string_view body, std::string_view label);
std::optional<InvokeError> business_error_from_body(std::string_view body);
// `function` none (or blank) for an upload; `label` "Quennet invoke" or "Quennet upload".
ApiError forbidden_reply_error(std::optional<std::string_view> function, std::string_view body,
                               std::string_view label);
ApiError service_denied_error(std::string_view label, std::string_view body);
std::optional<std::string> not_found_details(const std::optional<InvokeError>& error);

// One authenticated attempt's result.
struct CloudAttempt {
    enum class Kind : std::uint8_t { Completed, Unauthorized, Denied, Failed };
    Kind kind = Kind::Failed;
    std::string value;  // Completed: the result's JSON; Unauthorized: the body
    ApiError error;     // Denied, Failed
};

// What tells an invoke's reply from an upload's.
struct FunctionCallTexts {
    std::optional<std::string> function;  // the trimmed name; none for an upload
    std::string_view default_message = kInvokeFailed;
    std::string_view unreachable = kInvokeUnreachable;
    std::string_view reply_label = "Quennet function response";
    std::string_view refused_label = "Quennet invoke";
    static FunctionCallTexts invoke(std::string name);
    static FunctionCallTexts upload();
};
// A reply that came: 401/403 with a business error fail, 401 is Unauthorized,
// 403 Denied, the rest through interpret_function_reply.
CloudAttempt read_function_attempt(const FunctionCallTexts& texts, std::uint16_t status, std::string_view body);

}  // namespace ostrel::cloud
