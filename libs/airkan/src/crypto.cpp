#include "ostrel/tv/crypto.h"

#include <algorithm>
#include <array>
#include <memory>
#include <random>

#include <fmt/format.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/x509.h>

#include "orvane/base/base64url.h"
#include "orvane/base/openssl_error.h"
#include "orvane/base/text.h"
#include "orvane/messaging/blocking_pool.h"

namespace ostrel::tv {
namespace {

constexpr int kDerivationRounds = 10000;
constexpr std::size_t kSeedBuffer = 1024;
constexpr std::size_t kSeedFilled = 1000;
constexpr std::string_view kPlainPrefix = "airkan";
constexpr std::size_t kKeyTextOffset = 22;
constexpr std::size_t kMinRsaBlock = 256;
constexpr int kMinModulusBits = 1024;
constexpr int kMaxModulusBits = 8192;

struct BnDeleter {
    void operator()(BIGNUM* b) const { BN_free(b); }
};
struct BnCtxDeleter {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct PkeyDeleter {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CipherCtxDeleter {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnDeleter>;

std::string openssl_text() { return orvane::base::take_openssl_error("unknown error"); }

bool is_continuation(std::uint8_t c) { return (c & 0xC0) == 0x80; }

}  // namespace

std::string encode_b64(std::span<const std::uint8_t> bytes) {
    std::string text = orvane::base::base64_encode(bytes);
    std::replace(text.begin(), text.end(), '=', '$');
    return text;
}

std::string encode_b64(std::string_view bytes) {
    return encode_b64(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::expected<std::vector<std::uint8_t>, TvError> decode_b64(std::string_view text) {
    std::string standard(text);
    std::replace(standard.begin(), standard.end(), '$', '=');
    auto bytes = orvane::base::base64_decode(standard);
    if (!bytes) return std::unexpected(crypto_error("Base64 decode failed: " + bytes.error().to_string()));
    return std::move(*bytes);
}

namespace {

// The TV's key text inside `public_key`, under the AES key and vector derived from `seed`.
std::expected<std::string, TvError> recover_tv_key(std::string_view seed, std::string_view public_key,
                                                   const TvKeys& keys) {
    std::array<std::uint8_t, kSeedBuffer> buffer{};
    if (!seed.empty()) {
        for (std::size_t i = 0; i < kSeedFilled; ++i) buffer[i] = static_cast<std::uint8_t>(seed[i % seed.size()]);
    }

    std::array<std::uint8_t, EVP_MAX_MD_SIZE> t{};
    unsigned int t_length = 0;
    const auto* key = reinterpret_cast<const unsigned char*>(keys.derivation_key.data());
    const int key_length = static_cast<int>(keys.derivation_key.size());
    if (!HMAC(EVP_sha256(), key, key_length, buffer.data(), buffer.size(), t.data(), &t_length))
        return std::unexpected(crypto_error("HMAC failed: " + openssl_text()));
    for (int round = 1; round < kDerivationRounds; ++round) {
        std::array<std::uint8_t, EVP_MAX_MD_SIZE> next{};
        if (!HMAC(EVP_sha256(), key, key_length, t.data(), t_length, next.data(), &t_length))
            return std::unexpected(crypto_error("HMAC failed: " + openssl_text()));
        t = next;
    }
    const std::string s = encode_b64(std::span<const std::uint8_t>(t.data(), t_length));
    if (s.size() < 32) return std::unexpected(crypto_error(fmt::format("Derived string too short: len={}", s.size())));
    const std::size_t half = s.size() / 2;
    if (s.size() - half < 16) return std::unexpected(crypto_error("Key or IV string segment too short"));
    const std::string aes_key = s.substr(0, 16);
    const std::string iv = s.substr(half, 16);

    auto cipher_text = decode_b64(public_key);
    if (!cipher_text) return std::unexpected(cipher_text.error());
    const auto& c = *cipher_text;
    if (c.empty() || c.size() % 16 != 0) return std::unexpected(pin_mismatch());

    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter> ctx(EVP_CIPHER_CTX_new());
    std::vector<std::uint8_t> plain(c.size() + 16);
    int out1 = 0;
    int out2 = 0;
    if (!ctx ||
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char*>(aes_key.data()),
                           reinterpret_cast<const unsigned char*>(iv.data())) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
        EVP_DecryptUpdate(ctx.get(), plain.data(), &out1, c.data(), static_cast<int>(c.size())) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), plain.data() + out1, &out2) != 1)
        return std::unexpected(crypto_error("AES failed: " + openssl_text()));
    plain.resize(static_cast<std::size_t>(out1 + out2));

    // PKCS#7, checked by hand so that every failure reads as a wrong PIN.
    const std::uint8_t pad = plain.back();
    if (pad < 1 || pad > 16 || pad > plain.size()) return std::unexpected(pin_mismatch());
    for (std::size_t i = plain.size() - pad; i < plain.size(); ++i) {
        if (plain[i] != pad) return std::unexpected(pin_mismatch());
    }
    plain.resize(plain.size() - pad);

    if (!orvane::base::is_valid_utf8({reinterpret_cast<const char*>(plain.data()), plain.size()}) || plain.size() < kKeyTextOffset + 1 ||
        !std::equal(kPlainPrefix.begin(), kPlainPrefix.end(), plain.begin()) ||
        is_continuation(plain[kKeyTextOffset]))
        return std::unexpected(pin_mismatch());
    return std::string(plain.begin() + kKeyTextOffset, plain.end());
}

}  // namespace

std::expected<std::string, TvError> decrypt_tv_key(std::string_view pin, std::string_view verify_code_additional,
                                                   std::string_view public_key, const TvKeys& keys) {
    return recover_tv_key(fmt::format("({}){}", pin, verify_code_additional), public_key, keys);
}

std::expected<std::string, TvError> verify_pin(std::string_view pin, std::string_view verify_code_additional,
                                               std::string_view public_key, const TvKeys& keys) {
    return recover_tv_key(fmt::format("{}{}", pin, verify_code_additional), public_key, keys);
}

std::expected<std::string, TvError> make_client_public_key() {
    // The TV takes a small key; it only ever enciphers short texts with it.
    std::unique_ptr<EVP_PKEY, PkeyDeleter> key(EVP_RSA_gen(512));
    if (!key) return std::unexpected(crypto_error("RSA keygen error: " + openssl_text()));
    unsigned char* der = nullptr;
    const int length = i2d_PUBKEY(key.get(), &der);
    if (length <= 0) return std::unexpected(crypto_error("RSA export error: " + openssl_text()));
    std::string out = encode_b64(std::span<const std::uint8_t>(der, static_cast<std::size_t>(length)));
    OPENSSL_free(der);
    return out;
}

void decrypt_tv_key_on_pool(std::string pin, std::string verify_code_additional, std::string public_key,
                            std::move_only_function<void(std::expected<std::string, TvError>)> done, TvKeys keys) {
    orvane::messaging::post_blocking([pin = std::move(pin), extra = std::move(verify_code_additional),
                                      key = std::move(public_key), done = std::move(done),
                                      keys = std::move(keys)]() mutable { done(decrypt_tv_key(pin, extra, key, keys)); });
}

std::string sign_query(std::string_view query, std::string_view token, std::uint64_t timestamp, const TvKeys& keys) {
    std::string base = query.empty() ? fmt::format("timestamp={}", timestamp)
                                     : fmt::format("{}&timestamp={}", query, timestamp);
    const std::string signed_text = fmt::format("{}&token={}", base, token);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int mac_length = 0;
    HMAC(EVP_sha1(), keys.signing_key.data(), static_cast<int>(keys.signing_key.size()),
         reinterpret_cast<const unsigned char*>(signed_text.data()), signed_text.size(), mac, &mac_length);
    base += "&opaque=";
    static constexpr char kHex[] = "0123456789abcdef";
    for (unsigned int i = 0; i < mac_length; ++i) {
        base += kHex[mac[i] >> 4];
        base += kHex[mac[i] & 0x0F];
    }
    return base;
}

std::expected<std::string, TvError> encrypt_for_tv(std::string_view tv_public_key,
                                                   std::span<const std::uint8_t> payload) {
    auto der = decode_b64(tv_public_key);
    if (!der) return std::unexpected(der.error());
    auto parse_error = [](std::string reason) {
        return std::unexpected(crypto_error("Failed to parse TV RSA public key: " + reason));
    };
    const unsigned char* cursor = der->data();
    std::unique_ptr<EVP_PKEY, PkeyDeleter> key(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(der->size())));
    if (!key) return parse_error(openssl_text());
    if (cursor != der->data() + der->size()) return parse_error("trailing bytes after the key");
    if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) return parse_error("not an RSA key");
    BIGNUM* n_raw = nullptr;
    BIGNUM* e_raw = nullptr;
    if (EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_N, &n_raw) != 1) return parse_error(openssl_text());
    Bn n(n_raw);
    if (EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_E, &e_raw) != 1) return parse_error(openssl_text());
    Bn e(e_raw);
    const int bits = BN_num_bits(n.get());
    if (bits < kMinModulusBits || bits > kMaxModulusBits)
        return parse_error(fmt::format("modulus of {} bits is outside {} to {}", bits, kMinModulusBits, kMaxModulusBits));
    if (payload.size() * 8 >= static_cast<std::size_t>(bits))
        return std::unexpected(crypto_error("payload does not fit in one RSA block"));

    // Raw RSA without padding: the TV's protocol fixes it.
    Bn m(BN_bin2bn(payload.data(), static_cast<int>(payload.size()), nullptr));
    Bn c(BN_new());
    std::unique_ptr<BN_CTX, BnCtxDeleter> ctx(BN_CTX_new());
    if (!m || !c || !ctx || BN_mod_exp(c.get(), m.get(), e.get(), n.get(), ctx.get()) != 1)
        return std::unexpected(crypto_error("RSA failed: " + openssl_text()));
    const std::size_t length = std::max<std::size_t>(kMinRsaBlock, static_cast<std::size_t>(BN_num_bytes(c.get())));
    std::vector<std::uint8_t> out(length);
    if (BN_bn2binpad(c.get(), out.data(), static_cast<int>(length)) < 0)
        return std::unexpected(crypto_error("RSA failed: " + openssl_text()));
    return encode_b64(out);
}

std::uint32_t make_random_code() {
    thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<int> digit(0, 9);
    std::uniform_int_distribution<int> last(1, 10);
    int drawn[5];
    for (int i = 0; i < 4; ++i) drawn[i] = digit(generator);
    drawn[4] = last(generator);
    if (drawn[4] == 10) drawn[4] = 9;
    // Check digit 1 to 9: a weighted sum of the drawn digits.
    int sum = 0;
    for (int i = 0; i < 5; ++i) sum += drawn[i] * (i + 2);
    const int check = sum % 9 + 1;
    std::uint32_t code = static_cast<std::uint32_t>(check);
    for (int i = 4; i >= 0; --i) code = code * 10 + static_cast<std::uint32_t>(drawn[i]);
    return code;
}

}  // namespace ostrel::tv
