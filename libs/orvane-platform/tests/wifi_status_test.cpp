// The Wi-Fi service against a mocked NetworkManager on a private bus that
// stands in for the system bus.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "orvane/messaging/messaging_registry.h"
#include "orvane/platform/wifi_status.h"
#include "ostrel/testing/child_process.h"
#include "ostrel/testing/eventually.h"
#include "system_bus_mock.h"

namespace orvane::platform {
namespace {

constexpr const char* kManager = "/org/freedesktop/NetworkManager";

class MockNetworkManager : public testing::SystemBusMock {
protected:
    void SetUp() override {
        SystemBusMock::SetUp();
        if (HasFatalFailure()) return;
        start_mock({"--template", "networkmanager"}, "org.freedesktop.NetworkManager");
        if (HasFatalFailure()) return;
        device_ = text(mock("AddWiFiDevice", g_variant_new("(ssu)", "wlan0", "wlan0", 100u)));
        ASSERT_FALSE(device_.empty());
    }
    GVariant* call(const char* path, const char* interface, const char* method, GVariant* args) {
        return call_on("org.freedesktop.NetworkManager", path, interface, method, args);
    }
    GVariant* mock(const char* method, GVariant* args) {
        return call(kManager, "org.freedesktop.DBus.Mock", method, args);
    }
    static std::string text(GVariant* reply) {
        if (!reply) return {};
        gchar* printed = g_variant_print(reply, FALSE);
        std::string out = printed;
        g_free(printed);
        g_variant_unref(reply);
        return out.size() > 4 ? out.substr(2, out.size() - 5) : out;  // ('…',)
    }
    std::string add_access_point(const char* name, const char* ssid, unsigned strength, unsigned security) {
        return text(mock("AddAccessPoint", g_variant_new("(ssssuuuyu)", device_.c_str(), name, ssid,
                                                         "00:11:22:33:44:55", 2u, 2412u, 54000u,
                                                         static_cast<guchar>(strength), security)));
    }
    std::string settings_of(const std::string& path) {
        GVariant* reply = call(path.c_str(), "org.freedesktop.NetworkManager.Settings.Connection", "GetSettings",
                               nullptr);
        if (!reply) return "none";
        gchar* printed = g_variant_print(reply, TRUE);
        std::string out = printed;
        g_free(printed);
        g_variant_unref(reply);
        return out;
    }
    std::string connections() {
        GVariant* reply = call("/org/freedesktop/NetworkManager/Settings", "org.freedesktop.NetworkManager.Settings",
                               "ListConnections", nullptr);
        if (!reply) return "none";
        gchar* printed = g_variant_print(reply, FALSE);
        std::string out = printed;
        g_free(printed);
        g_variant_unref(reply);
        return out;
    }
    // AddAndActivateConnection keeps the settings it is given in a new
    // connection whose activation is at once in `state` (2 up, 4 down).
    void attempts_end_in(unsigned state) {
        const std::string body = "c = self.SettingsAddConnection(args[0]); "
                                 "ret = (c, self.AddActiveConnection([args[1]], c, args[2], c.split('/')[-1], "
                                 "dbus.UInt32(" + std::to_string(state) + ")))";
        g_variant_unref(mock("AddMethod", g_variant_new("(sssss)", "org.freedesktop.NetworkManager",
                                                        "AddAndActivateConnection", "a{sa{sv}}oo", "oo",
                                                        body.c_str())));
    }
    std::vector<std::string> connection_paths() {
        std::vector<std::string> out;
        GVariant* reply = call("/org/freedesktop/NetworkManager/Settings", "org.freedesktop.NetworkManager.Settings",
                               "ListConnections", nullptr);
        if (!reply) return out;
        GVariantIter* iter = nullptr;
        const gchar* item = nullptr;
        g_variant_get(reply, "(ao)", &iter);
        while (g_variant_iter_next(iter, "&o", &item)) out.emplace_back(item);
        g_variant_iter_free(iter);
        g_variant_unref(reply);
        std::sort(out.begin(), out.end());
        return out;
    }
    // The printed value of "setting.key" of a connection, or "absent".
    std::string setting_value(const std::string& path, const std::string& key) {
        GVariant* reply = call(path.c_str(), "org.freedesktop.NetworkManager.Settings.Connection", "GetSettings",
                               nullptr);
        if (!reply) return "none";
        const auto dot = key.find('.');
        GVariant* all = g_variant_get_child_value(reply, 0);
        GVariant* setting = g_variant_lookup_value(all, key.substr(0, dot).c_str(), G_VARIANT_TYPE("a{sv}"));
        GVariant* value = setting ? g_variant_lookup_value(setting, key.substr(dot + 1).c_str(), nullptr) : nullptr;
        std::string out = "absent";
        if (value) {
            gchar* printed = g_variant_print(value, TRUE);
            out = printed;
            g_free(printed);
            g_variant_unref(value);
        }
        if (setting) g_variant_unref(setting);
        g_variant_unref(all);
        g_variant_unref(reply);
        return out;
    }
    // The text published to a one-shot subscription by `operation`.
    template <typename Operation>
    std::string published(Operation operation) {
        auto once = messaging::messaging_subscribe_once();
        auto done = operation(once.id);
        if (!done) return "error: " + done.error().text;
        auto message = once.receiver.try_receive();
        if (!message) return "nothing published";
        return message->json;
    }

