#include "orvane/platform/network_status.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <linux/wireless.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/base/atomic_file.h"
#include "orvane/base/text.h"
#include "orvane/base/thread_set.h"
#include "orvane/base/unique_fd.h"
#include "orvane/log/logging.h"
#include "orvane/messaging/messaging_registry.h"
#include "nm_bus.h"
#include "process_state.h"

namespace orvane::platform {
namespace {

constexpr std::string_view kNetworkLog = "orvane_platform::windows::network";
constexpr auto kSettle = std::chrono::milliseconds(200);

// The interface names that carry a default route (IPv4 and IPv6).
std::set<std::string> default_route_links() {
    std::set<std::string> links;
    // A table that cannot be read has no lines.
    const auto v4_text = base::read_file_bytes("/proc/net/route", base::kMaxSystemFileBytes).value_or(std::string());
    const auto v4 = base::text_lines(v4_text);
    for (std::size_t i = 1; i < v4.size(); ++i) {  // past the header
        std::istringstream fields{std::string(v4[i])};
        std::string name, destination, gateway, flags, refcnt, use, metric, mask;
        if (!(fields >> name >> destination >> gateway >> flags >> refcnt >> use >> metric >> mask)) continue;
        if (destination == "00000000" && mask == "00000000") links.insert(name);
    }
    const auto v6_text = base::read_file_bytes("/proc/net/ipv6_route", base::kMaxSystemFileBytes).value_or(std::string());
    for (const auto line : base::text_lines(v6_text)) {
        std::istringstream fields{std::string(line)};
        std::string destination, prefix, source, source_prefix, next_hop, metric, refcnt, use, flags, name;
        if (!(fields >> destination >> prefix >> source >> source_prefix >> next_hop >> metric >> refcnt >> use >>
              flags >> name))
            continue;
        if (prefix == "00" && destination == std::string(32, '0') && name != "lo") links.insert(name);
    }
    return links;
}

// Asked of the kernel, not of /sys, which may show another network namespace.
std::string link_type(const std::string& name) {
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return "unknown";
    iwreq wireless{};
    name.copy(wireless.ifr_name, IFNAMSIZ - 1);
    const bool is_wireless = ioctl(probe, SIOCGIWNAME, &wireless) == 0;
    ifreq hardware{};
    name.copy(hardware.ifr_name, IFNAMSIZ - 1);
    const bool is_ethernet = ioctl(probe, SIOCGIFHWADDR, &hardware) == 0 && hardware.ifr_hwaddr.sa_family == ARPHRD_ETHER;
    close(probe);
    std::error_code ec;
    if (is_wireless || std::filesystem::exists(std::filesystem::path("/sys/class/net") / name / "wireless", ec))
        return "wifi";
    return is_ethernet ? "ethernet" : "unknown";
}

std::vector<std::string> sorted_unique(std::vector<std::string> list) {
    std::stable_sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    return list;
}

// The addresses of `link` (by interface name) as the kernel lists them.
void link_addresses(const std::string& link, std::vector<std::string>& v4, std::vector<std::string>& v6) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return;
    for (ifaddrs* it = list; it; it = it->ifa_next) {
        if (!it->ifa_addr || !it->ifa_name || link != it->ifa_name) continue;
        char text[INET6_ADDRSTRLEN] = {};
        if (it->ifa_addr->sa_family == AF_INET &&
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(it->ifa_addr)->sin_addr, text, sizeof text))
            v4.emplace_back(text);
        else if (it->ifa_addr->sa_family == AF_INET6 &&
                 inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(it->ifa_addr)->sin6_addr, text, sizeof text))
            v6.emplace_back(text);
    }
    freeifaddrs(list);
}

struct Snapshot {
    std::string type = "none";
    std::vector<std::string> v4, v6;
};

// The "address" entries of an IP configuration's AddressData.
void config_addresses(const nm::Bus& bus, const std::string& config, const char* interface,
                      std::vector<std::string>& out) {
    if (config == "/") return;
    nm::Variant data = bus.property(config, interface, "AddressData");
    if (!data || !g_variant_is_of_type(data.value, G_VARIANT_TYPE("aa{sv}"))) return;
    GVariantIter iter;
    g_variant_iter_init(&iter, data.value);
    GVariant* entry = nullptr;
    while ((entry = g_variant_iter_next_value(&iter))) {
        const gchar* address = nullptr;
        if (g_variant_lookup(entry, "address", "&s", &address) && address) out.emplace_back(address);
        g_variant_unref(entry);
    }
}

