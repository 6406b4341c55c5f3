#pragma once
// Why a control method failed: the kind a caller branches on and the text as
// the method family has always written it. The router turns it into the
// response's error: a kind with a code of its own is answered with that code
// and the text after its "(<code>): " prefix; every other kind is answered
// "request_failed" with the whole text.
//
// Pure values; any thread.
#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::control_runtime {

struct MethodError {
    enum class Kind : std::uint8_t {
        // Answered with their own code; the text starts "(<code>): ".
        Usage,
        NotFound,
        NotOpen,
        Ambiguous,
        Timeout,
        Permission,
        Unsupported,
        Unavailable,
        Stale,
        Failed,
        // Answered "request_failed" with the whole text.
        RequestFailed,  // any other failure
        InvalidArgs,    // "invalid args for {method}: {message}"
        NoService,      // the host installed nothing that serves it (the least forms' answers)
        NoCurrentTab,   // "no current browser tab"
        RuntimeThread,  // kRuntimeThreadRefusal: the caller drives an async runtime
        StepFailed,     // an asynchronous step threw, ended unanswered, or got no context
    };

    Kind kind = Kind::RequestFailed;
    std::string text;

    friend bool operator==(const MethodError&, const MethodError&) = default;
};

// The display text, exactly.
inline const std::string& to_string(const MethodError& error) { return error.text; }

// The code the client sees for `kind`: "usage" … "failed", else "request_failed".
std::string_view method_error_code(MethodError::Kind kind);

// A failure of `kind`: the text is "(<code>): {message}" for a kind answered
// with its own code, else `message` as it is.
MethodError method_error(MethodError::Kind kind, std::string message);

// InvalidArgs "invalid args for {method}: {message}" (argument_records.h).
MethodError invalid_args_error(std::string_view method, std::string_view message);

// A failure known only by its text: the kind its "(<code>): " prefix names,
// else RequestFailed. The text is kept as it is.
MethodError method_error(std::string text);

}  // namespace orvane::control_runtime
