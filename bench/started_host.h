#pragma once
// The one mini-app host of a benchmark process: started on first use, kept
// until the process ends (a failed start is not retried), and its browser
// stopped before the process's statics go. Declare it as a global.
#include <mutex>

#include <ostrel/winsys/testing/browser.h>

namespace bench {

template <class Host>
class StartedHost {
public:
    StartedHost() = default;
    StartedHost(const StartedHost&) = delete;
    StartedHost& operator=(const StartedHost&) = delete;
    ~StartedHost() {
        if (host_) ostrel::winsys::testing::stop_browser();
    }

    // The started host, or null when it did not come up.
    Host* get() {
        std::call_once(once_, [this] {
            auto* host = new Host();
            if (host->start()) host_ = host;
            else delete host;
        });
        return host_;
    }

private:
    std::once_flag once_;
    Host* host_ = nullptr;
};

}  // namespace bench