// NetworkManager's view: its primary connection, the kind of its device and
// the device's addresses. None when NetworkManager does not run.
std::optional<Snapshot> network_manager_snapshot() {
    auto bus = nm::Bus::open();
    if (!bus) return std::nullopt;
    constexpr const char* kNm = "org.freedesktop.NetworkManager";
    constexpr const char* kActive = "org.freedesktop.NetworkManager.Connection.Active";
    constexpr const char* kDevice = "org.freedesktop.NetworkManager.Device";
    Snapshot snapshot;
    // Below "connected, local only" (50) nothing is connected.
    if (nm::u32(bus->property(nm::kManager, kNm, "State")) < 50) return snapshot;
    std::string active = nm::object_path(bus->property(nm::kManager, kNm, "PrimaryConnection"));
    if (active == "/") {
        nm::Variant all = bus->property(nm::kManager, kNm, "ActiveConnections");
        if (all && g_variant_is_of_type(all.value, G_VARIANT_TYPE("ao")) && g_variant_n_children(all.value) > 0) {
            const gchar* first = nullptr;
            g_variant_get_child(all.value, 0, "&o", &first);
            active = first;
        }
    }
    if (active == "/") return snapshot;
    std::string device = "/";
    nm::Variant devices = bus->property(active, kActive, "Devices");
    if (devices && g_variant_is_of_type(devices.value, G_VARIANT_TYPE("ao")) && g_variant_n_children(devices.value) > 0) {
        const gchar* first = nullptr;
        g_variant_get_child(devices.value, 0, "&o", &first);
        device = first;
    }
    nm::Variant kind = bus->property(active, kActive, "Type");
    const std::string connection_type =
        kind && g_variant_is_of_type(kind.value, G_VARIANT_TYPE_STRING) ? g_variant_get_string(kind.value, nullptr) : "";
    // The connection's kind first (mobile broadband is "unknown"), then the device's.
    if (connection_type == "802-11-wireless")
        snapshot.type = "wifi";
    else if (connection_type == "gsm" || connection_type == "cdma")
        snapshot.type = "unknown";
    else if (device == "/")
        snapshot.type = "unknown";
    else {
        const guint32 device_type = nm::u32(bus->property(device, kDevice, "DeviceType"));
        snapshot.type = device_type == 2 ? "wifi" : device_type == 1 ? "ethernet" : "unknown";
    }
    if (device == "/") return snapshot;
    config_addresses(*bus, nm::object_path(bus->property(device, kDevice, "Ip4Config")),
                     "org.freedesktop.NetworkManager.IP4Config", snapshot.v4);
    config_addresses(*bus, nm::object_path(bus->property(device, kDevice, "Ip6Config")),
                     "org.freedesktop.NetworkManager.IP6Config", snapshot.v6);
    if (snapshot.v4.empty() && snapshot.v6.empty()) {
        nm::Variant name = bus->property(device, kDevice, "IpInterface");
        std::string link = name && g_variant_is_of_type(name.value, G_VARIANT_TYPE_STRING)
                               ? g_variant_get_string(name.value, nullptr) : "";
        if (link.empty()) {
            nm::Variant plain = bus->property(device, kDevice, "Interface");
            if (plain && g_variant_is_of_type(plain.value, G_VARIANT_TYPE_STRING)) link = g_variant_get_string(plain.value, nullptr);
        }
        if (!link.empty()) link_addresses(link, snapshot.v4, snapshot.v6);
    }
    return snapshot;
}

// Without NetworkManager: the first link, by name, of those with a default route.
Snapshot route_snapshot() {
    Snapshot snapshot;
    const auto links = default_route_links();
    if (links.empty()) return snapshot;
    const std::string& link = *links.begin();
    snapshot.type = link_type(link);
    link_addresses(link, snapshot.v4, snapshot.v6);
    return snapshot;
}

