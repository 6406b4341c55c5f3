#pragma once
// The one error of the ADB client: a message ready to show and one kind out of
// fourteen. A plain value; any thread.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace ostrel::adb {

enum class AdbErrorKind : std::uint8_t {
    Unreachable = 0,
    Timeout = 1,
    NoNetwork = 2,
    Unauthorized = 3,
    Disconnected = 4,
    Rejected = 5,
    InstallFailed = 6,
    NotFound = 7,
    SystemApp = 8,
    InvalidArg = 9,
    Protocol = 10,
    Key = 11,
    Io = 12,
    Cancelled = 13,
};

// "Unreachable", "Timeout", ... as the kind is named.
std::string_view kind_name(AdbErrorKind kind);

struct AdbError {
    AdbErrorKind kind = AdbErrorKind::Io;
    std::string message;
    std::string source;  // the underlying cause's text, when there is one; never shown to scripts

    AdbError() = default;
    AdbError(AdbErrorKind k, std::string m, std::string s = {})
        : kind(k), message(std::move(m)), source(std::move(s)) {}
};

template <class T>
using AdbResult = std::expected<T, AdbError>;

}  // namespace ostrel::adb
