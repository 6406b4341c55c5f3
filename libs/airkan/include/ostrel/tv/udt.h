#pragma once
// The UDT framed channel of the TV-side service: 16-byte frame headers with
// a body length, JSON control objects and payloads inside bodies. Lengths
// from the peer are checked before anything they announce is read.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "ostrel/tv/error.h"

namespace ostrel::tv {

inline constexpr std::uint8_t kUdtMagic = 0x55;
inline constexpr std::uint32_t kUdtMaxBody = 1024 * 1024;  // a longer body is refused unread
inline constexpr std::uint16_t kUdtRequestType = 0x0401;

// The source a frame is read from (a connection, or memory in tests).
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Reads up to `out.size()` bytes; 0 at the end of the stream.
    virtual std::expected<std::size_t, std::error_code> read_some(std::span<std::uint8_t> out) = 0;
};

std::array<std::uint8_t, 16> udt_header(std::uint32_t body_length, std::uint16_t type1, std::uint16_t type2);

// The opening frame (header and its ten body bytes).
std::vector<std::uint8_t> udt_opening_frame();
// A request frame around `control` JSON and an optional `payload` JSON.
std::vector<std::uint8_t> udt_request_frame(std::string_view control, std::string_view payload = {});

// One frame's body. Errors: Io with the read error's text (an early end
// included), Protocol "invalid UDT magic 0x{byte}", Protocol "UDT payload too
// large: {n} bytes" (decided from the header alone).
std::expected<std::vector<std::uint8_t>, TvError> read_udt_frame(ByteSource& source);

// The method's return value as JSON text when `body` answers `request_id`;
// none when it belongs to another request or carries nothing usable. Errors:
// Protocol "UDT payload truncated", "unparsable UDT control JSON: {reason}".
std::expected<std::optional<std::string>, TvError> udt_method_return(std::span<const std::uint8_t> body,
                                                                     std::string_view request_id);

}  // namespace ostrel::tv
