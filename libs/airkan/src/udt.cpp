#include "ostrel/tv/udt.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace ostrel::tv {
namespace {

constexpr std::size_t kHeaderBytes = 16;
constexpr std::size_t kMessageHead = 12;

std::uint32_t read_u32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

void put_u32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

std::expected<void, TvError> read_exact(ByteSource& source, std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        auto got = source.read_some(out.subspan(done));
        if (!got) return std::unexpected(TvError(TvErrorKind::Io, got.error().message()));
        if (*got == 0) return std::unexpected(TvError(TvErrorKind::Io, "failed to fill whole buffer"));
        done += *got;
    }
    return {};
}

}  // namespace

std::array<std::uint8_t, 16> udt_header(std::uint32_t body_length, std::uint16_t type1, std::uint16_t type2) {
    std::array<std::uint8_t, 16> h{};
    h[0] = kUdtMagic;
    h[1] = 0x10;
    h[7] = 0x10;
    put_u32(&h[8], body_length);
    h[12] = static_cast<std::uint8_t>(type1 >> 8);
    h[13] = static_cast<std::uint8_t>(type1);
    h[14] = static_cast<std::uint8_t>(type2 >> 8);
    h[15] = static_cast<std::uint8_t>(type2);
    return h;
}

std::vector<std::uint8_t> udt_opening_frame() {
    static constexpr std::uint8_t kBody[] = {0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x04, 0x01, 0x04, 0x01};
    const auto header = udt_header(sizeof kBody, 0, 0);
    std::vector<std::uint8_t> frame(kHeaderBytes + sizeof kBody);
    std::copy(header.begin(), header.end(), frame.begin());
    std::copy(std::begin(kBody), std::end(kBody), frame.begin() + kHeaderBytes);
    return frame;
}

std::vector<std::uint8_t> udt_request_frame(std::string_view control, std::string_view payload) {
    const auto c = static_cast<std::uint32_t>(control.size());
    const auto p = static_cast<std::uint32_t>(payload.size());
    const auto header = udt_header(c + p + kMessageHead, kUdtRequestType, kUdtRequestType);
    std::vector<std::uint8_t> frame(kHeaderBytes + kMessageHead + control.size() + payload.size());
    std::copy(header.begin(), header.end(), frame.begin());
    put_u32(&frame[kHeaderBytes], c);
    put_u32(&frame[kHeaderBytes + 8], p);
    auto out = frame.begin() + kHeaderBytes + kMessageHead;
    out = std::copy(control.begin(), control.end(), out);
    std::copy(payload.begin(), payload.end(), out);
    return frame;
}

std::expected<std::vector<std::uint8_t>, TvError> read_udt_frame(ByteSource& source) {
    std::array<std::uint8_t, kHeaderBytes> header{};
    if (auto got = read_exact(source, header); !got) return std::unexpected(got.error());
    if (header[0] != kUdtMagic)
        return std::unexpected(TvError(TvErrorKind::Protocol, fmt::format("invalid UDT magic 0x{:02x}", header[0])));
    const std::uint32_t length = read_u32(&header[8]);
    // Decided from the header alone: nothing the peer announces is read or reserved past the cap.
    if (length > kUdtMaxBody)
        return std::unexpected(TvError(TvErrorKind::Protocol, fmt::format("UDT payload too large: {} bytes", length)));
    std::vector<std::uint8_t> body(length);
    if (auto got = read_exact(source, body); !got) return std::unexpected(got.error());
    return body;
}

std::expected<std::optional<std::string>, TvError> udt_method_return(std::span<const std::uint8_t> body,
                                                                     std::string_view request_id) {
    if (body.size() < kMessageHead) return std::optional<std::string>();
    const std::uint64_t c = read_u32(body.data());
    const std::uint64_t p = read_u32(body.data() + 4);
    // In 64 bits: peer values cannot wrap past the check.
    if (kMessageHead + c + p > body.size())
        return std::unexpected(TvError(TvErrorKind::Protocol, "UDT payload truncated"));
    const auto* control_begin = reinterpret_cast<const char*>(body.data() + kMessageHead);
    nlohmann::json control;
    try {
        control = nlohmann::json::parse(control_begin, control_begin + c);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(TvError(TvErrorKind::Protocol, fmt::format("unparsable UDT control JSON: {}", e.what())));
    }
    if (control.is_object()) {
        if (auto id = control.find("requestId"); id != control.end() && id->is_string() &&
                                                 id->get_ref<const std::string&>() != request_id)
            return std::optional<std::string>();
        if (auto outer = control.find("control"); outer != control.end() && outer->is_object()) {
            if (auto method = outer->find("method"); method != outer->end() && method->is_object()) {
                if (auto ret = method->find("methodReturn"); ret != method->end() && ret->is_object())
                    return std::optional<std::string>(ret->dump());
            }
        }
    }
    if (p == 0) return std::optional<std::string>();
    const char* payload_begin = control_begin + c;
    const auto payload = nlohmann::json::parse(payload_begin, payload_begin + p, nullptr, false);
    if (payload.is_discarded()) return std::optional<std::string>();
    const nlohmann::json* chosen = &payload;
    if (payload.is_object()) {
        if (auto ret = payload.find("methodReturn"); ret != payload.end() && ret->is_object()) chosen = &*ret;
    }
    if (chosen->is_object() && chosen->contains("status")) return std::optional<std::string>(chosen->dump());
    return std::optional<std::string>();
}

}  // namespace ostrel::tv
