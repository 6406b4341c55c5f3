#pragma once
// A failed cloud call read back into its parts for the command line: the
// class of failure (from the error's code text, refined by a delegate refusal
// in its data), and what the service said of the function: its name, code,
// locale, details, whether it may be retried and whether it ran.
// Pure functions; any thread.
#include <cstdint>
#include <optional>
#include <string>

#include "ostrel/cloud/api_error.h"
#include "ostrel/cloud/error_codes.h"

namespace ostrel::cloud {

struct CloudCallFailure {
    enum class Kind : std::uint8_t { Business, Platform };      // data "kind"
    enum class Outcome : std::uint8_t { NotRun, Unknown, Ran };  // data "outcome"

    std::string message;
    std::optional<std::string> function;  // data texts: trimmed, empty counts as none
    std::optional<std::string> code;
    std::optional<std::string> locale;
    std::optional<std::string> details;  // compact JSON, as the data held it
    std::optional<Kind> kind;
    bool retryable = false;  // data "retryable" is exactly true
    std::optional<Outcome> outcome;
    CloudErrorCode failure_class = CloudErrorCode::Failed;

    friend bool operator==(const CloudCallFailure&, const CloudCallFailure&) = default;
};

// Never fails: data that is not an object fills only message and class.
CloudCallFailure read_cloud_call_failure(const ApiError& error);

}  // namespace ostrel::cloud
