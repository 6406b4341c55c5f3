/*
 * Two UDP sockets and one thread do the work: the thread blocks on the first socket, stores what
 * arrives and replies through the second with the fixed text "answer", not a DNS message. The
 * stored queries are shared with the test's thread under a mutex. Destruction wakes the blocked
 * receive, joins the thread and only then closes the sockets.
 */
#pragma once
// Test support for private network namespaces (10.77.0.1 on lo, multicast
// routed to lo): an mDNS responder that joins 224.0.0.251:5353 on that
// loopback, records each query and answers it from the address `from`.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::testing {

class MdnsResponder {
public:
    explicit MdnsResponder(const std::string& from) {
        listen_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int on = 1;
        ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(5353);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ip_mreq join{};
        ::inet_pton(AF_INET, "224.0.0.251", &join.imr_multiaddr);
        ::inet_pton(AF_INET, "10.77.0.1", &join.imr_interface);
        ::setsockopt(listen_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join);
        // Replies carry the address their socket is bound to, hence a second socket; its port
        // stays 0, so the kernel picks one.
        answer_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in source{};
        source.sin_family = AF_INET;
        ::inet_pton(AF_INET, from.c_str(), &source.sin_addr);
        ::bind(answer_, reinterpret_cast<sockaddr*>(&source), sizeof source);
        thread_ = std::thread([this] {
            char buffer[512];
            for (;;) {
                sockaddr_in peer{};
                socklen_t length = sizeof peer;
                const ssize_t n = ::recvfrom(listen_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&peer), &length);
                // The destructor's shutdown makes the blocked receive return 0, which ends the
                // thread.
                if (n <= 0) return;
                {
                    // Recorded before the reply goes out, so a client holding its answer already
                    // finds its query in queries().
                    std::lock_guard lock(mutex_);
                    queries_.emplace_back(buffer, static_cast<std::size_t>(n));
                }
                ::sendto(answer_, "answer", 6, 0, reinterpret_cast<sockaddr*>(&peer), sizeof peer);
            }
        });
    }
    ~MdnsResponder() {
        ::shutdown(listen_, SHUT_RDWR);
        // Joined before the closes, so the thread never uses a closed or reused descriptor.
        thread_.join();
        ::close(listen_);
        ::close(answer_);
    }
    MdnsResponder(const MdnsResponder&) = delete;
    MdnsResponder& operator=(const MdnsResponder&) = delete;

    std::vector<std::string> queries() {
        std::lock_guard lock(mutex_);
        return queries_;
    }

private:
    int listen_ = -1;
    int answer_ = -1;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> queries_;
};

}  // namespace ostrel::testing
