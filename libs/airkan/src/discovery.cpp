#include "ostrel/tv/discovery.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/base/unique_fd.h"
#include "orvane/log/logging.h"
#include "ostrel/tv/liveness.h"
#include "common.h"

namespace ostrel::tv {
namespace {

using Clock = std::chrono::steady_clock;
using detail::kLogTarget;

constexpr std::uint16_t kMdnsPort = 5353;
constexpr std::size_t kMdnsBufferBytes = 2048;
// How often a waiting listener looks at the stop flag.
constexpr auto kListenSlice = std::chrono::milliseconds(50);

sockaddr_in socket_address(Ipv4 ip, std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    std::memcpy(&addr.sin_addr, ip.octets.data(), 4);
    return addr;
}

Ipv4 ipv4_of(const sockaddr_in& addr) {
    Ipv4 ip;
    std::memcpy(ip.octets.data(), &addr.sin_addr, 4);
    return ip;
}

std::string errno_text(int error) { return std::error_code(error, std::system_category()).message(); }

struct Job {
    Ipv4 host;
    bool via_mdns = false;
};

// The state every probe and the listener share; all of it under `mutex`.
class Discovery {
public:
    Discovery(HttpClient http, std::uint16_t port, std::size_t limit) : http_(std::move(http)), port_(port), limit_(limit) {}

    ~Discovery() {
        stop();
        for (auto& t : threads_) t.join();
    }

    // Queues a probe; a new worker starts when none is idle and the limit allows.
    void enqueue(Job job) {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        queue_.push_back(job);
        if (idle_ == 0 && workers_ < limit_) {
            ++workers_;
            threads_.emplace_back([this] { work(); });
        } else {
            work_.notify_one();
        }
    }

    void set_listening(bool on) {
        std::lock_guard lock(mutex_);
        listening_ = on;
        changed_.notify_all();
    }

    bool stopped() {
        std::lock_guard lock(mutex_);
        return stopped_;
    }

    // Waits until every probe and the listener ended or the deadline passed,
    // then stops everything and gives what was reported until then.
    std::vector<DiscoveredTv> wait_until(Clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        changed_.wait_until(lock, deadline, [&] { return queue_.empty() && busy_ == 0 && !listening_; });
        stopped_ = true;
        work_.notify_all();
        return results_;
    }

    void stop() {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        work_.notify_all();
    }

    // Joins the listener and the workers (requests in flight end within one probe time-out).
    void join(std::thread& listener) {
        if (listener.joinable()) listener.join();
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mutex_);
            threads.swap(threads_);
        }
        for (auto& t : threads) t.join();
    }

private:
    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            while (queue_.empty() && !stopped_) {
                ++idle_;
                work_.wait(lock);
                --idle_;
            }
            if (stopped_) return;
            const Job job = queue_.front();
            queue_.pop_front();
            // Reported already (by the sweep or an earlier answer): no request.
            if (reported_.contains(job.host)) {
                changed_.notify_all();
                continue;
            }
            ++busy_;
            lock.unlock();
            const auto found = probe(job.host);
            lock.lock();
            --busy_;
            if (found && !stopped_ && reported_.insert(job.host).second)
                results_.push_back(DiscoveredTv{job.host, port_, found->version, found->protocol, job.via_mdns});
            changed_.notify_all();
        }
    }

    std::optional<AliveReply> probe(Ipv4 host) const {
        const auto url = fmt::format("http://{}:{}/request?action=isAlive", host.to_string(), port_);
        auto reply = http_.get(url);
        if (!reply || !reply->success() || !nlohmann::json::accept(reply->body)) return std::nullopt;
        return read_is_alive_reply(reply->body);
    }

    const HttpClient http_;
    const std::uint16_t port_;
    const std::size_t limit_;
    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable changed_;
    std::deque<Job> queue_;
    std::set<Ipv4> reported_;
    std::vector<DiscoveredTv> results_;
    std::vector<std::thread> threads_;
    std::size_t workers_ = 0;
    std::size_t idle_ = 0;
    std::size_t busy_ = 0;
    bool listening_ = false;
    bool stopped_ = false;
};

