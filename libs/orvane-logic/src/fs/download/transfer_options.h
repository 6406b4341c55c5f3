#pragma once
// Option readers of the transfer members (downloadFile, uploadFile): every
// failure is 1002 with the text named, `undefined` and `null` count as absent.
//
// Threads: the calling worker.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <vesk/context.h>
#include <vesk/value.h>

#include "orvane/logic/api_error.h"

namespace orvane::logic::fs {

using StringPairs = std::vector<std::pair<std::string, std::string>>;

// The property, none when it is missing, undefined or null.
std::expected<std::optional<vesk::Value>, ApiError> optional_property(const vesk::Value& object, std::string_view key);

// "<api> <key> must be a string".
std::expected<std::optional<std::string>, ApiError> read_optional_string_option(const vesk::Value& options,
                                                                                std::string_view api,
                                                                                std::string_view key);
// "<api> requires <key>", "<api> <key> must be a string".
std::expected<std::string, ApiError> read_required_string_option(const vesk::Value& options, std::string_view api,
                                                                 std::string_view key);
// Own enumerable entries in their order; "<api> <key> must be an object",
// "<api> <key>.<name> must be a string"; undefined and null entries left out.
std::expected<StringPairs, ApiError> read_string_map_option(const vesk::Context& context, const vesk::Value& options,
                                                            std::string_view api, std::string_view key);

// A finite number above 0, rounded half away from zero and saturated, as a
// duration of at least 1 ms (the client reads 0 as no limit); else "<api>
// timeoutMs must be a positive number". None when absent.
std::expected<std::optional<std::chrono::milliseconds>, ApiError> read_timeout_option(const vesk::Value& options,
                                                                                     std::string_view api);

// Header names and values with a control character (CR, LF, NUL among them)
// are refused before anything is sent: "<api> headers must not contain
// control characters".
std::expected<void, ApiError> check_header_texts(const StringPairs& headers, std::string_view api);

}  // namespace orvane::logic::fs
