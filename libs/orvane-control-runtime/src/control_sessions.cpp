#include "orvane/control_runtime/control_sessions.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <pthread.h>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "orvane/log/logging.h"

namespace orvane::control_runtime {
namespace {

constexpr std::string_view kSessionLogTarget = "orvane::control_session";
constexpr auto kIdleCheck = std::chrono::seconds(1);
constexpr auto kIdleEnd = std::chrono::seconds(20);

class SystemSessionClock final : public SessionClock {
public:
    time_point now() const override { return std::chrono::steady_clock::now(); }
    std::int64_t unix_time_millis() const override {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
        return ms < 0 ? 0 : ms;
    }
    bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) override {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        return !wake.wait_for(lock, stop, duration, [] { return false; }) && !stop.stop_requested();
    }
};

}  // namespace

struct ControlSessions::State {
    struct Running {
        std::uint64_t id = 0;
        SessionClock::time_point last_activity;
    };
    mutable std::mutex session_mutex;
    std::optional<Running> session;
    std::atomic<std::uint64_t> next_id{1};

    std::mutex end_mutex;
    std::optional<SessionClock::time_point> last_end;

    std::mutex listener_mutex;
    std::vector<std::pair<std::uint64_t, std::shared_ptr<ControlSessionListener>>> listeners;
    std::atomic<std::uint64_t> next_listener{1};

    std::mutex watcher_mutex;
    std::jthread watcher;
};

SessionClock& system_session_clock() {
    // Holds no state: every session owner may share it.
    static SystemSessionClock clock;
    return clock;
}

ControlSessions::ControlSessions(SessionClock& clock) : clock_(clock), state_(std::make_unique<State>()) {}

ControlSessions::~ControlSessions() {
    std::jthread watcher;
    {
        std::lock_guard lock(state_->watcher_mutex);
        watcher = std::move(state_->watcher);
    }
    // jthread's destructor asks it to stop and joins.
}

void ControlSessions::record_activity(std::string method, std::string ns, std::optional<std::string> error_code,
                                      SessionClock::time_point received, ControlActivityKind kind) {
    {
        std::lock_guard lock(state_->end_mutex);
        if (state_->last_end && received <= *state_->last_end) return;
    }
    std::uint64_t id = 0;
    bool started = false;
    {
        std::lock_guard lock(state_->session_mutex);
        if (!state_->session) {
            id = state_->next_id.fetch_add(1);
            state_->session = State::Running{id, clock_.now()};
            started = true;
        } else {
            id = state_->session->id;
            state_->session->last_activity = clock_.now();
        }
    }
    if (started) {
        publish(SessionStarted{id, clock_.unix_time_millis()});
        start_watcher(id);
    }
    publish(SessionActivity{std::move(method), std::move(ns), std::move(error_code), id, clock_.unix_time_millis(),
                            kind});
}

void ControlSessions::start_watcher(std::uint64_t id) {
    std::lock_guard lock(state_->watcher_mutex);
    // The watcher of an earlier session has nothing left to watch.
    std::jthread previous = std::move(state_->watcher);
    previous = {};
    try {
        state_->watcher = std::jthread([this, id](std::stop_token stop) { watch_idle(std::move(stop), id); });
    } catch (const std::system_error& e) {
        log::warn(kSessionLogTarget, fmt::format("control session idle watcher unavailable: {}", e.what()));
    }
}

void ControlSessions::watch_idle(std::stop_token stop, std::uint64_t id) {
    pthread_setname_np(pthread_self(), "orvane-ctl-idle");
    try {
        for (;;) {
            if (!clock_.sleep_for(kIdleCheck, stop)) return;
            std::lock_guard lock(state_->session_mutex);
            if (!state_->session || state_->session->id != id) return;
            const auto idle = clock_.now() - state_->session->last_activity;
            if (std::chrono::duration_cast<std::chrono::seconds>(idle) >= kIdleEnd) {
                state_->session.reset();
                break;
            }
        }
        publish(SessionEnded{id, clock_.unix_time_millis(), ControlSessionEndReason::Idle});
    } catch (...) {
        log::error(kSessionLogTarget, "control session idle watcher failed");
    }
}

void ControlSessions::end_session(ControlSessionEndReason reason) {
    {
        std::lock_guard lock(state_->end_mutex);
        state_->last_end = clock_.now();
    }
    std::optional<State::Running> ended;
    {
        std::lock_guard lock(state_->session_mutex);
        ended.swap(state_->session);
    }
    if (ended) publish(SessionEnded{ended->id, clock_.unix_time_millis(), reason});
}

