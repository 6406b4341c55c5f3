#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/messaging/messaging_registry.h"
#include "orvane/platform/network_status.h"
#include "ostrel/testing/child_process.h"
#include "ostrel/testing/eventually.h"

namespace orvane::platform {
namespace {

constexpr const char* kDisconnected = R"({"isConnected":false,"networkType":"none","ipv4":[],"ipv6":[]})";

struct Reports {
    std::mutex mutex;
    std::vector<std::string> texts;
    std::vector<std::string> copy() {
        std::lock_guard lock(mutex);
        return texts;
    }
};

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

// Runs in a network namespace of its own (started by the test below): only
// a loopback link that is down, then a dummy link with a default route.
TEST(NetworkStatus, DISABLED_InAFreshNamespace) {
    EXPECT_EQ(network_info_snapshot().value_or(""), kDisconnected);
    auto reports = std::make_shared<Reports>();
    const auto id = messaging::messaging_subscribe_callback([reports](messaging::MessagePayload message) {
        std::lock_guard lock(reports->mutex);
        reports->texts.push_back(message.is_json() ? message.json : "code " + std::to_string(message.error_code));
    });
    ASSERT_TRUE(add_network_status_listener(id));
    ASSERT_TRUE(add_network_status_listener(id)) << "a second add succeeds";
    ASSERT_EQ(reports->copy(), std::vector<std::string>{kDisconnected}) << "one first report, sent at once";

    // A dummy link, or one end of a veth pair where the kernel has no dummy links.
    ASSERT_TRUE(run("{ ip link add ov0 type dummy 2>/dev/null || "
                    "{ ip link add ov0 type veth peer name ov1 && ip link set ov1 up; }; } && ip link set ov0 up && "
                    "ip addr add 10.0.0.2/24 dev ov0 && ip route add default via 10.0.0.1 dev ov0"));
    const auto has_address = [&] {
        for (const auto& text : reports->copy()) {
            const auto json = nlohmann::json::parse(text, nullptr, false);
            if (json.is_object() && json.value("isConnected", false) && json["ipv4"] == nlohmann::json{"10.0.0.2"})
                return json["networkType"] == "ethernet";
        }
        return false;
    };
    EXPECT_TRUE(ostrel::testing::eventually(has_address, std::chrono::seconds(30)))
        << "reports: " << nlohmann::json(reports->copy()).dump();

    ASSERT_TRUE(remove_network_status_listener(id));
    EXPECT_TRUE(remove_network_status_listener(id)) << "removing twice succeeds";
    const auto seen = reports->copy().size();
    ASSERT_TRUE(run("ip addr add 10.0.0.7/24 dev ov0"));
    EXPECT_EQ(network_status_listeners(), std::vector<std::uint64_t>{});
    // The removed listener hears nothing more; the next snapshot sees both addresses.
    EXPECT_TRUE(ostrel::testing::eventually([] {
        const auto json = nlohmann::json::parse(network_info_snapshot().value_or("{}"));
        return json["ipv4"] == nlohmann::json{"10.0.0.2", "10.0.0.7"};
    }));
    EXPECT_EQ(reports->copy().size(), seen);
    messaging::messaging_unsubscribe(id);
}

TEST(NetworkStatus, FollowsTheDefaultRouteLinkInANetworkNamespace) {
    ASSERT_EQ(access("/usr/bin/unshare", X_OK), 0) << "unshare (util-linux, installed by scripts/setup) is missing";
    ASSERT_TRUE(run("command -v ip >/dev/null")) << "ip (iproute2, installed by scripts/setup) is missing";
    char self[PATH_MAX] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const pid_t child = ostrel::testing::spawn_quiet(
        "/usr/bin/unshare", {"unshare", "-rn", "--", self, "--gtest_also_run_disabled_tests",
                             "--gtest_filter=NetworkStatus.DISABLED_InAFreshNamespace"});
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the run in the namespace failed; run it by hand with unshare -rn";
}

}  // namespace
}  // namespace orvane::platform
