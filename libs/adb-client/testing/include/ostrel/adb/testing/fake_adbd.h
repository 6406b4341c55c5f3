#pragma once
// Test support: an ADB daemon on 127.0.0.1 that speaks the handshake (with a
// real check of the AUTH signature against its accepted keys), answers
// "shell:" and "exec:" streams from a script or a real sh, and serves sync
// pulls from a file table. It records what it saw.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ostrel/adb/key.h"

namespace ostrel::adb::testing {

class FakeAdbd {
public:
    // What the user does with the prompt an offered public key brings up.
    enum class PromptAnswer { Withhold, Allow, Close, Other };

    struct Options {
        PromptAnswer prompt = PromptAnswer::Withhold;  // Other: an OKAY in place of CNXN
        bool require_auth = true;
        std::vector<RsaKey> accepted_keys{};
        // The reply to a service ("shell:..."); none refuses the stream.
        std::function<std::optional<std::string>(std::string_view service)> on_service{};
        // Runs "shell:" and "exec:" commands through /bin/sh and replies with
        // what they print (on_service is then not asked for them).
        bool run_sh = false;
        std::map<std::string, std::string> files{};  // sync pulls: path -> content
        // Sync pulls of paths not in `files`; none answers FAIL.
        std::function<std::optional<std::string>(std::string_view path)> on_pull{};
        bool refuse_push = false;                  // answer a sync SEND with FAIL
        std::size_t chunk = 4096;                  // largest WRTE payload sent
        bool stall = false;                        // accept, then never answer
        std::string address{};                     // dotted IPv4 to listen on; empty: 127.0.0.1
        std::uint16_t port = 0;                    // 0: a free one
        std::string banner = "device::ro.product.name=fake;";  // of its CNXN
    };

    explicit FakeAdbd(Options options);
    ~FakeAdbd();
    FakeAdbd(const FakeAdbd&) = delete;
    FakeAdbd& operator=(const FakeAdbd&) = delete;

    std::uint16_t port() const { return port_; }

    struct Seen {
        int connections = 0;
        std::vector<std::uint32_t> auth_types;  // AUTH messages' arg0, in order
        std::string offered_key;                // the payload of an AUTH type 3
        std::map<std::string, std::string> pushed;  // sync SEND: path -> content
        std::vector<std::string> services;      // OPEN payloads without the NUL
        std::uint32_t version = 0;              // of the last CNXN
        std::uint32_t max_payload = 0;
        std::string banner;
    };
    Seen seen() const;

private:
    void accept_loop();
    void serve(int fd);

    Options options_;
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    Seen seen_;
    std::vector<int> open_fds_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

}  // namespace ostrel::adb::testing
