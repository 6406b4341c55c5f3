#pragma once
// The error a cloud operation hands to scripts: a name ("Error", or
// "TypeError" for option conversions), a code text ("E_NOT_FOUND", ...) and a
// message. Data members travel separately where a Part adds them.
#include <expected>
#include <string>
#include <utility>

namespace ostrel::cloud {

struct ApiError {
    std::string name = "Error";
    std::string code;
    std::string message;

    static ApiError make(std::string code, std::string message) {
        return ApiError{"Error", std::move(code), std::move(message)};
    }
    friend bool operator==(const ApiError&, const ApiError&) = default;
};

// "{code}: {message}", for logs.
inline std::string to_string(const ApiError& error) { return error.code + ": " + error.message; }

template <class T>
using CloudResult = std::expected<T, ApiError>;

}  // namespace ostrel::cloud
