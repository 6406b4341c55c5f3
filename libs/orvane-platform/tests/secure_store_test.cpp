#include <gtest/gtest.h>

#include "orvane/platform/secure_store.h"

namespace orvane::platform {
namespace {

TEST(SecureStore, AbsentIsNotEmptyAndDeletingNothingSucceeds) {
    MemorySecureStore store;
    auto absent = store.read("app.orvane.windows", "k");
    ASSERT_TRUE(absent);
    EXPECT_FALSE(*absent);
    EXPECT_TRUE(store.remove("app.orvane.windows", "k"));

    ASSERT_TRUE(store.write("app.orvane.windows", "k", ""));
    EXPECT_EQ(store.read("app.orvane.windows", "k").value_or(std::nullopt), std::optional<std::string>(""));
    ASSERT_TRUE(store.write("app.orvane.windows", "k", std::string("\0\xff", 2)));
    EXPECT_EQ(store.read("app.orvane.windows", "k").value_or(std::nullopt),
              std::optional<std::string>(std::string("\0\xff", 2)));
    EXPECT_FALSE(store.read("other.namespace", "k").value_or(std::nullopt)) << "namespaces are apart";
    ASSERT_TRUE(store.remove("app.orvane.windows", "k"));
    EXPECT_FALSE(store.read("app.orvane.windows", "k").value_or(std::nullopt));
}

TEST(SecureStore, KeysAndValuesAreCheckedBeforeAnythingIsStored) {
    MemorySecureStore store;
    const auto empty_key = PlatformError::invalid_parameter("secure store key must not be empty");
    EXPECT_EQ(store.read("ns", "").error(), empty_key);
    EXPECT_EQ(store.write("ns", "", "v").error(), empty_key);
    EXPECT_EQ(store.remove("ns", "").error(), empty_key);

    EXPECT_TRUE(store.write("ns", "k", std::string(kSecureStoreValueLimit, 'v')));
    EXPECT_EQ(store.write("ns", "k", std::string(kSecureStoreValueLimit + 1, 'v')).error(),
              PlatformError::invalid_parameter(
                  "secure store value exceeds the Credential Manager blob limit (2561 > 2560 bytes)"));
    EXPECT_EQ(store.read("ns", "k").value_or(std::nullopt).value_or("").size(), kSecureStoreValueLimit)
        << "the refused value changed nothing";

    // The target "ns/" + key is counted in UTF-16 units: a character past
    // U+FFFF takes two.
    const std::string fits(kSecureStoreTargetLimit - 3, 'k');
    EXPECT_TRUE(store.read("ns", fits));
    EXPECT_EQ(store.read("ns", fits + "k").error(),
              PlatformError::invalid_parameter("secure store key is too long: " + fits + "k"));
    const std::string wide = std::string(kSecureStoreTargetLimit - 4, 'k') + "\U0001F600";
    EXPECT_EQ(store.write("ns", wide, "v").error().kind, PlatformError::Kind::InvalidParameter);
    EXPECT_TRUE(store.write("ns", std::string(kSecureStoreTargetLimit - 5, 'k') + "\U0001F600", "v"));
}

}  // namespace
}  // namespace orvane::platform
