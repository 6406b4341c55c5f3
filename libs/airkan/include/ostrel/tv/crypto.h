#pragma once
// The cryptography of PIN pairing and of requests to a TV: the library's
// Base64 form, recovery of the TV's public key with the PIN, query signing,
// raw RSA encryption for the TV and the random numeric code. Pure functions
// apart from the random source; any thread.
//
// The two keys come from TvKeys, a setting whose defaults are built in. Never
// log them, nor anything derived from them.
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/tv/error.h"

namespace ostrel::tv {

struct TvKeys {
    // Keys the HMAC-SHA256 rounds that derive the PIN key: 36 ASCII characters.
    std::string derivation_key = "3f2c9a4e-8b71-4d06-a5e2-c71b09d4f638";
    // Keys the HMAC-SHA1 of signed queries: 32 hex digits, used as ASCII.
    std::string signing_key = "9e41c07b25d8f36a1b4e7c0d582a96f3";
};

// Library Base64: standard Base64 with every "=" written "$".
std::string encode_b64(std::span<const std::uint8_t> bytes);
std::string encode_b64(std::string_view bytes);
// Strict: canonical padding ("$" or "="), no other characters, no stray bits.
// Crypto "Base64 decode failed: {reason}".
std::expected<std::vector<std::uint8_t>, TvError> decode_b64(std::string_view text);

// Recovers the TV's public key text from a "requestAuth" reply's `public_key`
// with the PIN shown on the TV. A wrong PIN is WrongCode
// ("the PIN does not match the one shown on the TV"); text that is not
// library Base64 is Crypto. Costs 10000 HMAC rounds: run it on the blocking
// pool (decrypt_tv_key_on_pool), never on an async runtime's or a UI thread.
std::expected<std::string, TvError> decrypt_tv_key(std::string_view pin, std::string_view verify_code_additional,
                                                   std::string_view public_key, const TvKeys& keys = {});

// The same recovery for the PIN pairing of the TV-side service, whose seed is
// the PIN followed directly by `verify_code_additional`. Same errors and cost.
std::expected<std::string, TvError> verify_pin(std::string_view pin, std::string_view verify_code_additional,
                                               std::string_view public_key, const TvKeys& keys = {});

// A fresh RSA-512 key pair (exponent 65537) of which only the public half is
// kept: library Base64 of its SubjectPublicKeyInfo DER. Crypto errors
// "RSA keygen error: {reason}", "RSA export error: {reason}".
std::expected<std::string, TvError> make_client_public_key();

// decrypt_tv_key on the process's blocking pool; `done` runs on a pool thread.
void decrypt_tv_key_on_pool(std::string pin, std::string verify_code_additional, std::string public_key,
                            std::move_only_function<void(std::expected<std::string, TvError>)> done,
                            TvKeys keys = {});

// "{query}&timestamp={t}&opaque={hmac}" ("timestamp={t}&opaque=..." for an
// empty query); the token enters the HMAC but not the result.
std::string sign_query(std::string_view query, std::string_view token, std::uint64_t timestamp,
                       const TvKeys& keys = {});

// Textbook RSA (no padding, as the TV expects) of `payload` under the TV's
// public key (library Base64 of a DER SubjectPublicKeyInfo), written as at
// least 256 bytes, in library Base64. Crypto errors: "Failed to parse TV RSA
// public key: {reason}", "payload does not fit in one RSA block". Deterministic
// by the peer's design: use it for nothing else.
std::expected<std::string, TvError> encrypt_for_tv(std::string_view tv_public_key,
                                                   std::span<const std::uint8_t> payload);

// A six-digit number (100000 to 999999) whose first digit checks the others.
std::uint32_t make_random_code();

}  // namespace ostrel::tv
