#pragma once
// Argument checks shared by the device members: a failed conversion as the
// error a script sees, and the string-only conversion.
#include <optional>
#include <string>

#include <fmt/format.h>
#include <vesk/value.h>

#include "orvane/logic/api_error.h"
#include "orvane/logic/converters.h"

namespace orvane::logic::device {

inline ApiError conversion_error(const ConversionError& error) {
    auto api = vesk::host_error(error.code, error.message);
    api.name = error.name;
    return api;
}

// A string and nothing else: TypeError E_TYPE "Expected JSValue to be type
// string, but got <kind>" for any other value.
inline std::expected<std::string, ApiError> string_arg(const vesk::Value& value) {
    if (auto text = value.as_string(); text && value.is_string()) return std::move(*text);
    return std::unexpected(conversion_error(
        {"TypeError", "E_TYPE", fmt::format("Expected JSValue to be type string, but got {}", value_kind_name(value)),
         std::nullopt}));
}

}  // namespace orvane::logic::device
