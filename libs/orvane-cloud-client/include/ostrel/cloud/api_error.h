#pragma once
// The error a cloud operation hands to scripts: a name ("Error", or
// "TypeError" for option conversions), a code text ("E_NOT_FOUND", ...) and a
// message, and for some errors a data object (compact JSON text) that scripts
// see as the error's `data`.
#include <expected>
#include <optional>
#include <string>
#include <utility>

namespace ostrel::cloud {

struct ApiError {
    std::string name = "Error";
    std::string code;
    std::string message;
    std::optional<std::string> data;  // compact JSON object

    static ApiError make(std::string code, std::string message) {
        return ApiError{"Error", std::move(code), std::move(message), std::nullopt};
    }
    static ApiError with_data(std::string code, std::string message, std::string data) {
        return ApiError{"Error", std::move(code), std::move(message), std::move(data)};
    }
    friend bool operator==(const ApiError&, const ApiError&) = default;
};

// "{code}: {message}", for logs.
inline std::string to_string(const ApiError& error) { return error.code + ": " + error.message; }

template <class T>
using CloudResult = std::expected<T, ApiError>;

}  // namespace ostrel::cloud