void publish_snapshot(std::uint64_t id) {
    auto snapshot = network_info_snapshot();
    if (snapshot) {
        messaging::messaging_publish(id, messaging::MessagePayload::from_json(std::move(*snapshot)));
        return;
    }
    log::warn(kNetworkLog, "Windows network status callback failed: {}", to_string(snapshot.error()));
    messaging::messaging_publish(id, messaging::MessagePayload::from_error_code(messaging::kOperationFailedCode));
}

// Reads the kernel's change reports until they pause for kSettle, then
// reports the state once to every listener; ends when `wake` turns readable.
void watch(const base::UniqueFd& socket, const base::UniqueFd& wake) {
    char buffer[8192];
    // False once woken: the host is stopping.
    const auto wait_for_reports = [&](int timeout_ms) -> std::optional<bool> {
        pollfd waiting[2]{{socket.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
        const int ready = poll(waiting, 2, timeout_ms);
        if (ready > 0 && waiting[1].revents != 0) return std::nullopt;
        return ready > 0;
    };
    for (;;) {
        const auto reported = wait_for_reports(-1);
        if (!reported) return;
        if (!*reported) continue;
        while (recv(socket.get(), buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
        }
        for (;;) {
            const auto more = wait_for_reports(static_cast<int>(kSettle.count()));
            if (!more) return;
            if (!*more) break;
            while (recv(socket.get(), buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
            }
        }
        std::vector<std::uint64_t> ids = network_status_listeners();
        for (const auto id : ids) publish_snapshot(id);
    }
}

std::expected<void, PlatformError> start_monitor() {
    auto socket = std::make_shared<base::UniqueFd>(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (!*socket) return std::unexpected(PlatformError::platform(
        fmt::format("register NetworkStatusChanged: {}", std::strerror(errno))));
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (bind(socket->get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return std::unexpected(
            PlatformError::platform(fmt::format("register NetworkStatusChanged: {}", std::strerror(errno))));
    }
    // Shared with the stop's wake, which may run just after the watch ended.
    auto wake = std::make_shared<base::UniqueFd>(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!*wake) return std::unexpected(
        PlatformError::platform(fmt::format("register NetworkStatusChanged: {}", std::strerror(errno))));
    auto started = base::background_threads().start(
        {"ov-network-watch"}, [socket, wake] { watch(*socket, *wake); },
        [wake] {
            const std::uint64_t one = 1;
            (void)!::write(wake->get(), &one, sizeof one);
        });
    if (!started)
        return std::unexpected(PlatformError::platform("register NetworkStatusChanged: " + started.error().message));
    return {};
}

}  // namespace

std::expected<std::string, PlatformError> network_info_snapshot() {
    nlohmann::ordered_json record;
    auto from_manager = network_manager_snapshot();
    auto [type, v4, v6] = from_manager ? std::move(*from_manager) : route_snapshot();
    record["isConnected"] = type != "none";
    record["networkType"] = type;
    record["ipv4"] = sorted_unique(std::move(v4));
    record["ipv6"] = sorted_unique(std::move(v6));
    try {
        return record.dump();
    } catch (const std::exception& error) {
        return std::unexpected(PlatformError::platform(std::string("serialize network info: ") + error.what()));
    }
}

std::expected<void, PlatformError> add_network_status_listener(std::uint64_t listener_id) {
    const detail::StateRef table_ref;
    auto& table = table_ref->network;
    {
        std::lock_guard lock(table.mutex);
        if (table.ids.contains(listener_id)) return {};
        if (!table.monitor_started) {
            if (auto started = start_monitor(); !started) return started;
            table.monitor_started = true;
        }
    }
    if (auto snapshot = network_info_snapshot())
        messaging::messaging_publish(listener_id, messaging::MessagePayload::from_json(std::move(*snapshot)));
    std::lock_guard lock(table.mutex);
    table.ids.insert(listener_id);
    return {};
}

std::expected<void, PlatformError> remove_network_status_listener(std::uint64_t listener_id) {
    const detail::StateRef table_ref;
    auto& table = table_ref->network;
    std::lock_guard lock(table.mutex);
    table.ids.erase(listener_id);
    return {};
}

std::vector<std::uint64_t> network_status_listeners() {
    const detail::StateRef table_ref;
    auto& table = table_ref->network;
    std::lock_guard lock(table.mutex);
    return {table.ids.begin(), table.ids.end()};
}

}  // namespace orvane::platform
