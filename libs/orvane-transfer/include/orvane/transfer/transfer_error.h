#pragma once
// The transfer layer's error: a kind and its message. The display text puts the
// kind's prefix in front ("resource not found: download not found: t1").
#include <cstdint>
#include <string>

namespace orvane::transfer {

struct TransferError {
    enum class Kind : std::uint8_t {
        InvalidParameter,
        ResourceNotFound,
        UnsupportedOperation,
        Runtime,
        Io,        // the message is the I/O error's text
        Json,      // the message is the JSON error's text
        Settings,  // the message is the settings error's text
    };
    Kind kind = Kind::Runtime;
    std::string message;

    friend bool operator==(const TransferError&, const TransferError&) = default;
};

// "invalid parameter: ", "resource not found: ", "unsupported operation: ",
// "runtime error: ", "i/o error: ", "json error: ", "settings error: " + message.
std::string to_string(const TransferError& error);

}  // namespace orvane::transfer
