// The host key: PEM forms read and refused, the PKCS#8 text written, and the
// public-key line devices store.
#include "ostrel/adb/key.h"

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/pem.h>

#include "key_impl.h"
#include "test_keys.h"

namespace ostrel::adb {
namespace {

std::string pem_of(EVP_PKEY* key, bool traditional, const EVP_CIPHER* cipher = nullptr) {
    BIO* bio = BIO_new(BIO_s_mem());
    char password[] = "secret";
    if (traditional) {
        PEM_write_bio_PrivateKey_traditional(bio, key, cipher, reinterpret_cast<unsigned char*>(password),
                                             cipher ? 6 : 0, nullptr, nullptr);
    } else {
        PEM_write_bio_PKCS8PrivateKey(bio, key, cipher, cipher ? password : nullptr, cipher ? 6 : 0, nullptr, nullptr);
    }
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(length));
    BIO_free(bio);
    return out;
}

TEST(RsaKeyTest, ThePkcs8TextHasItsLabelAnd64ColumnLines) {
    const auto& key = testing_keys::first();
    auto pem = key.to_pkcs8_pem();
    ASSERT_TRUE(pem);
    EXPECT_TRUE(pem->starts_with("-----BEGIN PRIVATE KEY-----\n"));
    EXPECT_TRUE(pem->ends_with("-----END PRIVATE KEY-----\n"));
    EXPECT_EQ(pem->find('\r'), std::string::npos);
    std::size_t start = 0, lines = 0;
    while (start < pem->size()) {
        const auto end = pem->find('\n', start);
        const auto line = pem->substr(start, end - start);
        if (!line.starts_with("-----")) {
            EXPECT_LE(line.size(), 64u);
            ++lines;
        }
        start = end + 1;
    }
    EXPECT_GT(lines, 20u);
    auto again = RsaKey::from_pem(*pem);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->same_key(key));
    EXPECT_EQ(again->bits(), 2048);
    EXPECT_FALSE(testing_keys::second().same_key(key));
}

TEST(RsaKeyTest, Pkcs1IsReadAndEverythingElseRefused) {
    EVP_PKEY* rsa = testing_keys::first().impl().pkey;
    auto pkcs1 = pem_of(rsa, true);
    ASSERT_TRUE(pkcs1.starts_with("-----BEGIN RSA PRIVATE KEY-----"));
    auto read = RsaKey::from_pem(pkcs1);
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->same_key(testing_keys::first()));

    EVP_PKEY* ec = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    ASSERT_NE(ec, nullptr);
    const std::pair<const char*, std::string> refused[] = {
        {"encrypted PKCS#8", pem_of(rsa, false, EVP_aes_256_cbc())},
        {"encrypted PKCS#1", pem_of(rsa, true, EVP_aes_256_cbc())},
        {"an EC key", pem_of(ec, false)},
        {"an EC key, traditional", pem_of(ec, true)},
        {"not PEM", "hello"},
        {"empty", ""},
        {"a PKCS#8 label over PKCS#1 content",
         "-----BEGIN PRIVATE KEY-----\n" + pkcs1.substr(pkcs1.find('\n') + 1, pkcs1.find("-----END") - pkcs1.find('\n') - 1) +
             "-----END PRIVATE KEY-----\n"},
    };
    EVP_PKEY_free(ec);
    for (const auto& [name, text] : refused) {
        auto key = RsaKey::from_pem(text);
        ASSERT_FALSE(key) << name;
        EXPECT_EQ(key.error().kind, AdbErrorKind::Key) << name;
        EXPECT_EQ(key.error().message, "Failed to parse private key PEM (neither PKCS#8 nor PKCS#1)") << name;
    }
}

std::uint32_t le32(const std::string& s, std::size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + at;
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

TEST(PublicKeyLineTest, HoldsTheAndroidStructureAndTheComment) {
    const auto& key = testing_keys::first();
    auto line = public_key_line(key);
    ASSERT_TRUE(line);
    ASSERT_TRUE(line->ends_with(" ostrel@host"));
    const std::string b64 = line->substr(0, line->find(' '));
    std::string blob(b64.size(), '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(blob.data()),
                                  reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
    ASSERT_EQ(n, 525);  // 524 bytes, padded to a multiple of three
    blob.resize(524);
    EXPECT_EQ(le32(blob, 0), 64u);
    EXPECT_EQ(le32(blob, 520), 65537u);

    BIGNUM* modulus = nullptr;
    ASSERT_EQ(EVP_PKEY_get_bn_param(key.impl().pkey, OSSL_PKEY_PARAM_RSA_N, &modulus), 1);
    unsigned char n_le[256];
    BN_bn2lebinpad(modulus, n_le, 256);
    EXPECT_EQ(blob.substr(8, 256), std::string(reinterpret_cast<char*>(n_le), 256));
    EXPECT_EQ(le32(blob, 4) * le32(blob, 8), 0xffffffffu);  // n0inv * n0 = -1 mod 2^32

    BIGNUM* rr = BN_lebin2bn(reinterpret_cast<const unsigned char*>(blob.data()) + 264, 256, nullptr);
    BIGNUM* expected = BN_new();
    BIGNUM* power = BN_new();
    BN_CTX* ctx = BN_CTX_new();
    BN_set_bit(power, 4096);
    BN_mod(expected, power, modulus, ctx);
    EXPECT_EQ(BN_cmp(rr, expected), 0);
    BN_free(rr);
    BN_free(expected);
    BN_free(power);
    BN_free(modulus);
    BN_CTX_free(ctx);
}

TEST(PublicKeyLineTest, OnlyA2048BitKeyFits) {
    EVP_PKEY* big = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<std::size_t>(3072));
    auto key = RsaKey::from_pem(pem_of(big, false));
    EVP_PKEY_free(big);
    ASSERT_TRUE(key);
    auto line = public_key_line(*key);
    ASSERT_FALSE(line);
    EXPECT_EQ(line.error().kind, AdbErrorKind::Key);
    EXPECT_EQ(line.error().message, "the ADB public-key format needs a 2048-bit RSA key (this one has 3072 bits)");
}

}  // namespace
}  // namespace ostrel::adb
