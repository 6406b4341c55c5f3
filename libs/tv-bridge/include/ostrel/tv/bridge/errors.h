#pragma once
// TV failures as script errors. Every TV script error has name "Error", code
// "E_ERROR", no data, and a message that starts with the TV code text
// ("E_TV_<KIND>"), ": " and the detail; scripts and the bridge recognise a TV
// failure by that prefix. Plain values; any thread.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "ostrel/adb/error.h"
#include "ostrel/tv/error.h"

namespace vesk {
struct Error;
}

namespace ostrel::tv::bridge {

// Literal codes of failures that have no kind.
inline constexpr std::string_view kCodeInvalidArg = "E_TV_INVALID_ARG";
inline constexpr std::string_view kCodeUnsupported = "E_TV_UNSUPPORTED";
inline constexpr std::string_view kCodeInternal = "E_TV_INTERNAL";
inline constexpr std::string_view kCodeIo = "E_TV_IO";
inline constexpr std::string_view kCodeUnauthorized = "E_TV_UNAUTHORIZED";
inline constexpr std::string_view kCodeCancelled = "E_TV_CANCELLED";
inline constexpr std::string_view kCodeWrongCode = "E_TV_WRONG_CODE";

// "E_TV" and, for each character of the kind's name, "_" + a capital letter,
// a small letter made capital, anything else as it is: WrongCode gives
// E_TV_WRONG_CODE.
std::string tv_code_text(std::string_view kind_name);

// The one constructor of TV script errors.
vesk::Error tv_api_error(std::string_view code, std::string_view message);
// The same with a failure's display text as the message.
vesk::Error tv_api_error_from(std::string_view code, const std::string& failure);
vesk::Error tv_api_error_from(std::string_view code, const std::error_code& failure);

// NotPaired becomes E_TV_UNAUTHORIZED; every other kind its code text. The
// source error is dropped, never shown.
vesk::Error tv_error_to_api(TvError error);
vesk::Error adb_error_to_api(adb::AdbError error);

// The path of a TV state file: the application's state folder joined with
// `name`; E_TV_IO with the cause when the folder is unknown.
std::expected<std::filesystem::path, vesk::Error> tv_state_file(std::string_view name);

}  // namespace ostrel::tv::bridge
