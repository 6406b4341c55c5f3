#include "orvane/base/uuid.h"

#include <cerrno>
#include <stdexcept>

#include <openssl/evp.h>
#include <sys/random.h>

#include "orvane/base/text.h"

namespace orvane::base {
namespace {

std::optional<std::uint8_t> hex_value(char c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
    return std::nullopt;
}

// 32 hex digits, with hyphens exactly after digits 8, 12, 16 and 20 when
// `hyphenated`.
std::optional<UuidBytes> parse_digits(std::string_view text, bool hyphenated) {
    if (text.size() != (hyphenated ? 36u : 32u)) return std::nullopt;
    UuidBytes out{};
    std::size_t digit = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
            if (text[i] != '-') return std::nullopt;
            continue;
        }
        const auto value = hex_value(text[i]);
        if (!value) return std::nullopt;
        auto& byte = out[digit / 2];
        byte = static_cast<std::uint8_t>(digit % 2 == 0 ? *value << 4 : byte | *value);
        ++digit;
    }
    return out;
}

}  // namespace

std::string uuid_v4() {
    UuidBytes b{};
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
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return format_uuid(b);
}

UuidBytes uuid_v5(const UuidBytes& name_space, std::string_view name) {
    std::string input(reinterpret_cast<const char*>(name_space.data()), name_space.size());
    input.append(name);
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    // SHA-1 cannot fail on a buffer in memory; a broken library would give
    // identifiers that do not match other implementations.
    if (EVP_Digest(input.data(), input.size(), digest.data(), &length, EVP_sha1(), nullptr) != 1 || length < 16)
        throw std::runtime_error("SHA-1 digest failed");
    UuidBytes out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = digest[i];
    out[6] = static_cast<std::uint8_t>((out[6] & 0x0F) | 0x50);  // version 5
    out[8] = static_cast<std::uint8_t>((out[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return out;
}

std::string format_uuid(const UuidBytes& uuid) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < uuid.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += kHex[uuid[i] >> 4];
        out += kHex[uuid[i] & 0x0F];
    }
    return out;
}

std::optional<UuidBytes> parse_uuid(std::string_view text) {
    constexpr std::string_view kUrn = "urn:uuid:";
    if (text.size() == 38 && text.front() == '{' && text.back() == '}')
        return parse_digits(text.substr(1, 36), true);
    if (text.size() == kUrn.size() + 36 && equals_ignore_ascii_case(text.substr(0, kUrn.size()), kUrn))
        return parse_digits(text.substr(kUrn.size()), true);
    if (text.size() == 32) return parse_digits(text, false);
    return parse_digits(text, true);
}

}  // namespace orvane::base
