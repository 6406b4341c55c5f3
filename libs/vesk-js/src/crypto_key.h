#pragma once
// The crypto module's keys and their formats (crypto_key.cpp), beside the
// operations on them (crypto.cpp). The script half has normalised every
// algorithm and checked every usage before these run.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

namespace vesk::detail::crypto {

using Bytes = std::vector<std::uint8_t>;

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// The host object behind a script CryptoKey; never changed once made, so
// clones share it.
struct KeyData {
    std::string type;  // "secret", "public" or "private"
    bool extractable = false;
    std::string algorithm;  // the standard's name
    std::string hash;       // HMAC and RSA
    std::string curve;      // ECDSA and ECDH
    std::vector<std::string> usages;
    Bytes secret;  // secret keys
    // An HMAC key's length in bits: up to 7 bits short of its bytes.
    std::size_t length_bits = 0;
    Pkey pkey;     // the others
};
using Key = std::shared_ptr<KeyData>;

// A failure with the DOMException name the script sees.
struct Failure {
    std::string name;
    std::string message;
};
template <typename T>
using Outcome = std::expected<T, Failure>;

inline std::unexpected<Failure> fail(std::string name, std::string message) {
    return std::unexpected(Failure{std::move(name), std::move(message)});
}

const EVP_MD* digest_of(std::string_view name);
// The byte length of a curve's field elements (32, 48, 66), or 0.
std::size_t field_bytes(std::string_view curve);

// What an import or a generation is given, normalised by the script.
struct KeyRequest {
    std::string algorithm;
    std::string hash;
    std::string curve;
    std::optional<double> length;  // bits
    double modulus_length = 0;
    Bytes public_exponent;
    bool extractable = false;
    std::vector<std::string> usages;         // of the secret or private key
    std::vector<std::string> public_usages;  // of a generated pair's public key
    std::string type;                        // the imported key's
};

Outcome<Key> import_key(const KeyRequest& request, std::string_view format, std::span<const std::uint8_t> data,
                        const nlohmann::json* jwk);
// Raw, spki and pkcs8 give bytes; jwk gives `jwk_out`.
Outcome<Bytes> export_key(const KeyData& key, std::string_view format, nlohmann::json* jwk_out);
// A secret key, or a pair (public first). RSA pairs take long: run them off
// the runtime's thread.
Outcome<std::vector<Key>> generate_key(const KeyRequest& request);

// The raw public key of an Ed25519 or X25519 key.
Bytes raw_public(const EVP_PKEY* pkey);
// An RSA key's modulus length in bits and public exponent.
std::size_t rsa_modulus_bits(const EVP_PKEY* pkey);
Bytes rsa_public_exponent(const EVP_PKEY* pkey);

}  // namespace vesk::detail::crypto
