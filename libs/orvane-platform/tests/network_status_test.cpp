/*
 * Compares the JSON from network_info_snapshot() and from a listener's reports with expected
 * values for two sources: the kernel's default route and a mocked NetworkManager. The route part
 * takes two processes: one test starts this same binary again under unshare, and the disabled test
 * does the work there, where it can add links and addresses. In it the callback and the test body
 * share a locked list of reports. The NetworkManager part builds bus objects that lead from an
 * active connection to its device and addresses, makes that connection the primary one and then
 * takes a snapshot.
 */
#include <gtest/gtest.h>
#include <ostrel/testing/eventually.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/messaging/messaging_registry.h"
#include "orvane/platform/network_status.h"
#include "ostrel/testing/child_process.h"
#include "ostrel/testing/eventually.h"
#include "system_bus_mock.h"

namespace orvane::platform {
namespace {

// Snapshots and reports are compared with this as plain text, so the order of the keys and the
// spacing count as well as the values.
constexpr const char* kDisconnected = R"({"isConnected":false,"networkType":"none","ipv4":[],"ipv6":[]})";

// Collects what the listener hears. The callback may run on another thread than the test body, so
// the list is touched under the mutex.
struct Reports {
    std::mutex mutex;
    std::vector<std::string> texts;
    // Hands out a copy, so the caller can walk or compare the reports without holding the lock
    // while new ones arrive.
    std::vector<std::string> copy() {
        std::lock_guard lock(mutex);
        return texts;
    }
};

// True only when the shell exits with 0. In a chain joined by && the first failing command
// therefore makes the whole step fail.
bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

// Runs in a network namespace of its own (started by the test below): only
// a loopback link that is down, then a dummy link with a default route.
TEST(NetworkStatus, DISABLED_InAFreshNamespace) {
    // No NetworkManager to ask: the default route decides.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus_socket", 1);
    // A fresh namespace has no default route, so the answer is the disconnected text. An error
    // would become an empty string and fail the comparison.
    EXPECT_EQ(network_info_snapshot().value_or(""), kDisconnected);
    // The callback holds a share of the list, so a report that arrives while the test is leaving
    // still has a list to write to.
    auto reports = std::make_shared<Reports>();
    // An error is stored as "code N" next to the JSON reports, so it shows up in the comparisons
    // and in the failure output instead of being lost.
    const auto id = messaging::messaging_subscribe_callback([reports](messaging::MessagePayload message) {
        std::lock_guard lock(reports->mutex);
        reports->texts.push_back(message.is_json() ? message.json : "code " + std::to_string(message.error_code));
    });
    ASSERT_TRUE(add_network_status_listener(id));
    ASSERT_TRUE(add_network_status_listener(id)) << "a second add succeeds";
    // There is no waiting here: the first report has to be in the list when the add returns.
    // Comparing the whole list also shows that the second add sent nothing.
    ASSERT_EQ(reports->copy(), std::vector<std::string>{kDisconnected}) << "one first report, sent at once";

    // A dummy link, or one end of a veth pair where the kernel has no dummy links.
    ASSERT_TRUE(run("{ ip link add ov0 type dummy 2>/dev/null || "
                    "{ ip link add ov0 type veth peer name ov1 && ip link set ov1 up; }; } && ip link set ov0 up && "
                    "ip addr add 10.0.0.2/24 dev ov0 && ip route add default via 10.0.0.1 dev ov0"));
    // Looks through every report, because the link, the address and the route appear one after
    // another and reports in between may be incomplete. A "code N" entry does not parse and is
    // passed over. The first connected report with exactly this address decides, and its type must
    // be ethernet. The braces around one string make a JSON array of one element, not a string.
    const auto has_address = [&] {
        for (const auto& text : reports->copy()) {
            const auto json = nlohmann::json::parse(text, nullptr, false);
            if (json.is_object() && json.value("isConnected", false) && json["ipv4"] == nlohmann::json{"10.0.0.2"})
                return json["networkType"] == "ethernet";
        }
        return false;
    };
    EXPECT_TRUE(ostrel::testing::eventually(has_address, ostrel::testing::kWaitLimit))
        << "reports: " << nlohmann::json(reports->copy()).dump();

    ASSERT_TRUE(remove_network_status_listener(id));
    EXPECT_TRUE(remove_network_status_listener(id)) << "removing twice succeeds";
    // Counted after the removal has returned, so a report that was already on its way before it is
    // not held against the service.
    const auto seen = reports->copy().size();
    ASSERT_TRUE(run("ip addr add 10.0.0.7/24 dev ov0"));
    EXPECT_EQ(network_status_listeners(), std::vector<std::uint64_t>{});
    // The removed listener hears nothing more; the next snapshot sees both addresses.
    EXPECT_TRUE(ostrel::testing::eventually([] {
        // A failed snapshot becomes an empty object, whose "ipv4" is null and equals no array, so
        // the check is simply tried again.
        const auto json = nlohmann::json::parse(network_info_snapshot().value_or("{}"));
        return json["ipv4"] == nlohmann::json{"10.0.0.2", "10.0.0.7"};
    }));
    // This means something only after the wait above: the second address is visible by now, so the
    // change that could have caused a report has really happened.
    EXPECT_EQ(reports->copy().size(), seen);
    // The listener and the messaging subscription are separate registrations, so removing the
    // first does not end the second.
    messaging::messaging_unsubscribe(id);
}

// Starts this test binary again as a child in a user and network namespace of its own and takes
// the child's exit code as the result. The links and routes made there do not touch the host and
// vanish with the namespace.
TEST(NetworkStatus, FollowsTheDefaultRouteLinkInANetworkNamespace) {
    ASSERT_EQ(access("/usr/bin/unshare", X_OK), 0) << "unshare (util-linux, installed by scripts/setup) is missing";
    ASSERT_TRUE(run("command -v ip >/dev/null")) << "ip (iproute2, installed by scripts/setup) is missing";
    // readlink() does not write a terminating null. The zeroed buffer and the length of one less
    // than its size keep the path terminated.
    char self[PATH_MAX] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    // -r maps the current user to root in a new user namespace, which lets ip change the new
    // network namespace from -n without real root rights. The filter names just the disabled test,
    // so the child does not start a further child.
    const pid_t child = ostrel::testing::spawn_quiet(
        "/usr/bin/unshare", {"unshare", "-rn", "--", self, "--gtest_also_run_disabled_tests",
                             "--gtest_filter=NetworkStatus.DISABLED_InAFreshNamespace"});
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // WEXITSTATUS has a meaning only for a process that exited by itself, so a child killed by a
    // signal has to fail here first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the run in the namespace failed; run it by hand with unshare -rn";
}


// Where NetworkManager runs, its primary connection decides: the kind of its
// connection or device and the device's addresses.
class NetworkManagerStatus : public testing::SystemBusMock {
protected:
    // The base set-up comes first, because the mock needs its bus. PrimaryConnection is then added
    // with the path "/", the D-Bus way to name no object, so that connect() has a property to set
    // later.
    void SetUp() override {
        SystemBusMock::SetUp();
        if (HasFatalFailure()) return;
        start_mock({"--template", "networkmanager"}, "org.freedesktop.NetworkManager");
        if (HasFatalFailure()) return;
        // The template has no primary connection.
        drop(call(kManager, "org.freedesktop.DBus.Mock", "AddProperty",
                  g_variant_new("(ssv)", "org.freedesktop.NetworkManager", "PrimaryConnection",
                                g_variant_new_object_path("/"))));
    }
    // The reply belongs to the caller, who passes it to drop() when its content does not matter.
    GVariant* call(const char* path, const char* interface, const char* method, GVariant* args) {
        return call_on("org.freedesktop.NetworkManager", path, interface, method, args);
    }
    void drop(GVariant* reply) {
        if (reply) g_variant_unref(reply);
    }
    // `path` with `interface` and the properties `props` (an a{sv}).
    void add_object(const std::string& path, const char* interface, GVariant* props) {
        // The @ hands over `props` as a finished value, while the null for a(ssss) stands for an
        // empty list of methods.
        drop(call(kManager, "org.freedesktop.DBus.Mock", "AddObject",
                  g_variant_new("(ss@a{sv}a(ssss))", path.c_str(), interface, props, nullptr)));
    }
    void set(const std::string& path, const char* interface, const char* name, GVariant* value) {
        drop(call(path.c_str(), "org.freedesktop.DBus.Properties", "Set", g_variant_new("(ssv)", interface, name, value)));
    }
    // An active connection of `type` on a device of `device_type` with these
    // addresses, made the primary connection.
    void connect(const char* type, guint32 device_type, std::vector<const char*> v4) {
        // The counter gives each call paths of its own: the first makes d1, IP4Config/1 and
        // ActiveConnection/1, the second d2 and so on. Objects of earlier calls stay on the mock,
        // so a fixed path would collide when a test connects more than once.
        const std::string n = std::to_string(++objects_);
        const std::string device = "/org/freedesktop/NetworkManager/Devices/d" + n;
        const std::string config = "/org/freedesktop/NetworkManager/IP4Config/" + n;
        GVariantBuilder addresses;
        g_variant_builder_init(&addresses, G_VARIANT_TYPE("aa{sv}"));
        // The addresses go in as given, unsorted and with duplicates, so sorting and removing
        // doubles is left to the code under test.
        for (const char* address : v4) {
            GVariantBuilder entry;
            g_variant_builder_init(&entry, G_VARIANT_TYPE("a{sv}"));
            g_variant_builder_add(&entry, "{sv}", "address", g_variant_new_string(address));
            g_variant_builder_add(&entry, "{sv}", "prefix", g_variant_new_uint32(24));
            g_variant_builder_add_value(&addresses, g_variant_builder_end(&entry));
        }
        GVariantBuilder config_props;
        g_variant_builder_init(&config_props, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&config_props, "{sv}", "AddressData", g_variant_builder_end(&addresses));
        add_object(config, "org.freedesktop.NetworkManager.IP4Config", g_variant_builder_end(&config_props));
        GVariantBuilder device_props;
        g_variant_builder_init(&device_props, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&device_props, "{sv}", "DeviceType", g_variant_new_uint32(device_type));
        g_variant_builder_add(&device_props, "{sv}", "Interface", g_variant_new_string("nm-test0"));
        g_variant_builder_add(&device_props, "{sv}", "Ip4Config", g_variant_new_object_path(config.c_str()));
        // The path "/" says that there is no IPv6 configuration, which is why the tests expect an
        // empty "ipv6" list.
        g_variant_builder_add(&device_props, "{sv}", "Ip6Config", g_variant_new_object_path("/"));
        add_object(device, "org.freedesktop.NetworkManager.Device", g_variant_builder_end(&device_props));
        const std::string active = "/org/freedesktop/NetworkManager/ActiveConnection/" + n;
        const gchar* devices[] = {device.c_str(), nullptr};
        GVariantBuilder active_props;
        g_variant_builder_init(&active_props, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&active_props, "{sv}", "Type", g_variant_new_string(type));
        g_variant_builder_add(&active_props, "{sv}", "Devices", g_variant_new_objv(devices, 1));
        // The objects are added from the address list upwards and the primary connection is
        // switched last, so whoever follows the new path finds everything behind it in place.
        add_object(active, "org.freedesktop.NetworkManager.Connection.Active", g_variant_builder_end(&active_props));
        set(kManager, "org.freedesktop.NetworkManager", "PrimaryConnection", g_variant_new_object_path(active.c_str()));
    }
    static constexpr const char* kManager = "/org/freedesktop/NetworkManager";
    int objects_ = 0;
};

TEST_F(NetworkManagerStatus, ThePrimaryConnectionGivesTheKindAndAddresses) {
    if (HasFatalFailure()) return;
    // Connected, but no connection: nothing to report.
    EXPECT_EQ(network_info_snapshot().value_or(""), kDisconnected);
    connect("802-3-ethernet", 1, {"192.168.0.5", "10.0.0.2", "9.9.9.9", "10.0.0.2"});
    // Four addresses go in and three come out: the double is gone and the rest is sorted as text,
    // so the one starting with 192 stands before the one starting with 9.
    EXPECT_EQ(network_info_snapshot().value_or(""),
              R"({"isConnected":true,"networkType":"ethernet","ipv4":["10.0.0.2","192.168.0.5","9.9.9.9"],"ipv6":[]})");
    // Local access alone counts as connected; below it nothing does.
    set(kManager, "org.freedesktop.NetworkManager", "State", g_variant_new_uint32(50));
    EXPECT_TRUE(network_info_snapshot().value_or("").starts_with(R"({"isConnected":true,"networkType":"ethernet")"));
    set(kManager, "org.freedesktop.NetworkManager", "State", g_variant_new_uint32(20));
    // The primary connection and its addresses are still there, so this shows that the state
    // outranks them and empties the address list too.
    EXPECT_EQ(network_info_snapshot().value_or(""), kDisconnected);
}

TEST_F(NetworkManagerStatus, TheKindFollowsTheConnectionThenTheDevice) {
    if (HasFatalFailure()) return;
    // Each row is the connection type, the device type and the expected kind. In the first row the
    // connection decides against device type 1, which goes with ethernet in the test above. In the
    // third the type says ethernet, but device type 2 turns the answer to wifi.
    const std::tuple<const char*, guint32, const char*> cases[] = {
        {"802-11-wireless", 1, "wifi"},  // a Wi-Fi connection, whatever its device says
        {"gsm", 1, "unknown"},           // mobile broadband
        {"802-3-ethernet", 2, "wifi"},   // the device is a Wi-Fi one
        {"bond", 13, "unknown"},
    };
    for (const auto& [type, device_type, expected] : cases) {
        connect(type, device_type, {"10.1.1.1"});
        // The doubled braces are literal braces to fmt; the single pair takes the expected kind.
        EXPECT_EQ(network_info_snapshot().value_or(""),
                  fmt::format(R"({{"isConnected":true,"networkType":"{}","ipv4":["10.1.1.1"],"ipv6":[]}})", expected))
            << type;
    }
}

}  // namespace
}  // namespace orvane::platform
