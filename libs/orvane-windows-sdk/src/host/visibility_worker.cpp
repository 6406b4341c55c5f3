#include "host/visibility_worker.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

#include <orvane/base/thread_set.h>
#include <orvane/windows/contract_registries.h>

#include "host/window_host.h"
#include "orvane/log/logging.h"

namespace orvane::windows {
namespace {

constexpr std::size_t kWorkerStackBytes = 2 * 1024 * 1024;

struct QueuedVisibility {
    std::string webtag;
    bool visible = false;
};

struct Channel {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<QueuedVisibility> changes;
    bool stopping = false;  // the host's stop: the worker ends once the queue is empty
};

// The worker holds the channel, so that one outliving the WindowHost that
// started it drains and ends instead of reading a freed map.
struct State {
    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() { stop(*channel); }

    static void stop(Channel& ch) {
        {
            std::lock_guard lock(ch.mutex);
            ch.stopping = true;
        }
        ch.ready.notify_all();
    }

    std::mutex map_mutex;
    std::unordered_map<std::string, bool, TextKeyHash, std::equal_to<>> recorded;
    std::shared_ptr<Channel> channel = std::make_shared<Channel>();
    bool worker_started = false;  // under map_mutex
};
std::shared_ptr<State> state() { return window_host()->own<State>(); }

// The installed handler, or none; the slot is not held while it runs.
std::shared_ptr<const VisibilityHandler> current_handler() {
    auto slot = visibility_handler_slot();
    std::shared_ptr<const VisibilityHandler> handler = *slot;
    return handler && *handler ? handler : nullptr;
}

void deliver(const QueuedVisibility& change) {
    if (const auto handler = current_handler()) (*handler)(change.webtag, change.visible);
}

void worker_main(const std::shared_ptr<Channel>& channel) {
    auto& ch = *channel;
    for (;;) {
        QueuedVisibility change;
        {
            std::unique_lock lock(ch.mutex);
            ch.ready.wait(lock, [&] { return !ch.changes.empty() || ch.stopping; });
            if (ch.changes.empty()) return;
            change = std::move(ch.changes.front());
            ch.changes.pop_front();
        }
        deliver(change);
    }
}

// Map lock held. A worker that cannot start leaves the change undelivered,
// logged, rather than ending the window thread that recorded it.
bool start_worker_locked(State& s) {
    if (s.worker_started) return true;
    auto worker = base::background_threads().start({"ov-windows-vis", kWorkerStackBytes},
                                                    [channel = s.channel] { worker_main(channel); },
                                                    [channel = s.channel] { State::stop(*channel); });
    if (!worker) {
        log::error("orvane_windows_sdk::window_host", "Windows visibility worker: {}", worker.error().message);
        return false;
    }
    s.worker_started = true;
    return true;
}

}  // namespace

void set_surface_visibility(std::string_view webtag, bool visible) {
    const auto s = state();
    std::lock_guard lock(s->map_mutex);
    auto it = s->recorded.find(webtag);
    if (it != s->recorded.end() && it->second == visible) return;
    if (it == s->recorded.end()) s->recorded.emplace(std::string(webtag), visible);
    else it->second = visible;
    // A change nobody listens for yet is only recorded: queued, a handler
    // installed before the worker reached it would still be told.
    if (!current_handler()) return;
    if (!start_worker_locked(*s)) return;
    {
        std::lock_guard ch(s->channel->mutex);
        s->channel->changes.push_back({std::string(webtag), visible});
    }
    s->channel->ready.notify_one();
}

std::optional<bool> surface_visibility_recorded(std::string_view webtag) {
    const auto s = state();
    std::lock_guard lock(s->map_mutex);
    if (auto it = s->recorded.find(webtag); it != s->recorded.end()) return it->second;
    return std::nullopt;
}

}  // namespace orvane::windows
