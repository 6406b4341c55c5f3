/*
 * Turns an ApiError into a CloudCallFailure by reading the JSON in its data field. The message and
 * a class derived from the error code are set first, so data that is absent or not an object still
 * gives a usable failure. The class is refined last, once kind and code have been read.
 */
#include "ostrel/cloud/call_failure.h"

#include <nlohmann/json.hpp>

#include "orvane/base/text.h"

namespace ostrel::cloud {
namespace {
namespace call_failure_detail {

// The script runtime's code for a thrown value that is not one of its errors.
constexpr std::string_view kThrownValueCode = "E_JS_THROWN";

// An absent key, a value that is not a string and one of white space alone all give nullopt, so
// callers see either real text or nothing: " ran " gives "ran".
std::optional<std::string> trimmed_text(const nlohmann::ordered_json& data, const char* key) {
    const auto found = data.find(key);
    if (found == data.end() || !found->is_string()) return std::nullopt;
    const auto text = orvane::base::trim_white_space(found->get_ref<const std::string&>());
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

}  // namespace call_failure_detail
}  // namespace

CloudCallFailure read_cloud_call_failure(const ApiError& error) {
    using namespace call_failure_detail;
    CloudCallFailure failure;
    failure.message = error.message;
    // A value the script threw: its text, and nothing of its data is the service's.
    if (error.code == kThrownValueCode) {
        if (failure.message.empty()) failure.message = "JavaScript threw a value";
        failure.failure_class = CloudErrorCode::Failed;
        return failure;
    }
    failure.failure_class = cloud_error_code_from_text(error.code);
    if (!error.data) return failure;
    // With exceptions turned off, malformed JSON gives a discarded value, which is not an object
    // and so takes the early return below.
    const auto data = nlohmann::ordered_json::parse(*error.data, nullptr, false);
    if (!data.is_object()) return failure;
    failure.function = trimmed_text(data, "function");
    failure.code = trimmed_text(data, "code");
    failure.locale = trimmed_text(data, "locale");
    // Kept as JSON text whatever its type, so a null becomes "null". The ordered parser keeps the
    // keys in the order they came.
    if (const auto details = data.find("details"); details != data.end()) failure.details = details->dump();
    const auto kind = trimmed_text(data, "kind");
    // An unknown or absent kind matches neither test and leaves the default; outcome below works
    // the same way.
    if (kind == "business") failure.kind = CloudCallFailure::Kind::Business;
    if (kind == "platform") failure.kind = CloudCallFailure::Kind::Platform;
    const auto retryable = data.find("retryable");
    // Only a JSON true counts; the string "true" or the number 1 gives false.
    failure.retryable = retryable != data.end() && retryable->is_boolean() && retryable->get<bool>();
    const auto outcome = trimmed_text(data, "outcome");
    if (outcome == "notRun") failure.outcome = CloudCallFailure::Outcome::NotRun;
    if (outcome == "unknown") failure.outcome = CloudCallFailure::Outcome::Unknown;
    if (outcome == "ran") failure.outcome = CloudCallFailure::Outcome::Ran;
    failure.failure_class = refine_delegate_not_allowed(failure.failure_class, kind, failure.code);
    return failure;
}

}  // namespace ostrel::cloud
