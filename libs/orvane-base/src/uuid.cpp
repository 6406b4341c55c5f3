#include "orvane/base/uuid.h"

#include <array>
#include <cerrno>
#include <stdexcept>

#include <sys/random.h>

namespace orvane::base {

std::string uuid_v4() {
    std::array<unsigned char, 16> b{};
    // The kernel's source, not a library's: identifiers are made on worker
    // threads that may still run while the process exits and its libraries
    // tear down their state.
    std::size_t got = 0;
    while (got < b.size()) {
        const ssize_t n = ::getrandom(b.data() + got, b.size() - got, 0);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            // Identifiers from a broken generator could collide or be guessed.
            throw std::runtime_error("the system random source failed");
        }
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += kHex[b[i] >> 4];
        out += kHex[b[i] & 0x0F];
    }
    return out;
}

}  // namespace orvane::base
