#pragma once
// The one error of the TV pairing library: a message ready to show, one kind
// out of eighteen that callers branch on (the library itself branches on
// none), and the underlying cause where one exists. A plain value; any thread.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace ostrel::tv {

enum class TvErrorKind : std::uint8_t {
    Unreachable = 0,
    Timeout = 1,
    NoNetwork = 2,
    NotPaired = 3,
    WrongCode = 4,
    Rejected = 5,
    InstallFailed = 6,
    NotFound = 7,
    UninstallFailed = 8,
    SystemApp = 9,
    InvalidArg = 10,
    InvalidApk = 11,
    Unsupported = 12,
    Store = 13,
    Protocol = 14,
    Crypto = 15,
    Io = 16,
    Cancelled = 17,
};

// "Unreachable", "Timeout", ... as the kind is named.
std::string_view kind_name(TvErrorKind kind);
// "unreachable", "timeout", "no network", ..., "credential store", "i/o".
std::string_view kind_text(TvErrorKind kind);

// What a TvError was made from: an HTTP client failure or an I/O error.
struct TvErrorCause {
    std::string text;
    bool timeout = false;                  // the HTTP client reported a time-out
    std::optional<std::error_code> io;     // an I/O error's code
};

struct TvError {
    TvErrorKind kind = TvErrorKind::Io;
    std::string message;
    std::shared_ptr<const TvErrorCause> source;  // null when there is none

    TvError() = default;
    TvError(TvErrorKind k, std::string m) : kind(k), message(std::move(m)) {}

    // The message, a space and the kind's text in parentheses:
    // "not paired with this TV: call Tv::pair first (not paired)".
    std::string to_string() const;
    // Whether the cause is an HTTP time-out.
    bool is_timeout() const { return source && source->timeout; }
};

// An I/O error: kind Io, its own text as message, the error as source.
TvError tv_error_from_io(std::error_code error);
// An APK that cannot be opened or read: kind InvalidApk, "{path}: {error text}", no source.
TvError tv_error_from_apk_file(const std::filesystem::path& path, std::error_code error);
// Kind Crypto with `message`, no source.
TvError crypto_error(std::string message);
// Kind WrongCode, "the PIN does not match the one shown on the TV".
TvError pin_mismatch();

}  // namespace ostrel::tv