std::optional<std::uint64_t> ControlSessions::current_session() const {
    std::lock_guard lock(state_->session_mutex);
    if (!state_->session) return std::nullopt;
    return state_->session->id;
}

std::uint64_t ControlSessions::add_listener(ControlSessionListener listener) {
    const std::uint64_t id = state_->next_listener.fetch_add(1);
    std::lock_guard lock(state_->listener_mutex);
    state_->listeners.emplace_back(id, std::make_shared<ControlSessionListener>(std::move(listener)));
    return id;
}

void ControlSessions::publish(const ControlSessionEvent& event) {
    std::vector<std::shared_ptr<ControlSessionListener>> listeners;
    {
        std::lock_guard lock(state_->listener_mutex);
        for (const auto& entry : state_->listeners) listeners.push_back(entry.second);
    }
    for (const auto& listener : listeners) (*listener)(event);
}

// ---- indicator ---------------------------------------------------------------

namespace {

class RecordingIndicatorWindow final : public IndicatorWindow {
public:
    void run(std::uint64_t generation, bool chinese, const std::function<bool()>& still_wanted) override {
        if (!still_wanted()) return;
        shown_.store(true);
        log::info(kSessionLogTarget, fmt::format("control session indicator shown (generation {}, {} texts)", generation,
                                          chinese ? "Chinese" : "English"));
    }
    void close() override {
        if (shown_.exchange(false)) log::info(kSessionLogTarget, "control session indicator closed");
    }

private:
    std::atomic<bool> shown_{false};
};

// What the indicator listener keeps between events.
struct IndicatorState {
    IndicatorState() = default;
    IndicatorState(const IndicatorState&) = delete;
    IndicatorState& operator=(const IndicatorState&) = delete;
    // The window's loop runs until it is closed: a shown indicator is closed
    // first, and one still starting sees that it is no longer wanted.
    ~IndicatorState() {
        std::lock_guard lock(thread_mutex);
        if (!thread.joinable()) return;
        generation.fetch_add(1);
        services.window->close();
    }

    IndicatorServices services;
    std::atomic<bool> flag{false};
    std::atomic<std::uint64_t> generation{0};
    std::mutex thread_mutex;
    std::jthread thread;
};

void show_indicator(const std::shared_ptr<IndicatorState>& state, bool chinese) {
    const std::uint64_t generation = state->generation.fetch_add(1) + 1;
    std::lock_guard lock(state->thread_mutex);
    std::jthread previous = std::move(state->thread);
    previous = {};
    try {
        state->thread = std::jthread([state = state.get(), generation, chinese] {
            pthread_setname_np(pthread_self(), "orvane-ctl-ind");
            try {
                state->services.window->run(generation, chinese,
                                            [state, generation] { return state->generation.load() == generation; });
            } catch (...) {
                log::error(kSessionLogTarget, "control session indicator failed");
            }
        });
    } catch (const std::system_error&) {
        // No indicator for this session.
    }
}

void indicator_listener(const std::shared_ptr<IndicatorState>& state, const ControlSessionEvent& event) {
    if (std::holds_alternative<SessionActivity>(event)) return;
    const auto language = state->services.display_language ? state->services.display_language() : std::nullopt;
    if (!language) {
        log::debug(kSessionLogTarget, "control session indicator unavailable: Orvane native runtime is not initialized");
        return;
    }
    if (std::holds_alternative<SessionStarted>(event)) {
        if (state->flag.exchange(true)) return;
        const std::string_view tag = *language;
        const bool chinese = tag.substr(0, tag.find_first_of("-_")) == "zh";
        show_indicator(state, chinese);
    } else if (state->flag.exchange(false)) {
        state->generation.fetch_add(1);
        state->services.window->close();
    }
}

}  // namespace

std::shared_ptr<IndicatorWindow> recording_indicator_window() { return std::make_shared<RecordingIndicatorWindow>(); }

void install_control_session_indicator(ControlSessions& sessions, IndicatorServices services) {
    auto state = std::make_shared<IndicatorState>();
    state->services = std::move(services);
    sessions.add_listener([state](const ControlSessionEvent& event) { indicator_listener(state, event); });
}

}  // namespace orvane::control_runtime
