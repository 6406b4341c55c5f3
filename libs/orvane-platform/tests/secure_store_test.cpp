/*
 * Exercises the memory store and the keyring store through the same read, write and remove calls,
 * and checks that an absent entry, an empty value and a failed call stay three different answers.
 * A read gives an optional inside an expected: the outer one is false on failure, the inner one is
 * empty when there is no entry. The keyring tests start a private keyring first and construct
 * their stores after it, except the last one, which points the session bus address at nothing
 * usable. That address belongs to the whole process, so the test clears it again before it
 * asserts.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>

#include "orvane/platform/secure_store.h"
#include "ostrel/testing/temp_dir.h"
#include "orvane/platform/testing/private_keyring.h"

namespace orvane::platform {
namespace {

TEST(SecureStore, AbsentIsNotEmptyAndDeletingNothingSucceeds) {
    MemorySecureStore store;
    auto absent = store.read("app.orvane.windows", "k");
    ASSERT_TRUE(absent);
    EXPECT_FALSE(*absent);
    EXPECT_TRUE(store.remove("app.orvane.windows", "k"));

    ASSERT_TRUE(store.write("app.orvane.windows", "k", ""));
    // The fallback turns a failed read into "absent", so equality with a present empty string
    // shows both that the read worked and that the entry exists.
    EXPECT_EQ(store.read("app.orvane.windows", "k").value_or(std::nullopt), std::optional<std::string>(""));
    // The explicit length 2 keeps the leading zero byte; built from the literal alone, the string
    // would end there and be empty.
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

    // A value of exactly the limit is accepted and one byte more is refused.
    EXPECT_TRUE(store.write("ns", "k", std::string(kSecureStoreValueLimit, 'v')));
    EXPECT_EQ(store.write("ns", "k", std::string(kSecureStoreValueLimit + 1, 'v')).error(),
              PlatformError::invalid_parameter(
                  "secure store value exceeds the Credential Manager blob limit (2561 > 2560 bytes)"));
    // The two fallbacks turn a failed or absent read into an empty string, so only the full stored
    // value has this size.
    EXPECT_EQ(store.read("ns", "k").value_or(std::nullopt).value_or("").size(), kSecureStoreValueLimit)
        << "the refused value changed nothing";

    // The target "ns/" + key is counted in UTF-16 units: a character past
    // U+FFFF takes two.
    const std::string fits(kSecureStoreTargetLimit - 3, 'k');
    // "ns/" takes three units, so this key fills the target exactly. No entry exists, yet the read
    // succeeds, because only the outer expected is checked.
    EXPECT_TRUE(store.read("ns", fits));
    EXPECT_EQ(store.read("ns", fits + "k").error(),
              PlatformError::invalid_parameter("secure store key is too long: " + fits + "k"));
    // 3 + (limit - 4) + 2 units is one over the limit. Counted as code points it would just fit,
    // so this catches a count of characters.
    const std::string wide = std::string(kSecureStoreTargetLimit - 4, 'k') + "\U0001F600";
    EXPECT_EQ(store.write("ns", wide, "v").error().kind, PlatformError::Kind::InvalidParameter);
    // 3 + (limit - 5) + 2 units is exactly the limit. In UTF-8 the last character takes four
    // bytes, so a count of bytes would refuse this key.
    EXPECT_TRUE(store.write("ns", std::string(kSecureStoreTargetLimit - 5, 'k') + "\U0001F600", "v"));
}

TEST(KeyringSecureStore, EntriesLiveInThePrivateKeyring) {
    // Declared before the store, so it is destroyed after it and the bus outlives its user.
    testing::PrivateKeyring keyring;
    ASSERT_TRUE(keyring.ready()) << "gnome-keyring-daemon (installed by scripts/setup) did not start on a private bus";
    KeyringSecureStore store;
    auto absent = store.read("app.orvane.windows", "token");
    ASSERT_TRUE(absent) << absent.error().text;
    EXPECT_FALSE(*absent);
    EXPECT_TRUE(store.remove("app.orvane.windows", "token")) << "deleting nothing succeeds";

    ASSERT_TRUE(store.write("app.orvane.windows", "token", ""));
    EXPECT_EQ(store.read("app.orvane.windows", "token").value_or(std::nullopt), std::optional<std::string>(""))
        << "empty is not absent";
    // The length 9 is the zero byte, 0xff, 0x01 and the six letters; without it the string would
    // stop at the first byte.
    const std::string bytes("\0\xff\x01secret", 9);
    ASSERT_TRUE(store.write("app.orvane.windows", "token", bytes));
    EXPECT_EQ(store.read("app.orvane.windows", "token").value_or(std::nullopt), std::optional<std::string>(bytes))
        << "a second write replaces the entry";
    ASSERT_TRUE(store.write("app.orvane.windows", "full", std::string(kSecureStoreValueLimit, 'v')));
    EXPECT_FALSE(store.read("other.app", "token").value_or(std::nullopt)) << "namespaces are apart";

    // The value limit comes before the key checks, and a refused write keeps the old value.
    const auto refused = store.write("app.orvane.windows", "", std::string(kSecureStoreValueLimit + 1, 'v'));
    // Must hold before error() is called, which is undefined on an expected that has a value.
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), PlatformError::invalid_parameter(
                                   "secure store value exceeds the Credential Manager blob limit (2561 > 2560 bytes)"));
    EXPECT_FALSE(store.write("app.orvane.windows", "token", std::string(kSecureStoreValueLimit + 1, 'v')));
    EXPECT_EQ(store.read("app.orvane.windows", "token").value_or(std::nullopt), std::optional<std::string>(bytes));

    ASSERT_TRUE(store.remove("app.orvane.windows", "token"));
    // The fallback here is a present string, so a failed read would fail the check; only a
    // successful read that found nothing passes.
    EXPECT_FALSE(store.read("app.orvane.windows", "token").value_or(std::optional<std::string>("error")));
}

TEST(KeyringSecureStore, ALockedKeyringFailsAndNeverReadsAsAbsent) {
    testing::PrivateKeyring keyring;
    ASSERT_TRUE(keyring.ready()) << "gnome-keyring-daemon (installed by scripts/setup) did not start on a private bus";
    KeyringSecureStore store;
    ASSERT_TRUE(store.write("ns", "k", "v"));
    // Reading before the lock gives the store its chance to keep the value; the read after the
    // lock must fail all the same.
    ASSERT_EQ(store.read("ns", "k").value_or(std::nullopt), std::optional<std::string>("v")) << "now cached";
    // The "^ao" format takes a null-terminated array of path strings, hence the closing nullptr.
    const char* login[] = {"/org/freedesktop/secrets/collection/login", nullptr};
    ASSERT_TRUE(keyring.call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
                             g_variant_new("(^ao)", login)));
    // Asks for the Platform kind, so a refusal for a bad parameter does not count. It is generic
    // because a read result carries a value type that the others do not.
    const auto failed = [](const auto& result) {
        return !result && result.error().kind == PlatformError::Kind::Platform;
    };
    EXPECT_TRUE(failed(store.read("ns", "k")));
    EXPECT_TRUE(failed(store.read("ns", "other"))) << "a locked keyring hides whether the entry exists";
    EXPECT_TRUE(failed(store.write("ns", "k", "w")));
    EXPECT_TRUE(failed(store.remove("ns", "k")));
    ASSERT_FALSE(store.read("ns", "k"));
    EXPECT_EQ(store.read("ns", "k").error().text, "keyring read failed for key k: the keyring is locked");
}

// Runs gdbus, a process of its own, on the private bus; its output.
std::string run_gdbus(const std::string& arguments) {
    // The command goes through a shell, so the arguments must bring their own quoting. The child
    // inherits this process's environment, and "2>&1" adds its error text to the output so that a
    // failed assertion can print it. If popen fails, the result is empty.
    std::string out;
    FILE* pipe = popen(("gdbus call --session --dest org.freedesktop.secrets " + arguments + " 2>&1").c_str(), "r");
    if (!pipe) return out;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
    return out;
}

TEST(KeyringSecureStore, AReadSeesWhatAnotherStoreOrProcessChanged) {
    testing::PrivateKeyring keyring;
    ASSERT_TRUE(keyring.ready()) << "gnome-keyring-daemon (installed by scripts/setup) did not start on a private bus";
    KeyringSecureStore store;
    KeyringSecureStore other;
    ASSERT_TRUE(store.write("ns", "k", "one"));
    // The second read could be answered from what the first one left in the store; the change made
    // below must show even so.
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(store.read("ns", "k").value_or(std::nullopt), std::optional<std::string>("one"));
    // The miss is read too, so that a remembered absence would be caught once the other store
    // writes this key.
    EXPECT_FALSE(store.read("ns", "absent").value_or(std::optional<std::string>("error")));

    ASSERT_TRUE(other.write("ns", "k", "two"));
    ASSERT_TRUE(other.write("ns", "absent", "now here"));
    EXPECT_EQ(store.read("ns", "k").value_or(std::nullopt), std::optional<std::string>("two"));
    EXPECT_EQ(store.read("ns", "absent").value_or(std::nullopt), std::optional<std::string>("now here"));

    // Another process deletes the item (as a sign-out in another host would).
    const std::string found = run_gdbus(
        "--object-path /org/freedesktop/secrets --method org.freedesktop.Secret.Service.SearchItems "
        "\"{'namespace': 'ns', 'key': 'k'}\"");
    // Finds the opening quote of the first item path in the reply.
    const auto start = found.find("'/org/freedesktop/secrets/collection/");
    // Without a match, start + 1 would wrap to 0 and the cut below would begin at the start of the
    // output.
    ASSERT_NE(start, std::string::npos) << found;
    // Takes what lies between the quotes: with the opening one at 5 and the next at 50, it copies
    // 44 characters from 6.
    const std::string item = found.substr(start + 1, found.find('\'', start + 1) - start - 1);
    const std::string deleted = run_gdbus("--object-path " + item + " --method org.freedesktop.Secret.Item.Delete");
    ASSERT_NE(deleted.find("objectpath"), std::string::npos) << deleted;
    EXPECT_FALSE(store.read("ns", "k").value_or(std::optional<std::string>("error")));
}

TEST(KeyringSecureStore, NoSessionBusIsAPlatformErrorAndWritesNoFile) {
    ostrel::testing::TempDir home;
    // The socket path lies in a new, empty directory, so nothing listens there; the same directory
    // is checked for stray files below.
    const std::string missing = "unix:path=" + (home / "no-bus").string();
    setenv("DBUS_SESSION_BUS_ADDRESS", missing.c_str(), 1);
    KeyringSecureStore store;
    const auto read = store.read("ns", "k");
    const auto written = store.write("ns", "k", "secret");
    const auto removed = store.remove("ns", "k");
    // Cleared before the first ASSERT, because a failing one returns from the test and would leave
    // the address set for later tests.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, PlatformError::Kind::Platform);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind, PlatformError::Kind::Platform);
    EXPECT_TRUE(written.error().text.starts_with("keyring write failed for key k: no keyring service: no session bus")) << written.error().text;
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().kind, PlatformError::Kind::Platform);
    EXPECT_TRUE(std::filesystem::is_empty(home.path()));

    // The host's stand-in address for a missing bus is never shown: the text says what is missing.
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    const auto without_bus = store.write("ns", "k", "secret");
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_FALSE(without_bus);
    EXPECT_EQ(without_bus.error().text, "keyring write failed for key k: no keyring service: no session bus is available");
}

}  // namespace
}  // namespace orvane::platform
