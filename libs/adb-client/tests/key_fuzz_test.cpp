// The host key file as found on disk: any text reads to a key or to the one
// refusal, and a key that reads writes back to PKCS#8 text that reads to the
// same key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ostrel/adb/key.h"
#include "ostrel/testing/fuzz.h"
#include "test_keys.h"

namespace ostrel::adb {
namespace {

TEST(Fuzz, HostKeyPem) {
    const std::string pem = testing_keys::first().to_pkcs8_pem().value();
    const std::vector<std::string> seeds = {
        pem,
        pem.substr(0, pem.size() / 2),
        "-----BEGIN RSA PRIVATE KEY-----\nMIIB\n-----END RSA PRIVATE KEY-----\n",
        "-----BEGIN PRIVATE KEY-----\n-----END PRIVATE KEY-----\n",
        "",
    };
    ostrel::testing::FuzzOptions options;
    options.max_size = 4096;
    options.dictionary = {"-----BEGIN PRIVATE KEY-----\n", "-----END PRIVATE KEY-----\n",
                          "-----BEGIN RSA PRIVATE KEY-----\n", "-----END RSA PRIVATE KEY-----\n",
                          "Proc-Type: 4,ENCRYPTED\n", "\n", "="};
    ostrel::testing::fuzz(
        seeds,
        [](std::string_view text) {
            auto key = RsaKey::from_pem(text);
            if (!key) return;
            EXPECT_GT(key->bits(), 0);
            auto written = key->to_pkcs8_pem();
            ASSERT_TRUE(written);
            auto again = RsaKey::from_pem(*written);
            ASSERT_TRUE(again);
            EXPECT_TRUE(again->same_key(*key));
        },
        options);
}

}  // namespace
}  // namespace ostrel::adb
