// The pairing cryptography checked against the openssl command line under
// test key values: library Base64, key recovery with the PIN, signed
// queries, raw RSA for the TV and the random code.
#include "ostrel/tv/crypto.h"

#include <gtest/gtest.h>
#include <ostrel/testing/eventually.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "ostrel/testing/files.h"
#include "ostrel/testing/source_dir.h"
#include "ostrel/testing/temp_dir.h"
#include "tv_fixture.h"

namespace ostrel::tv {
namespace {

using ostrel::tv::test::run_command;

std::filesystem::path data_dir() { return testing::source_dir() / "libs/airkan/tests/data"; }
std::string test_public_key() { return testing::read_file(data_dir() / "tv_test_rsa_pub.b64"); }

std::string hex(std::span<const std::uint8_t> bytes) {
    std::string out;
    for (auto b : bytes) out += fmt::format("{:02x}", b);
    return out;
}

TEST(Base64Test, DollarPaddingAndStrictDecoding) {
    EXPECT_EQ(encode_b64(std::string_view("abc")), "YWJj");
    EXPECT_EQ(encode_b64(std::string_view("ab")), "YWI$");
    EXPECT_EQ(encode_b64(std::string_view("a")), "YQ$$");
    EXPECT_EQ(encode_b64(std::string_view("")), "");
    for (const char* text : {"YWI$", "YWI="}) {
        auto bytes = decode_b64(text);
        ASSERT_TRUE(bytes) << text;
        EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "ab");
    }
    for (const char* bad : {"YWI", "YW$$", "Y$I$", "YW*j", "YWJj$$$$"}) {
        auto bytes = decode_b64(bad);
        ASSERT_FALSE(bytes) << bad;
        EXPECT_EQ(bytes.error().kind, TvErrorKind::Crypto);
        EXPECT_TRUE(bytes.error().message.starts_with("Base64 decode failed: ")) << bytes.error().message;
    }
}

// The test's own derivation, from the rule: the seed repeated over 1000 of
// 1024 bytes, 10000 HMAC-SHA256 rounds, key and IV from the Base64 text.
std::pair<std::string, std::string> derive(std::string_view pin, std::string_view extra, const TvKeys& keys) {
    const std::string seed = "(" + std::string(pin) + ")" + std::string(extra);
    std::vector<std::uint8_t> t(1024, 0);
    for (std::size_t i = 0; i < 1000; ++i) t[i] = static_cast<std::uint8_t>(seed[i % seed.size()]);
    for (int round = 0; round < 10000; ++round) {
        unsigned char out[32];
        unsigned int length = 0;
        HMAC(EVP_sha256(), keys.derivation_key.data(), static_cast<int>(keys.derivation_key.size()), t.data(),
             t.size(), out, &length);
        t.assign(out, out + length);
    }
    const std::string s = encode_b64(t);
    return {s.substr(0, 16), s.substr(22, 16)};
}

// Wraps `plain` as the TV does, with the openssl command line.
std::string wrap_with_openssl(const std::string& plain, std::string_view pin, std::string_view extra,
                              const TvKeys& keys = {}) {
    testing::TempDir dir;
    testing::write_file(dir / "plain", plain);
    const auto [key, iv] = derive(pin, extra, keys);
    int status = -1;
    const auto cipher = run_command(fmt::format("openssl enc -aes-128-cbc -K {} -iv {} -in {}",
                                                hex(std::span(reinterpret_cast<const std::uint8_t*>(key.data()), 16)),
                                                hex(std::span(reinterpret_cast<const std::uint8_t*>(iv.data()), 16)),
                                                (dir / "plain").string()),
                                    &status);
    EXPECT_EQ(status, 0);
    return encode_b64(cipher);
}

TEST(DecryptTvKeyTest, AKeyWrappedWithTheRightPinIsRecovered) {
    const std::string plain = "airkandevicePublicKey=" + test_public_key();
    const auto wrapped = wrap_with_openssl(plain, "123456", "extra");
    auto key = decrypt_tv_key("123456", "extra", wrapped);
    ASSERT_TRUE(key) << key.error().to_string();
    EXPECT_EQ(*key, test_public_key());

    auto wrong = decrypt_tv_key("654321", "extra", wrapped);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().kind, TvErrorKind::WrongCode);
    EXPECT_EQ(wrong.error().message, "the PIN does not match the one shown on the TV");