    std::string device_;
};

constexpr unsigned kWpa2Psk = 0x100 | 0x8 | 0x80;  // PSK key management, CCMP

TEST_F(MockNetworkManager, NetworksAreMergedSortedAndTrimmed) {
    EXPECT_TRUE(wifi_adapter_present());
    add_access_point("ap1", "b", 80, 0);
    add_access_point("ap2", "a", 80, 0);
    add_access_point("ap3", "c", 95, kWpa2Psk);
    add_access_point("ap4", "a", 40, kWpa2Psk);
    add_access_point("ap5", "", 99, 0);
    EXPECT_EQ(published([](auto id) { return get_wifi_list(id); }),
              R"([{"ssid":"c","secure":true,"signalStrength":95,"connected":false,"state":"available"},)"
              R"({"ssid":"a","secure":false,"signalStrength":80,"connected":false,"state":"available"},)"
              R"({"ssid":"b","secure":false,"signalStrength":80,"connected":false,"state":"available"}])");
    EXPECT_EQ(published([](auto id) { return start_wifi(id); }), "{}");
}

TEST_F(MockNetworkManager, ASavedConnectionIsUsedAndLeftUnchanged) {
    const auto ap = add_access_point("apHome", "Home", 70, 0x100);
    const auto saved = text(mock("AddWiFiConnection", g_variant_new("(ssss)", device_.c_str(), "savedHome", "Home",
                                                                     "wpa-psk")));
    ASSERT_FALSE(saved.empty());
    const auto before = settings_of(saved);
    const auto listed = connections();
    EXPECT_EQ(published([](auto id) { return connect_wifi(id, "  Home ", std::nullopt); }), "{}");
    EXPECT_EQ(settings_of(saved), before);
    EXPECT_EQ(connections(), listed) << "no connection was added";
}

TEST_F(MockNetworkManager, AFailedAttemptLeavesNoConnectionOfOurs) {
    add_access_point("apCafe", "Cafe", 60, kWpa2Psk);
    // This manager's attempts fail: the active connection goes down at once.
    attempts_end_in(4);
    const auto listed = connections();
    EXPECT_EQ(published([](auto id) { return connect_wifi(id, "Cafe", std::string_view("password1")); }),
              "error: WlanConnect connection attempt failed");
    EXPECT_EQ(connections(), listed);

    const struct {
        const char* ssid;
        std::optional<std::string_view> password;
        const char* error;
    } refused[] = {
        {"   ", std::nullopt, "error: Wi-Fi SSID must be 1..32 bytes"},
        {"123456789012345678901234567890123", std::nullopt, "error: Wi-Fi SSID must be 1..32 bytes"},
        {"Cafe", std::nullopt, "error: connectWifi requires password for secure network"},
        {"Cafe", std::string_view("1234567"), "error: connectWifi WPA/WPA2 password must be 8..63 characters"},
        {"Elsewhere", std::string_view("password1"), "error: Wi-Fi network `Elsewhere` not found"},
    };
    for (const auto& c : refused)
        EXPECT_EQ(published([&](auto id) { return connect_wifi(id, c.ssid, c.password); }), c.error) << c.ssid;
    EXPECT_EQ(connections(), listed);
}

// The settings handed to NetworkManager for each kind of secure network, read
// back from the connection the attempt added.
TEST_F(MockNetworkManager, PersonalAndEnterpriseNetworksGetTheirSecuritySettings) {
    // This manager's attempts succeed and keep the settings they were given.
    attempts_end_in(2);
    add_access_point("apWork", "Work", 60, 0x200 | 0x8);
    add_access_point("apNew", "New", 60, 0x400 | 0x8);
    add_access_point("apBoth", "Both", 60, 0x100 | 0x400 | 0x8);
    const std::string login = getpwuid(getuid())->pw_name;
    const struct {
        const char* ssid;
        const char* password;
        std::vector<std::pair<std::string, std::string>> settings;  // "setting.key" -> printed value
    } joined[] = {
        {"Work", "short",
         {{"802-11-wireless-security.key-mgmt", "'wpa-eap'"},
          {"802-1x.eap", "['peap', 'ttls']"},
          {"802-1x.identity", "'" + login + "'"},
          {"802-1x.password", "'short'"},
          {"802-1x.password-flags", "uint32 1"},
          {"802-1x.phase2-auth", "'mschapv2'"},
          {"802-1x.system-ca-certs", "true"},
          {"802-11-wireless-security.psk", "absent"}}},
        {"New", "password1",
         {{"802-11-wireless-security.key-mgmt", "'sae'"},
          {"802-11-wireless-security.psk", "'password1'"},
          {"802-11-wireless-security.psk-flags", "uint32 1"},
          {"802-1x.identity", "absent"}}},
        {"Both", "password2", {{"802-11-wireless-security.key-mgmt", "'wpa-psk'"}}},
    };
    for (const auto& c : joined) {
        const auto before = connection_paths();
        ASSERT_EQ(published([&](auto id) { return connect_wifi(id, c.ssid, std::string_view(c.password)); }), "{}")
            << c.ssid;
        const auto after = connection_paths();
        std::vector<std::string> added;
        std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
        ASSERT_EQ(added.size(), 1u) << c.ssid;
        for (const auto& [key, value] : c.settings)
            EXPECT_EQ(setting_value(added[0], key), value) << c.ssid << " " << key;
    }
}

TEST_F(MockNetworkManager, SecureNetworksRefuseMissingOrUnfitPasswords) {
    add_access_point("apWork", "Work", 60, 0x200 | 0x8);
    add_access_point("apNew", "New", 60, 0x400 | 0x8);
    add_access_point("apOld", "Old", 60, 0x100 | 0x2);
    add_access_point("apOdd", "Odd", 60, 0x8);
    const auto listed = connections();
    const std::string too_long(64, 'k');
    const struct {
        const char* ssid;
        std::optional<std::string_view> password;
        const char* error;
    } refused[] = {
        {"Work", std::nullopt, "error: connectWifi requires password for secure network"},
        {"Work", std::string_view(""), "error: connectWifi requires password for secure network"},
        {"New", std::string_view("1234567"), "error: connectWifi WPA/WPA2 password must be 8..63 characters"},
        {"New", std::string_view(too_long),
         "error: connectWifi WPA/WPA2 password must be 8..63 characters"},
        {"Old", std::string_view("password1"),
         "error: connectWifi only supports AES/TKIP Wi-Fi encryption on Linux; cipher=DOT11_CIPHER_ALGORITHM(0)"},
        {"Odd", std::string_view("password1"),
         "error: connectWifi only supports open/WPA/WPA2-PSK/WPA3-SAE/802.1X networks on Linux; "
         "auth=DOT11_AUTH_ALGORITHM(2)"},
    };
    for (const auto& c : refused)
        EXPECT_EQ(published([&](auto id) { return connect_wifi(id, c.ssid, c.password); }), c.error) << c.ssid;
    EXPECT_EQ(connections(), listed);
}

}  // namespace
}  // namespace orvane::platform
