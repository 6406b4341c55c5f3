#pragma once
// Screenshot results of the command line: the PNG bytes out of a result, the
// default file name's parts, and where the bytes go.
//
// Blocking (file system, standard output); the command-line thread only.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/control/failure_kinds.h"
#include "orvane/control/messages.h"

namespace orvane::control {

// The bytes of the strict, padded standard base64 text at result.image.data.
// Errors: "{method} response missing image.data" (no string there);
// "failed to base64-decode screenshot payload", the decoder's error as cause.
// Nothing checks that the bytes are a PNG image.
std::expected<std::vector<std::uint8_t>, CommandError> decode_screenshot_payload(const Json& result,
                                                                              std::string_view method);

// The local time as "%Y%m%d-%H%M%S".
std::string screenshot_timestamp();

// Every character (Unicode scalar value) that is not an ASCII letter or digit
// becomes one "-".
std::string file_name_token(std::string_view text);

// Writes the bytes:
//  - `output` "-": to standard output, byte for byte, nothing else printed
//    ("failed to write screenshot to stdout");
//  - `output` none: to <working dir>/.orvane/screenshots/<default_file_name>;
//  - otherwise to that path (relative to the working directory).
// Missing parent folders are created ("failed to create {path}"); the file is
// created or replaced ("failed to write {path}"); then "{path}  ({n} bytes)"
// is printed on standard output.
CommandResult write_screenshot(std::optional<std::string> output, std::string default_file_name,
                               const std::vector<std::uint8_t>& bytes);

}  // namespace orvane::control
