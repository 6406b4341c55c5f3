#pragma once
// In-memory byte streams and hand-built message bodies for the UDT tests.
#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "ostrel/tv/udt.h"

namespace ostrel::tv::test {

// Serves its bytes in reads of at most `step` bytes.
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::vector<std::uint8_t> bytes, std::size_t step = 7) : bytes_(std::move(bytes)), step_(step) {}
    std::expected<std::size_t, std::error_code> read_some(std::span<std::uint8_t> out) override {
        const std::size_t n = std::min({out.size(), bytes_.size() - at_, step_});
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at_), n, out.begin());
        at_ += n;
        return n;
    }
    std::size_t consumed() const { return at_; }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t step_;
    std::size_t at_ = 0;
};

inline void put_be32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// A reply body: C, P, 4 unread bytes, control, payload; `extra_p` is added to
// the announced payload length.
inline std::vector<std::uint8_t> message(std::string_view control, std::string_view payload = {},
                                         std::uint32_t extra_p = 0) {
    std::vector<std::uint8_t> body(12 + control.size() + payload.size());
    put_be32(body.data(), static_cast<std::uint32_t>(control.size()));
    put_be32(body.data() + 4, static_cast<std::uint32_t>(payload.size()) + extra_p);
    std::copy(control.begin(), control.end(), body.begin() + 12);
    std::copy(payload.begin(), payload.end(), body.begin() + 12 + static_cast<std::ptrdiff_t>(control.size()));
    return body;
}

}  // namespace ostrel::tv::test