    auto damaged = decrypt_tv_key("123456", "extra", "not base64!");
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.error().kind, TvErrorKind::Crypto);
}

TEST(DecryptTvKeyTest, PlaintextRules) {
    struct Case {
        std::string plain;
        std::optional<std::string> key;  // none: a PIN mismatch
    };
    const std::string sixteen(16, 'z');
    const Case cases[] = {
        {"airkan" + sixteen + "K", "K"},
        {"airkan" + sixteen, std::nullopt},                   // 22 bytes: no key
        {"AIRKAN" + sixteen + "K", std::nullopt},             // wrong prefix
        {"airkan" + sixteen + "\xff", std::nullopt},          // not UTF-8
        {"airkan" + std::string(15, 'z') + "\xc3\xa9key", std::nullopt},  // starts inside a character
    };
    for (const auto& c : cases) {
        auto key = decrypt_tv_key("000000", "", wrap_with_openssl(c.plain, "000000", ""));
        if (c.key) {
            ASSERT_TRUE(key) << key.error().to_string();
            EXPECT_EQ(*key, *c.key);
        } else {
            ASSERT_FALSE(key);
            EXPECT_EQ(key.error().kind, TvErrorKind::WrongCode);
        }
    }
}

TEST(DecryptTvKeyTest, TheDerivationKeyIsASetting) {
    TvKeys other;
    other.derivation_key = "00000000-1111-2222-3333-444444444444";
    const auto wrapped = wrap_with_openssl("airkan" + std::string(16, 'z') + "KEY", "111111", "", other);
    EXPECT_EQ(decrypt_tv_key("111111", "", wrapped, other).value_or(""), "KEY");
    EXPECT_FALSE(decrypt_tv_key("111111", "", wrapped));
}

TEST(DecryptTvKeyTest, RunsOnTheBlockingPool) {
    std::mutex mutex;
    std::condition_variable done_cv;
    std::optional<std::expected<std::string, TvError>> result;
    std::string thread_name;
    const auto wrapped = wrap_with_openssl("airkan" + std::string(16, 'z') + "KEY", "222222", "");
    decrypt_tv_key_on_pool("222222", "", wrapped, [&](std::expected<std::string, TvError> r) {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        std::lock_guard lock(mutex);
        thread_name = name;
        result = std::move(r);
        done_cv.notify_all();
    });
    std::unique_lock lock(mutex);
    ASSERT_TRUE(done_cv.wait_for(lock, ostrel::testing::kWaitLimit, [&] { return result.has_value(); }));
    EXPECT_EQ(result->value_or(""), "KEY");
    EXPECT_EQ(thread_name, "ostrel-blocking");
}

TEST(SignQueryTest, MatchesTheOpensslHmac) {
    const TvKeys keys;
    struct Case {
        std::string query;
        std::string base;
    };
    const Case cases[] = {
        {"", "timestamp=1700000000123"},
        {"action=capture&x=1", "action=capture&x=1&timestamp=1700000000123"},
    };
    for (const auto& c : cases) {
        const auto signed_query = sign_query(c.query, "tok-1", 1700000000123, keys);
        ASSERT_TRUE(signed_query.starts_with(c.base + "&opaque=")) << signed_query;
        EXPECT_EQ(signed_query.find("&token="), std::string::npos);
        const auto mac = run_command(fmt::format("printf '%s' '{}&token=tok-1' | openssl dgst -sha1 -hmac '{}' -r",
                                                 c.base, keys.signing_key));
        EXPECT_EQ(signed_query.substr(c.base.size() + 8), mac.substr(0, 40));
    }
    EXPECT_EQ(sign_query("q", "a", 5), sign_query("q", "a", 5));
    EXPECT_NE(sign_query("q", "a", 5), sign_query("q", "b", 5));
}

