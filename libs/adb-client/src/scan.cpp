#include "ostrel/adb/scan.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include <fmt/format.h>

namespace ostrel::adb {
namespace {

using Clock = std::chrono::steady_clock;

struct Probe {
    std::size_t index = 0;  // into the candidate list
    int fd = -1;
    Clock::time_point deadline;
};

// A non-blocking connect under way, or -1 when it failed at once.
int start_connect(const Ipv4Octets& address, std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    std::memcpy(&addr.sin_addr, address.data(), 4);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 || errno == EINPROGRESS) return fd;
    ::close(fd);
    return -1;
}

bool private_ipv4(const Ipv4Octets& o) {
    return o[0] == 10 || (o[0] == 172 && (o[1] & 0xf0) == 16) || (o[0] == 192 && o[1] == 168);
}

// A socket that has sent the query, or -1 (mDNS is then simply not asked).
int send_mdns_query() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(5353);
    group.sin_addr.s_addr = htonl(0xe00000fb);  // 224.0.0.251
    const auto query = adb_mdns_query();
    if (::sendto(fd, query.data(), query.size(), 0, reinterpret_cast<const sockaddr*>(&group), sizeof group) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The senders of the answers waiting on `fd`.
std::vector<Ipv4Octets> mdns_senders(int fd) {
    std::vector<Ipv4Octets> senders;
    char buffer[1500];
    while (true) {
        sockaddr_in from{};
        socklen_t length = sizeof from;
        if (::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length) < 0) break;
        if (from.sin_family != AF_INET) continue;
        Ipv4Octets octets{};
        std::memcpy(octets.data(), &from.sin_addr, 4);
        senders.push_back(octets);
    }
    return senders;
}

bool connected(int fd) {
    int error = 0;
    socklen_t length = sizeof error;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

}  // namespace

std::array<std::uint8_t, 33> adb_mdns_query() {
    return {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0,                                        // header: one question
            4, '_', 'a', 'd', 'b', 4, '_', 't', 'c', 'p', 5, 'l', 'o', 'c', 'a', 'l', 0,  // _adb._tcp.local
            0, 12, 0, 1};                                                               // PTR, IN
}

AdbResult<std::vector<Ipv4Octets>> local_scan_targets() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return std::unexpected(AdbError(AdbErrorKind::Io, fmt::format("cannot list network interfaces: {}",
                                                                      std::strerror(errno))));
    std::set<std::array<std::uint8_t, 3>> networks;
    for (auto* at = list; at; at = at->ifa_next) {
        if (!at->ifa_addr || at->ifa_addr->sa_family != AF_INET) continue;
        Ipv4Octets octets{};
        std::memcpy(octets.data(), &reinterpret_cast<const sockaddr_in*>(at->ifa_addr)->sin_addr, 4);
        if (octets[0] == 127) continue;
        networks.insert({octets[0], octets[1], octets[2]});
    }
    ::freeifaddrs(list);
    if (networks.empty()) return std::unexpected(AdbError(AdbErrorKind::NoNetwork, "no local IPv4 network to scan"));
    std::vector<Ipv4Octets> targets;
    for (const auto& n : networks)
        for (int host = 1; host <= 254; ++host) targets.push_back({n[0], n[1], n[2], static_cast<std::uint8_t>(host)});
    return targets;
}

AdbResult<std::vector<ScanHit>> scan_lan(const ScanConfig& config) {
    const auto end = Clock::now() + config.timeout;
    std::vector<Ipv4Octets> targets = config.targets;
    if (targets.empty()) {
        auto local = local_scan_targets();
        if (!local) return std::unexpected(std::move(local.error()));
        targets = std::move(*local);
    }
    struct Candidate {
        Ipv4Octets address;
        std::uint16_t port;
    };
    std::vector<Candidate> candidates;
    std::set<Ipv4Octets> known;
    std::set<std::array<std::uint8_t, 3>> swept;
    auto add_target = [&](const Ipv4Octets& t) {
        if (!known.insert(t).second) return;
        for (auto port : config.ports) candidates.push_back({t, port});
    };
    for (const auto& t : targets) {
        add_target(t);
        if (config.targets.empty()) swept.insert({t[0], t[1], t[2]});
    }
    const int mdns = config.mdns ? send_mdns_query() : -1;
    std::vector<bool> open(candidates.size(), false);

    const std::size_t limit = std::max<std::size_t>(1, config.concurrency);
    std::vector<Probe> running;
    std::size_t next = 0;
    while ((next < candidates.size() || !running.empty() || mdns >= 0) && Clock::now() < end) {
        while (next < candidates.size() && running.size() < limit) {
            const int fd = start_connect(candidates[next].address, candidates[next].port);
            if (fd >= 0) running.push_back({next, fd, Clock::now() + config.connect_timeout});
            ++next;
        }
        std::vector<pollfd> fds;
        auto wake = end;
        for (const auto& p : running) {
            fds.push_back({p.fd, POLLOUT, 0});
            wake = std::min(wake, p.deadline);
        }
        // Answers are awaited for the whole budget, the socket polled last.
        if (mdns >= 0) fds.push_back({mdns, POLLIN, 0});
        if (fds.empty()) continue;
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(std::max(Clock::duration::zero(), wake - Clock::now()));
        if (::poll(fds.data(), fds.size(), static_cast<int>(wait.count())) < 0 && errno != EINTR) break;
        if (mdns >= 0 && fds.back().revents != 0) {
            // An answer must not steer probes to other networks.
            for (const auto& sender : mdns_senders(mdns))
                if (private_ipv4(sender) || swept.contains({sender[0], sender[1], sender[2]})) add_target(sender);
            open.resize(candidates.size(), false);
        }
        const auto now = Clock::now();
        std::vector<Probe> still;
        for (std::size_t i = 0; i < running.size(); ++i) {
            auto& p = running[i];
            if (fds[i].revents != 0) {
                open[p.index] = connected(p.fd);
                ::close(p.fd);
            } else if (now >= p.deadline) {
                ::close(p.fd);
            } else {
                still.push_back(p);
            }
        }
        running = std::move(still);
    }
    for (const auto& p : running) ::close(p.fd);
    if (mdns >= 0) ::close(mdns);

    std::vector<ScanHit> hits;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (!open[i]) continue;
        const auto& a = candidates[i].address;
        hits.push_back({fmt::format("{}.{}.{}.{}", a[0], a[1], a[2], a[3]), candidates[i].port});
    }
    // A device the host still holds a connection to is not lost for not
    // answering this scan: it is reported, marked as not answering.
    for (const auto& live : config.live) {
        if (!live) continue;
        Ipv4Octets octets{};
        if (::inet_pton(AF_INET, live->host().c_str(), octets.data()) != 1 || !known.contains(octets)) continue;
        const bool found =
            std::ranges::any_of(hits, [&](const ScanHit& h) { return h.host == live->host() && h.port == live->port(); });
        if (!found) hits.push_back({live->host(), live->port(), true});
    }
    return hits;
}

}  // namespace ostrel::adb
