/*
 * Turns the reply or transport failure of one cloud call into a result, a 401 body or an ApiError.
 * A reply enters at read_function_attempt, which settles 401 and 403 itself and passes other
 * statuses to interpret_function_reply; both read the body through parse_invoke_envelope. Service
 * failures then mostly go through cloud_function_failure, which logs a warning and derives code,
 * message, details and outcome from one error object and one status. For 401, 403 and 404 a
 * business error is looked for first, because it means the function itself ran, whatever the HTTP
 * status suggests.
 */
#include "client/function_reply.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "client/json_fields.h"
#include "client/service_text.h"
#include "ostrel/cloud/cloud_calls.h"
#include "orvane/base/json_read_helpers.h"
#include "orvane/base/json_reader.h"
#include "orvane/base/json_record.h"
#include "orvane/base/text.h"
#include "orvane/log/logging.h"

namespace ostrel::cloud {

namespace {

namespace json = orvane::json;
using OJson = nlohmann::ordered_json;

constexpr std::string_view kFunctionLogTarget = "orvane_cloud_client::runtime";

std::string trimmed_text(std::string_view text) { return std::string(orvane::base::trim_white_space(text)); }

// A trimmed text that is not empty.
std::optional<std::string> nonblank_text(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string out = trimmed_text(*text);
    if (out.empty()) return std::nullopt;
    return out;
}

// The status inside the service's error wins over the HTTP status. HTTP 500 with an error that
// says 504 counts as 504, so cloud_error_code gives E_TIMEOUT instead of E_INTERNAL. The result is
// none only when both are missing.
std::optional<std::uint16_t> effective_status(const std::optional<InvokeError>& error,
                                              std::optional<std::uint16_t> status) {
    if (error && error->status) return error->status;
    return status;
}

// The HTTP status itself has to be 400. For an error inside a 2xx reply, interpret_function_reply
// passes on no status, so this is false there even when the error carries status 400.
bool is_invalid_act(const std::optional<InvokeError>& error, std::optional<std::uint16_t> status) {
    return error && platform_error_matches(*error, "INVALID_ACT", 400, status);
}

// Keeps a JSON value of whatever type as compact text. A null leaves `out` untouched, so
// cloud_error_details sees an explicit null just as it sees an absent member.
json::Status read_json_text(json::Reader& r, std::optional<std::string>& out) {
    auto value = r.read_any_ordered();
    if (!value) return std::unexpected(value.error());
    if (!value->is_null()) out = value->dump();
    return {};
}

json::Result<InvokeError> read_invoke_error(json::Reader& r) {
    // The position of a name here is the index the switch below receives, so a field added or
    // moved must change in both places.
    static constexpr json::Field kFields[] = {{"kind"},   {"message"}, {"code"},      {"status"},    {"locale"},
                                              {"details"}, {"retryable"}, {"requestId"}, {"notStarted"}};
    static constexpr json::RecordSpec kSpec{"InvokeError", kFields};
    InvokeError error;
    const auto flag = [&](std::optional<bool>& out) {
        return json::read_optional(r, out, [&] { return r.read_bool(); });
    };
    auto st = json::read_record(r, kSpec, [&](std::size_t i) -> json::Status {
        switch (i) {
            case 0: return read_optional_text(r, error.kind);
            case 1: return read_optional_text(r, error.message);
            case 2: return read_optional_text(r, error.code);
            case 3: return json::read_optional(r, error.status, [&]() -> json::Result<std::uint16_t> {
                // The bound of 65535 is what lets the cast below narrow without losing anything.
                auto n = r.read_unsigned(65535, "u16");
                if (!n) return std::unexpected(n.error());
                return static_cast<std::uint16_t>(*n);
            });
            case 4: return read_optional_text(r, error.locale);
            case 5: return read_json_text(r, error.details);
            case 6: return flag(error.retryable);
            case 7: return read_optional_text(r, error.request_id);
            default: return flag(error.not_started);
        }
    });
    if (!st) return std::unexpected(st.error());
    return error;
}

// None can mean an unreadable body, a success, or a failure that carries no error object. A caller
// that must tell these apart has to look at the envelope itself, as interpret_function_reply does
// for 2xx replies.
std::optional<InvokeError> failed_envelope_error(const std::expected<InvokeEnvelope, std::string>& envelope) {
    if (!envelope || envelope->ok) return std::nullopt;
    return envelope->error;
}

}  // namespace

std::string_view call_outcome_text(CallOutcome outcome) {
    switch (outcome) {
        case CallOutcome::NotRun: return "notRun";
        case CallOutcome::Ran: return "ran";
        // Unknown leaves the switch and shares the final return with values outside the enum.
        // Without a default label, compilers can warn when a new outcome is not handled here.
        case CallOutcome::Unknown: break;
    }
    return "unknown";
}

// The comparison ignores surrounding blanks but not case: " business " is Business, while
// "Business" is Other. A missing error or a missing kind is Other as well, so callers need no
// check of their own first.
InvokeErrorKind invoke_error_kind(const std::optional<InvokeError>& error) {
    if (!error || !error->kind) return InvokeErrorKind::Other;
    const auto kind = orvane::base::trim_white_space(*error->kind);
    if (kind == "business") return InvokeErrorKind::Business;
    if (kind == "platform") return InvokeErrorKind::Platform;
    return InvokeErrorKind::Other;
}

bool is_business_error(const std::optional<InvokeError>& error) {
    return invoke_error_kind(error) == InvokeErrorKind::Business;
}

bool platform_error_matches(const InvokeError& error, std::string_view code, std::uint16_t expected,
                            std::optional<std::uint16_t> status) {
    // The HTTP status must equal `expected`, and the error's own status must agree if it has one.
    // With 403 expected, HTTP 403 matches when the error says 403 or nothing, but not when the
    // error says 400. A missing HTTP status does not match.
    return invoke_error_kind(error) == InvokeErrorKind::Platform && error.code && trimmed_text(*error.code) == code &&
           status == expected && (!error.status || error.status == status);
}

std::string cloud_error_code(const std::optional<InvokeError>& error, std::optional<std::uint16_t> status) {
    // Business comes before the status rules, so a business error sent with HTTP 503 stays E_ERROR
    // and does not turn into E_INTERNAL.
    if (is_business_error(error)) return "E_ERROR";
    if (is_invalid_act(error, status)) return "E_INVALID_ARG";
    if (const auto effective = effective_status(error, status)) {
        // 504 has to be picked out before the test for 500 and above, which would otherwise report
        // it as E_INTERNAL.
        if (*effective == 408 || *effective == 504) return "E_TIMEOUT";
        if (*effective >= 500) return "E_INTERNAL";
    }
    // What remains has a status below 500 or none. HTTP 429 with an error object gives E_ERROR,
    // and the same status with an unreadable body gives E_INTERNAL.
    return error ? "E_ERROR" : "E_INTERNAL";
}

// A blank message counts as none, which makes cloud_function_failure fall back to its default
// message instead of showing an empty one.
std::optional<std::string> cloud_error_message(const std::optional<InvokeError>& error) {
    auto message = error ? nonblank_text(error->message) : std::nullopt;
    if (message) message = service_text(*message);
    return message;
}

CallOutcome cloud_call_outcome(const std::optional<InvokeError>& error, std::optional<std::uint16_t> status) {
    if (is_business_error(error)) return CallOutcome::Ran;
    if (!error) return CallOutcome::Unknown;
    // The not_started flag counts only in a platform error. A business error has already returned
    // Ran above, and the flag is ignored for an error of another kind, which ends as Unknown.
    if (error->not_started.value_or(false) && invoke_error_kind(error) == InvokeErrorKind::Platform)
        return CallOutcome::NotRun;
    if (is_invalid_act(error, status)) return CallOutcome::NotRun;
    return CallOutcome::Unknown;
}

std::optional<std::string> cloud_error_details(std::optional<std::string_view> operation,
                                               const std::optional<InvokeError>& error) {
    // The ordered type keeps keys in the order they are added, so the text is stable for equal
    // input. A key is added only when it has something to say, and an object left empty becomes
    // none at the end.
    OJson data = OJson::object();
    if (operation)
        if (auto name = trimmed_text(*operation); !name.empty()) data["function"] = name;
    if (error) {
        if (auto code = nonblank_text(error->code)) data["code"] = *code;
        const auto kind = invoke_error_kind(error);
        if (kind == InvokeErrorKind::Business) data["kind"] = "business";
        if (kind == InvokeErrorKind::Platform) data["kind"] = "platform";
        if (auto locale = nonblank_text(error->locale)) data["locale"] = *locale;
        // The details are JSON text made by dump() in read_json_text, so they are parsed back and
        // nested as a value, not as a quoted string. The last argument turns off exceptions from
        // the parser.
        if (error->details) data["details"] = OJson::parse(*error->details, nullptr, false);
        // False is left out, just like a missing flag. True is passed on only beside a kind text,
        // which may be one that is neither business nor platform.
        if (error->retryable.value_or(false) && error->kind) data["retryable"] = true;
    }
    if (data.empty()) return std::nullopt;
    return data.dump();
}

ApiError attach_call_outcome(ApiError error, CallOutcome outcome) {
    return with_outcome(std::move(error), call_outcome_text(outcome));
}

ApiError cloud_function_failure(std::string_view operation, const std::optional<InvokeError>& error,
                                std::optional<std::uint16_t> status, std::string_view default_message) {
    std::string code = cloud_error_code(error, status);
    // The log line has to come before the next statement, which moves `code` into the failure.
    log_cloud_failure(trimmed_text(operation), code, error, status);
    ApiError failure = ApiError::make(std::move(code), cloud_error_message(error).value_or(std::string(default_message)));
    failure.data = cloud_error_details(operation, error);
    return attach_call_outcome(std::move(failure), cloud_call_outcome(error, status));
}

void log_cloud_failure(std::string_view operation, std::string_view code, const std::optional<InvokeError>& error,
                       std::optional<std::uint16_t> status) {
    // Code, kind and request id are the service's own words, so they pass through service_text
    // before they reach the log. A missing one is written as "-", which keeps the shape of the
    // line the same.
    const auto or_dash = [](const std::optional<std::string>& text) {
        return text ? service_text(*text) : std::string("-");
    };
    const auto effective = effective_status(error, status);
    orvane::log::warn(kFunctionLogTarget, "[orvane-cloud] {} failed: {} status={} code={} kind={} requestId={}", operation, code,
                      effective ? std::to_string(*effective) : std::string("-"),
                      error ? or_dash(error->code) : "-", error ? or_dash(error->kind) : "-",
                      error ? or_dash(error->request_id) : "-");
}

// cloud_transport_failure recognises these two fixed texts: the first as a whole, the second by
// the words "timed out" in it. Rewording either one here would change the error code and the
// outcome there.
std::string transport_failure_text(const orvane::transfer::HttpFailure& failure) {
    using orvane::transfer::HttpFailureKind;
    if (failure.kind == HttpFailureKind::Connect) return "connection refused";
    if (failure.kind == HttpFailureKind::Timeout) return "operation timed out";
    return failure.text;
}

ApiError cloud_transport_failure(std::string_view text, std::string_view unreachable) {
    const std::string lower = orvane::base::ascii_lower(text);
    // These texts are compared whole and stand for a connection that never came about, hence
    // NotRun. "connect timeout" must be caught here, because the search for "timeout" below would
    // report it as E_TIMEOUT with an unknown outcome.
    if (lower == "request failed: client error (connect)" || lower == "connection refused" || lower == "connect timeout")
        return attach_call_outcome(ApiError::make("E_NETWORK", std::string(unreachable)), CallOutcome::NotRun);
    if (lower.find("timeout") != std::string::npos || lower.find("timed out") != std::string::npos)
        return attach_call_outcome(ApiError::make("E_TIMEOUT", "Cloud service did not respond in time."),
                                   CallOutcome::Unknown);
    // The request may have reached the service before the exchange broke, so neither the message
    // nor the outcome claims that nothing happened.
    return attach_call_outcome(ApiError::make("E_INTERNAL", std::string(kMayHaveCompleted)), CallOutcome::Unknown);
}

std::expected<InvokeEnvelope, std::string> parse_invoke_envelope(std::string_view body) {
    static constexpr json::Field kFields[] = {{"ok", true}, {"result"}, {"error"}};
    static constexpr json::RecordSpec kSpec{"InvokeEnvelope", kFields};
    auto parsed = json::parse_document(body, [](json::Reader& r) -> json::Result<InvokeEnvelope> {
        InvokeEnvelope envelope;
        auto st = json::read_record(r, kSpec, [&](std::size_t i) -> json::Status {
            switch (i) {
                case 0: return json::read_into(envelope.ok, r.read_bool());
                case 1: {
                    auto value = r.read_any_ordered();
                    if (!value) return std::unexpected(value.error());
                    // An explicit null is stored as the text "null", which is also the member's
                    // default, so a missing result and a null one read the same.
                    envelope.result = value->dump();
                    return {};
                }
                default: return json::read_optional(r, envelope.error, [&] { return read_invoke_error(r); });
            }
        });
        if (!st) return std::unexpected(st.error());
        return envelope;
    });
    if (!parsed) return std::unexpected(parsed.error().to_string());
    return std::move(*parsed);
}

FunctionReply interpret_function_reply(std::uint16_t status, std::string_view body, std::string_view label) {
    using Kind = FunctionReply::Kind;
    const auto envelope = parse_invoke_envelope(body);
    const auto error = failed_envelope_error(envelope);
    // A 404 has two meanings. With a business error the function ran and answered 404 itself;
    // otherwise the function was not found, and the error is kept only so that its code can be
    // reported.
    if (status == 404) {
        if (is_business_error(error)) return FunctionReply{Kind::FunctionError, {}, error, 404, {}};
        return FunctionReply{Kind::NotFound, {}, error, std::nullopt, {}};
    }
    // The status is judged before the envelope, so a 502 with an HTML body is a FunctionError with
    // status 502 and not an Invalid reply.
    if (status < 200 || status > 299) return FunctionReply{Kind::FunctionError, {}, error, status, {}};
    if (!envelope) {
        auto invalid = ApiError::make("E_INTERNAL", fmt::format("Cloud service returned an invalid {}. ({})", label,
                                                                service_text(envelope.error())));
        return FunctionReply{Kind::Invalid, {}, std::nullopt, std::nullopt,
                             attach_call_outcome(std::move(invalid), CallOutcome::Unknown)};
    }
    if (envelope->ok) return FunctionReply{Kind::Success, envelope->result, std::nullopt, std::nullopt, {}};
    // The HTTP status is left out, because a 2xx says nothing about this failure. The error code
    // then depends on the error object alone, including a status inside it.
    return FunctionReply{Kind::FunctionError, {}, envelope->error, std::nullopt, {}};
}

std::optional<InvokeError> business_error_from_body(std::string_view body) {
    auto error = failed_envelope_error(parse_invoke_envelope(body));
    if (!is_business_error(error)) return std::nullopt;
    return error;
}

ApiError forbidden_reply_error(std::optional<std::string_view> function, std::string_view body,
                               std::string_view label) {
    // An empty name, given or left after trimming, marks an upload and selects the upload wording
    // below.
    const std::string name = function ? trimmed_text(*function) : std::string();
    const std::string operation = name.empty() ? std::string("upload") : name;
    if (auto business = business_error_from_body(body))
        return cloud_function_failure(operation, business, 403, name.empty() ? kUploadFailed : kInvokeFailed);
    const auto error = failed_envelope_error(parse_invoke_envelope(body));
    if (error && platform_error_matches(*error, "DELEGATE_NOT_ALLOWED", 403, 403)) {
        log_cloud_failure(operation, "E_PERMISSION_DENIED", error, 403);
        ApiError denied = ApiError::make("E_PERMISSION_DENIED",
                                         name.empty() ? std::string("Cloud upload is not available to delegates.")
                                                      : fmt::format("Cloud function '{}' is not available to delegates.", name));
        denied.data = cloud_error_details(operation, error);
        return denied;
    }
    return service_denied_error(label, body);
}

ApiError service_denied_error(std::string_view label, std::string_view body) {
    // The body is cut by bytes first, which can split a multi-byte character, so the UTF-8 repair
    // has to follow the cut. The excerpt goes to the log only; the returned error has a fixed
    // text.
    const std::string excerpt =
        service_text(trimmed_text(orvane::base::lossy_utf8(body.substr(0, kMaxServiceTextBytes))));
    orvane::log::warn(kFunctionLogTarget, "[orvane-cloud] {} was refused (403): {}", label, excerpt.empty() ? "no detail" : excerpt);
    return ApiError::make("E_PERMISSION_DENIED", "Cloud service denied this request.");
}

std::optional<std::string> not_found_details(const std::optional<InvokeError>& error) {
    if (!error) return std::nullopt;
    auto code = nonblank_text(error->code);
    if (!code) return std::nullopt;
    return OJson{{"code", *code}}.dump();
}

FunctionCallTexts FunctionCallTexts::invoke(std::string name) {
    FunctionCallTexts texts;
    texts.function = std::move(name);
    return texts;
}

// Leaves `function` unset, which is how read_function_attempt recognises an upload.
FunctionCallTexts FunctionCallTexts::upload() {
    FunctionCallTexts texts;
    texts.default_message = kUploadFailed;
    texts.unreachable = kUploadUnreachable;
    texts.reply_label = "Quennet upload response";
    texts.refused_label = "Quennet upload";
    return texts;
}

CloudAttempt read_function_attempt(const FunctionCallTexts& texts, std::uint16_t status, std::string_view body) {
    using Kind = CloudAttempt::Kind;
    const std::string operation = texts.function ? *texts.function : std::string("upload");
    const auto failed = [](ApiError error) { return CloudAttempt{Kind::Failed, {}, std::move(error)}; };
    if (status == 401 || status == 403) {
        // Comes before the Unauthorized and Denied results, so a function that answers 401 or 403
        // by its own rules is reported as a failed call that ran.
        if (auto business = business_error_from_body(body))
            return failed(cloud_function_failure(operation, business, status, texts.default_message));
        if (status == 401) return CloudAttempt{Kind::Unauthorized, std::string(body), {}};
        // The view points into `texts`, which outlives the call below.
        std::optional<std::string_view> function;
        if (texts.function) function = *texts.function;
        return CloudAttempt{Kind::Denied, {}, forbidden_reply_error(function, body, texts.refused_label)};
    }
    auto reply = interpret_function_reply(status, body, texts.reply_label);
    switch (reply.kind) {
        case FunctionReply::Kind::Success: return CloudAttempt{Kind::Completed, std::move(reply.value), {}};
        case FunctionReply::Kind::FunctionError:
            return failed(cloud_function_failure(operation, reply.error, reply.status, texts.default_message));
        case FunctionReply::Kind::NotFound: {
            log_cloud_failure(trimmed_text(operation), "E_NOT_FOUND", reply.error, 404);
            ApiError missing = ApiError::make("E_NOT_FOUND", texts.function ? fmt::format("Cloud function '{}' is unavailable.",
                                                                                            trimmed_text(*texts.function))
                                                                            : std::string("Cloud upload is unavailable."));
            missing.data = not_found_details(reply.error);
            return failed(std::move(missing));
        }
        case FunctionReply::Kind::Invalid: break;
    }
    // Reached for Invalid only, whose error was already completed, outcome included, by
    // interpret_function_reply.
    return failed(std::move(reply.invalid));
}

}  // namespace ostrel::cloud
