#pragma once
// The host's RSA key as the ADB client uses it: read from PEM (PKCS#8, or
// PKCS#1 "RSA PRIVATE KEY"; encrypted PEM and other key types are refused),
// made afresh (2048 bits, exponent 65537), written as PKCS#8 PEM, signing the
// device's AUTH token, and the one-line public key that devices store.
// Copies share one immutable key; any thread.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "ostrel/adb/error.h"

namespace ostrel::adb {

class RsaKey {
public:
    // PKCS#8 first, then PKCS#1. Error: Key "Failed to parse private key PEM
    // (neither PKCS#8 nor PKCS#1)" (also for a non-RSA or encrypted key).
    static AdbResult<RsaKey> from_pem(std::string_view pem);
    // RSA-2048, exponent 65537; blocks for a noticeable time (run it on a
    // blocking pool). Error: Key "Failed to generate RSA key: <cause>".
    static AdbResult<RsaKey> generate();

    // PKCS#8 PEM text, 64-column base64 lines ended by LF. Error: Key
    // "Failed to export PKCS#8 PEM: <cause>".
    AdbResult<std::string> to_pkcs8_pem() const;
    // The PKCS#1 v1.5 signature of a 20-byte token taken as a SHA-1 digest.
    AdbResult<std::string> sign_token(std::span<const std::uint8_t> token) const;
    // Modulus size in bits.
    int bits() const;
    // Whether both hold the same key (same modulus and exponent).
    bool same_key(const RsaKey& other) const;

    struct Impl;
    const Impl& impl() const { return *impl_; }

private:
    explicit RsaKey(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<const Impl> impl_;
};

// The comment that ends the public-key line.
inline constexpr std::string_view kPublicKeyComment = "ostrel@host";

// The public key as devices store it: base64 of the 524-byte Android RSA
// public-key structure, a blank and `comment` (no line end). Only 2048-bit
// keys fit: others fail with Key "the ADB public-key format needs a 2048-bit
// RSA key (this one has <n> bits)".
AdbResult<std::string> public_key_line(const RsaKey& key, std::string_view comment = kPublicKeyComment);

}  // namespace ostrel::adb