// Sends the query, then probes every allowed sender until the deadline.
void listen_mdns(Discovery& discovery, int fd, Clock::time_point deadline, const std::set<Network24>& swept) {
    const auto query = mdns_query();
    const auto group = socket_address(Ipv4{{224, 0, 0, 251}}, kMdnsPort);
    if (::sendto(fd, query.data(), query.size(), 0, reinterpret_cast<const sockaddr*>(&group), sizeof group) < 0) {
        orvane::log::debug(kLogTarget, "mDNS query not sent: " + errno_text(errno));
        discovery.set_listening(false);
        return;
    }
    char buffer[kMdnsBufferBytes];
    while (!discovery.stopped()) {
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) break;
        pollfd p{fd, POLLIN, 0};
        const auto slice = std::min<Clock::duration>(left, kListenSlice);
        const int ready = ::poll(&p, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count()));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        sockaddr_storage from{};
        socklen_t length = sizeof from;
        const ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            break;
        }
        if (from.ss_family != AF_INET) continue;
        const Ipv4 sender = ipv4_of(reinterpret_cast<const sockaddr_in&>(from));
        // Only local senders: an answer must not steer probes to other networks.
        const Network24 net{sender.octets[0], sender.octets[1], sender.octets[2]};
        if (!is_private_ipv4(sender) && !swept.contains(net)) continue;
        discovery.enqueue(Job{sender, true});
    }
    discovery.set_listening(false);
}

}  // namespace

bool is_private_ipv4(Ipv4 a) {
    const auto& o = a.octets;
    return o[0] == 10 || (o[0] == 172 && (o[1] & 0xf0) == 16) || (o[0] == 192 && o[1] == 168);
}

std::array<std::uint8_t, 36> mdns_query() {
    return {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0,                                    // header: one question
            7, '_', 'a', 'i', 'r', 'k', 'a', 'n', 4, '_', 't', 'c', 'p', 5, 'l', 'o', 'c', 'a', 'l', 0,
            0, 12, 0, 1};                                                           // PTR, IN
}

std::optional<Network24> local_network() {
    const Ipv4 targets[] = {Ipv4{{224, 0, 0, 1}}, Ipv4{{239, 255, 255, 250}}, Ipv4{{8, 8, 8, 8}}};
    for (const auto& target : targets) {
        orvane::base::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (!fd) continue;
        const auto any = socket_address(Ipv4{}, 0);
        const auto to = socket_address(target, 80);
        if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) continue;
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) continue;
        sockaddr_in local{};
        socklen_t length = sizeof local;
        if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET)
            continue;
        const Ipv4 ip = ipv4_of(local);
        if (ip == Ipv4{} || ip.octets[0] == 127) continue;
        return Network24{ip.octets[0], ip.octets[1], ip.octets[2]};
    }
    return std::nullopt;
}

std::expected<std::vector<DiscoveredTv>, TvError> discover(const Client& client, const DiscoverOptions& options) {
    std::set<Network24> swept(options.networks.begin(), options.networks.end());
    if (swept.empty() && options.hosts.empty()) {
        auto local = local_network();
        if (!local) return std::unexpected(TvError(TvErrorKind::NoNetwork, "no local IPv4 network to discover on"));
        swept.insert(*local);
    }
    std::set<Ipv4> hosts(options.hosts.begin(), options.hosts.end());
    for (const auto& net : swept)
        for (int last = 1; last <= 254; ++last) hosts.insert(Ipv4{{net[0], net[1], net[2], static_cast<std::uint8_t>(last)}});

    orvane::base::UniqueFd mdns;
    if (options.mdns) {
        mdns = orvane::base::UniqueFd(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        const auto any = socket_address(Ipv4{}, 0);
        if (!mdns || ::bind(mdns.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
            orvane::log::debug(kLogTarget, "mDNS unavailable: " + errno_text(errno));
            mdns = orvane::base::UniqueFd();
        }
    }

    auto http = build_http_client(client.probe_timeout(), client.probe_timeout());
    if (!http) return std::unexpected(http.error());

    // No time to discover in finds nothing, however quickly a host would answer.
    if (options.timeout <= std::chrono::milliseconds(0)) return std::vector<DiscoveredTv>{};
    const auto deadline = Clock::now() + options.timeout;
    Discovery discovery(std::move(*http), client.control_port(), std::max<std::size_t>(client.probe_limit(), 1));
    for (const auto& host : hosts) discovery.enqueue(Job{host, false});
    std::thread listener;
    if (mdns) {
        discovery.set_listening(true);
        listener = std::thread([&] { listen_mdns(discovery, mdns.get(), deadline, swept); });
    }
    auto found = discovery.wait_until(deadline);
    discovery.join(listener);
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.ip < b.ip; });
    return found;
}

}  // namespace ostrel::tv
