#include "orvane/control_runtime/method_error.h"

#include <array>
#include <utility>

#include "orvane/control_runtime/argument_records.h"

namespace orvane::control_runtime {
namespace {

using Kind = MethodError::Kind;

struct CodedKind {
    Kind kind;
    std::string_view code;
};

constexpr std::array<CodedKind, 10> kCodedKinds = {{{Kind::Usage, "usage"},
                                                    {Kind::NotFound, "not_found"},
                                                    {Kind::NotOpen, "not_open"},
                                                    {Kind::Ambiguous, "ambiguous"},
                                                    {Kind::Timeout, "timeout"},
                                                    {Kind::Permission, "permission"},
                                                    {Kind::Unsupported, "unsupported"},
                                                    {Kind::Unavailable, "unavailable"},
                                                    {Kind::Stale, "stale"},
                                                    {Kind::Failed, "failed"}}};

std::string prefix_of(std::string_view code) {
    std::string prefix = "(";
    prefix += code;
    prefix += "): ";
    return prefix;
}

}  // namespace

std::string_view method_error_code(Kind kind) {
    for (const auto& coded : kCodedKinds)
        if (coded.kind == kind) return coded.code;
    return "request_failed";
}

MethodError method_error(Kind kind, std::string message) {
    for (const auto& coded : kCodedKinds)
        if (coded.kind == kind) return MethodError{kind, prefix_of(coded.code) + message};
    return MethodError{kind, std::move(message)};
}

MethodError invalid_args_error(std::string_view method, std::string_view message) {
    return MethodError{Kind::InvalidArgs, invalid_args(method, message)};
}

MethodError method_error(std::string text) {
    for (const auto& coded : kCodedKinds)
        if (text.starts_with(prefix_of(coded.code))) return MethodError{coded.kind, std::move(text)};
    return MethodError{Kind::RequestFailed, std::move(text)};
}

}  // namespace orvane::control_runtime
