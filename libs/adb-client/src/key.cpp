#include "ostrel/adb/key.h"

#include <array>
#include <cstring>
#include <memory>

#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "key_impl.h"
#include "orvane/base/base64url.h"
#include "orvane/base/openssl_error.h"

namespace ostrel::adb {
namespace {

constexpr std::string_view kParseFailure = "Failed to parse private key PEM (neither PKCS#8 nor PKCS#1)";
constexpr int kModulusWords = 64;  // 2048 bits: the only size the public-key structure holds

std::string openssl_cause() { return orvane::base::take_openssl_error("unknown OpenSSL failure"); }

struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
struct BnFree {
    void operator()(BIGNUM* b) const { BN_free(b); }
};
struct BnCtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct CtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct P8Free {
    void operator()(PKCS8_PRIV_KEY_INFO* p) const { PKCS8_PRIV_KEY_INFO_free(p); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// The first PEM block of `pem`: its label, whether it has headers (encrypted
// PKCS#1 carries Proc-Type and DEK-Info), and its DER content.
struct PemBlock {
    std::string label;
    bool has_headers = false;
    std::string der;
};

std::optional<PemBlock> read_pem(std::string_view pem) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) return std::nullopt;
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    if (PEM_read_bio(bio.get(), &name, &header, &data, &length) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    PemBlock block{name, header != nullptr && header[0] != '\0',
                   std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length))};
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
    return block;
}

EVP_PKEY* rsa_only(EVP_PKEY* key) {
    if (key && EVP_PKEY_is_a(key, "RSA")) return key;
    EVP_PKEY_free(key);
    return nullptr;
}

EVP_PKEY* from_pkcs8(const PemBlock& block) {
    if (block.label != "PRIVATE KEY" || block.has_headers) return nullptr;
    const auto* p = reinterpret_cast<const unsigned char*>(block.der.data());
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, P8Free> info(
        d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(block.der.size())));
    if (!info) return nullptr;
    return rsa_only(EVP_PKCS82PKEY(info.get()));
}

EVP_PKEY* from_pkcs1(const PemBlock& block) {
    if (block.label != "RSA PRIVATE KEY" || block.has_headers) return nullptr;
    const auto* p = reinterpret_cast<const unsigned char*>(block.der.data());
    return rsa_only(d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(block.der.size())));
}

Bn bn_param(EVP_PKEY* key, const char* name) {
    BIGNUM* out = nullptr;
    EVP_PKEY_get_bn_param(key, name, &out);
    return Bn(out);
}

void put_le32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

}  // namespace

AdbResult<RsaKey> RsaKey::from_pem(std::string_view pem) {
    EVP_PKEY* key = nullptr;
    if (auto block = read_pem(pem)) {
        key = from_pkcs8(*block);
        if (!key) key = from_pkcs1(*block);
    }
    ERR_clear_error();
    if (!key) return std::unexpected(AdbError(AdbErrorKind::Key, std::string(kParseFailure)));
    return RsaKey(std::make_shared<const Impl>(key));
}

AdbResult<RsaKey> RsaKey::generate() {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<std::size_t>(2048));
    if (!key) return std::unexpected(AdbError(AdbErrorKind::Key, "Failed to generate RSA key: " + openssl_cause()));
    return RsaKey(std::make_shared<const Impl>(key));
}

AdbResult<std::string> RsaKey::to_pkcs8_pem() const {
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PKCS8PrivateKey(bio.get(), impl_->pkey, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return std::unexpected(AdbError(AdbErrorKind::Key, "Failed to export PKCS#8 PEM: " + openssl_cause()));
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

AdbResult<std::string> RsaKey::sign_token(std::span<const std::uint8_t> token) const {
    auto fail = [](std::string cause) {
        return std::unexpected(AdbError(AdbErrorKind::Key, "cannot sign the device's token: " + cause));
    };
    if (token.size() != 20) return fail(fmt::format("the token has {} bytes, not 20", token.size()));
    std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new(impl_->pkey, nullptr));
    std::size_t length = 0;
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha1()) != 1 ||
        EVP_PKEY_sign(ctx.get(), nullptr, &length, token.data(), token.size()) != 1)
        return fail(openssl_cause());
    std::string signature(length, '\0');
    if (EVP_PKEY_sign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length, token.data(),
                      token.size()) != 1)
        return fail(openssl_cause());
    signature.resize(length);
    return signature;
}

int RsaKey::bits() const { return EVP_PKEY_get_bits(impl_->pkey); }

bool RsaKey::same_key(const RsaKey& other) const { return EVP_PKEY_eq(impl_->pkey, other.impl_->pkey) == 1; }

AdbResult<std::string> public_key_line(const RsaKey& key, std::string_view comment) {
    auto fail = [](std::string message) { return std::unexpected(AdbError(AdbErrorKind::Key, std::move(message))); };
    if (key.bits() != kModulusWords * 32)
        return fail(fmt::format("the ADB public-key format needs a 2048-bit RSA key (this one has {} bits)", key.bits()));
    EVP_PKEY* pkey = key.impl().pkey;
    Bn n = bn_param(pkey, OSSL_PKEY_PARAM_RSA_N);
    Bn e = bn_param(pkey, OSSL_PKEY_PARAM_RSA_E);
    std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
    Bn r(BN_new()), rr(BN_new());
    if (!n || !e || !ctx || !r || !rr || BN_num_bits(e.get()) > 32) return fail("cannot read the RSA public key");
    // rr = (2^2048)^2 mod n, the Montgomery constant the device uses.
    if (BN_set_bit(r.get(), kModulusWords * 64) != 1 || BN_mod(rr.get(), r.get(), n.get(), ctx.get()) != 1)
        return fail("cannot compute the public-key structure: " + openssl_cause());
    std::array<unsigned char, kModulusWords * 4> n_le{}, rr_le{};
    if (BN_bn2lebinpad(n.get(), n_le.data(), n_le.size()) < 0 || BN_bn2lebinpad(rr.get(), rr_le.data(), rr_le.size()) < 0)
        return fail("cannot compute the public-key structure: " + openssl_cause());
    std::uint32_t n0 = 0;
    std::memcpy(&n0, n_le.data(), 4);  // the machine is little-endian, like the structure
    // -1 / n0 mod 2^32 by Newton's iteration (n0 is odd).
    std::uint32_t inv = n0;
    for (int i = 0; i < 5; ++i) inv *= 2 - n0 * inv;
    std::string blob;
    blob.reserve(524);
    put_le32(blob, kModulusWords);
    put_le32(blob, static_cast<std::uint32_t>(0u - inv));
    blob.append(reinterpret_cast<const char*>(n_le.data()), n_le.size());
    blob.append(reinterpret_cast<const char*>(rr_le.data()), rr_le.size());
    put_le32(blob, static_cast<std::uint32_t>(BN_get_word(e.get())));
    std::string encoded = orvane::base::base64_encode(
        std::span(reinterpret_cast<const std::uint8_t*>(blob.data()), blob.size()));
    encoded += ' ';
    encoded += comment;
    return encoded;
}

}  // namespace ostrel::adb