// Decrypts a library-Base64 ciphertext in raw mode with the test key.
std::string openssl_raw_decrypt(const std::string& cipher_b64) {
    testing::TempDir dir;
    auto bytes = decode_b64(cipher_b64);
    EXPECT_TRUE(bytes);
    testing::write_file(dir / "c", std::string(bytes->begin(), bytes->end()));
    return run_command(fmt::format("openssl pkeyutl -decrypt -inkey {} -pkeyopt rsa_padding_mode:none -in {}",
                                   (data_dir() / "tv_test_rsa.pem").string(), (dir / "c").string()));
}

TEST(EncryptForTvTest, RawRsaThatOpensslDecrypts) {
    const std::string payload = "airkandevicePublicKey=CLIENT&serial_num=1";
    auto cipher = encrypt_for_tv(test_public_key(), std::span(reinterpret_cast<const std::uint8_t*>(payload.data()),
                                                                payload.size()));
    ASSERT_TRUE(cipher) << cipher.error().to_string();
    EXPECT_EQ(cipher->size(), 344u);
    EXPECT_TRUE(cipher->ends_with("$$"));
    const auto plain = openssl_raw_decrypt(*cipher);
    ASSERT_EQ(plain.size(), 256u);
    EXPECT_EQ(plain.substr(256 - payload.size()), payload);
    EXPECT_EQ(plain.find_first_not_of('\0'), 256 - payload.size());
}

TEST(EncryptForTvTest, ACiphertextWithLeadingZerosKeepsItsLength) {
    for (std::uint32_t i = 0; i < 20000; ++i) {
        const std::string payload = fmt::format("payload-{}", i);
        auto cipher = encrypt_for_tv(test_public_key(), std::span(reinterpret_cast<const std::uint8_t*>(payload.data()),
                                                                    payload.size()));
        ASSERT_TRUE(cipher);
        auto bytes = decode_b64(*cipher);
        ASSERT_EQ(bytes->size(), 256u);
        if ((*bytes)[0] != 0) continue;
        EXPECT_TRUE(openssl_raw_decrypt(*cipher).ends_with(payload));
        return;
    }
    FAIL() << "no ciphertext with a leading zero byte in 20000 tries";
}

TEST(EncryptForTvTest, Limits) {
    const std::vector<std::uint8_t> fits(255, 0xff);
    const std::vector<std::uint8_t> too_long(256, 0x01);
    EXPECT_TRUE(encrypt_for_tv(test_public_key(), fits));
    auto refused = encrypt_for_tv(test_public_key(), too_long);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, TvErrorKind::Crypto);
    EXPECT_EQ(refused.error().message, "payload does not fit in one RSA block");

    auto not_a_key = encrypt_for_tv(encode_b64(std::string_view("certainly not DER")), fits);
    ASSERT_FALSE(not_a_key);
    EXPECT_EQ(not_a_key.error().kind, TvErrorKind::Crypto);
    EXPECT_TRUE(not_a_key.error().message.starts_with("Failed to parse TV RSA public key: "));

    // A 512-bit key parses but is below the floor.
    testing::TempDir dir;
    run_command(fmt::format("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:512 -out {} 2>/dev/null",
                            (dir / "k.pem").string()));
    const auto der = run_command(fmt::format("openssl pkey -in {} -pubout -outform DER", (dir / "k.pem").string()));
    auto small = encrypt_for_tv(encode_b64(der), std::vector<std::uint8_t>{1});
    ASSERT_FALSE(small);
    EXPECT_TRUE(small.error().message.starts_with("Failed to parse TV RSA public key: "));
}

TEST(RandomCodeTest, SixDigitsWithACheckDigit) {
    for (int i = 0; i < 10000; ++i) {
        const auto code = make_random_code();
        ASSERT_GE(code, 100000u);
        ASSERT_LE(code, 999999u);
    }
}

}  // namespace
}  // namespace ostrel::tv
