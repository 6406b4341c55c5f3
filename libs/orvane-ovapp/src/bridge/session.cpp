/*
 * Keeps the session state behind a page's bridge endpoint and sends records under it.
 * begin_session_work installs a SessionWork with a fresh id in the shared state; that id is the
 * binding later calls compare with the current work, so whatever began under an earlier work stops
 * matching. The send functions build a frame, and send_record checks the binding, writes the text
 * and posts it. Session state, nonce and logic port each have their own mutex, and no session lock
 * is held while a frame is written or posted. Signal is a one-time event whose watchers run
 * outside its lock.
 */
#include "orvane/ovapp/bridge/session.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>

#include "orvane/ovapp/bridge/endpoint.h"
#include "orvane/ovapp/bridge/host_calls.h"
#include "orvane/ovapp/bridge/host_channels.h"
#include "orvane/ovapp/core/ovapp.h"
#include "common/log_line.h"

#include <orvane/log/tagged_log.h>

namespace orvane::ovapp::bridge {

// The Signal owns this and a Watch refers to it weakly, so a Watch that outlives its signal finds
// nothing to remove.
struct Signal::State {
    std::mutex mutex;
    bool fired = false;
    std::uint64_t next_id = 0;
    std::map<std::uint64_t, std::function<void()>> watchers;
};

Signal::Signal() : state_(std::make_shared<State>()) {}

// Only the first call runs the watchers. They are swapped out under the lock and run without it,
// so a watcher may call back into the signal. A Watch reset after the swap finds no entry and no
// longer stops its watcher.
void Signal::fire() {
    std::map<std::uint64_t, std::function<void()>> watchers;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->fired) return;
        state_->fired = true;
        watchers.swap(state_->watchers);
    }
    for (auto& [id, w] : watchers) w();
}

bool Signal::fired() const {
    std::lock_guard lock(state_->mutex);
    return state_->fired;
}

// Once the signal has fired, the watcher runs at once on the calling thread and an empty Watch
// comes back. The test and the insertion share one lock, so a concurrent fire either takes this
// watcher along or is seen here.
Signal::Watch Signal::on_fire(std::function<void()> watcher) {
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->fired) {
            const auto id = state_->next_id++;
            state_->watchers.emplace(id, std::move(watcher));
            return Watch(state_, id);
        }
    }
    watcher();
    return {};
}

std::size_t Signal::watcher_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->watchers.size();
}

// The registration held so far is removed before the other one is taken over. The moved-from Watch
// keeps its id but has no state, so its own reset does nothing.
Signal::Watch& Signal::Watch::operator=(Watch&& other) noexcept {
    if (this != &other) {
        reset();
        state_ = std::move(other.state_);
        id_ = other.id_;
    }
    return *this;
}

// The state pointer is emptied first, which makes a second reset harmless.
void Signal::Watch::reset() {
    auto state = std::exchange(state_, {}).lock();
    if (!state) return;
    // It must be declared before the lock guard: locals die in reverse order, so the lock is
    // released first and the watcher's captures may use the signal as they are destroyed.
    std::function<void()> removed;  // destroyed outside the lock
    std::lock_guard lock(state->mutex);
    if (auto found = state->watchers.find(id_); found != state->watchers.end()) {
        removed = std::move(found->second);
        state->watchers.erase(found);
    }
}

// is_home() wins over the kind: a home app whose kind is ControlSurface still gets ControlApp.
AppSessionRole app_session_role(const OvApp& app) {
    if (app.is_home() || app.kind() == OvAppKind::Home) return AppSessionRole::ControlApp;
    if (app.kind() == OvAppKind::ControlSurface) return AppSessionRole::ControlSurface;
    return AppSessionRole::Ordinary;
}

// Takes a snapshot of the app's identity and folders; `app` must not be null. The caller refers to
// the app weakly, and host_call_for_page later locks that reference to see whether the same
// instance is still live.
HostCallContext host_call_context_for_app(const std::shared_ptr<OvApp>& app) {
    AppCaller c;
    c.app_id = std::make_shared<const std::string>(app->app_id());
    c.session = app->session_id();
    c.role = app_session_role(*app);
    c.storage_path = app->storage_file();
    c.user_data_dir = app->user_data_dir();
    c.user_cache_dir = app->user_cache_dir();
    c.temp_dir = app->session_temp_dir();
    c.app = app;
    return c;
}

// Gives none when there is no live app, or when an app caller differs from it in app id, session
// or instance. A caller of another kind needs only the live app.
std::optional<HostCall> host_call_for_page(const std::shared_ptr<OvApp>& live_app, const HostCallContext& caller,
                                           const std::string& page_instance_id) {
    if (!live_app) return std::nullopt;
    if (const auto* app = std::get_if<AppCaller>(&caller)) {
        if (!app->app_id || *app->app_id != live_app->app_id() || app->session != live_app->session_id())
            return std::nullopt;
        // Identity of the instance, not equality of its values.
        if (app->app.lock() != live_app) return std::nullopt;
    }
    return HostCall{caller, page_instance_id, live_app};
}

SharedSessionState::SharedSessionState() : state(std::make_unique<BridgeSessionState>()) {}
SharedSessionState::~SharedSessionState() = default;

// Returns false without running the action when the session is gone, has no work or has moved on
// to another id. The action runs under the session mutex, so begin_session_work can't replace the
// work halfway through it.
bool LivenessGuard::run_if_current(const std::function<void(BridgeSessionState&)>& action) const {
    auto session = session_.lock();
    if (!session) return false;
    std::lock_guard lock(session->mutex);
    if (!session->state->work || session->state->work->id != id_) return false;
    action(*session->state);
    return true;
}

// Hands out the value before the increment: a counter at 0 gives 0, then 1. At UINT64_MAX the
// process aborts, because wrapping round would give out an id a second time.
std::uint64_t take_token(std::atomic<std::uint64_t>& counter, const char* what) {
    auto value = counter.load();
    for (;;) {
        if (value == UINT64_MAX) {
            std::fprintf(stderr, "%s\n", what);
            std::abort();
        }
        // A failed exchange reloads `value`, so the next turn tests the limit again on the fresh
        // number.
        if (counter.compare_exchange_weak(value, value + 1)) return value;
    }
}

// ---- Endpoint ----------------------------------------------------------------

std::shared_ptr<PageBridgeEndpoint> PageBridgeEndpoint::create(Options options) {
    return std::shared_ptr<PageBridgeEndpoint>(new PageBridgeEndpoint(std::move(options)));
}

PageBridgeEndpoint::PageBridgeEndpoint(Options options)
    : options_(std::move(options)),
      session_(std::make_shared<SharedSessionState>()),
      pending_(std::make_shared<PendingRequestTable>()),
      notifies_(std::make_shared<HostNotifyTable>()),
      channels_(make_host_channel_table()) {}

PageBridgeEndpoint::~PageBridgeEndpoint() = default;

std::chrono::steady_clock::time_point PageBridgeEndpoint::now() const {
    return options_.now ? options_.now() : std::chrono::steady_clock::now();
}

SessionWorkId PageBridgeEndpoint::next_session_work_id() {
    return take_token(next_work_id_, "SessionWorkId space exhausted");
}

// A second call replaces the current work, after which guards and bindings with the older id fail
// their checks. Work, session id and ready flag change under one lock, so a reader holding it
// never sees a mix of two sessions.
std::shared_ptr<const SessionWork> PageBridgeEndpoint::begin_session_work(HostCallContext caller,
                                                                          std::optional<std::string> session_id) {
    const auto id = next_session_work_id();
    auto work = std::make_shared<const SessionWork>(
        SessionWork{std::move(caller), std::make_shared<const LivenessGuard>(session_, id), id});
    std::lock_guard lock(session_->mutex);
    session_->state->work = work;
    session_->state->session_id = std::move(session_id);
    session_->state->ready = true;
    return work;
}

// An empty binding is never current, whereas binding_matches accepts one while the session has no
// work.
bool PageBridgeEndpoint::is_current(std::optional<SessionWorkId> binding) const {
    if (!binding) return false;
    std::lock_guard lock(session_->mutex);
    return session_->state->work && session_->state->work->id == *binding;
}

bool PageBridgeEndpoint::binding_matches(std::optional<SessionWorkId> binding) const {
    std::lock_guard lock(session_->mutex);
    const auto& work = session_->state->work;
    if (!binding) return !work;
    return work && work->id == *binding;
}

std::chrono::system_clock::time_point PageBridgeEndpoint::wall_now() const {
    return options_.wall_now ? options_.wall_now() : std::chrono::system_clock::now();
}

std::uint64_t PageBridgeEndpoint::next_hello_number() { return take_token(next_hello_, "hello counter space exhausted"); }

void PageBridgeEndpoint::set_expected_nonce(std::optional<std::string> nonce) {
    std::lock_guard lock(nonce_mutex_);
    expected_nonce_ = std::move(nonce);
}

std::optional<std::string> PageBridgeEndpoint::expected_nonce() const {
    std::lock_guard lock(nonce_mutex_);
    return expected_nonce_;
}

std::expected<void, OvAppError> PageBridgeEndpoint::post(const std::optional<BridgeRoute>& route, std::string frame) {
    if (!options_.poster) return std::unexpected(OvAppError::web_view("WebView not ready"));
    return options_.poster->post(route, std::move(frame));
}

// The swap leaves the old port in the parameter, which outlives the lock guard, so the old port is
// released after the mutex.
void PageBridgeEndpoint::set_logic_port(std::shared_ptr<const void> port) {
    std::lock_guard lock(port_mutex_);
    logic_port_.swap(port);
}

std::expected<void, OvAppError> PageBridgeEndpoint::deliver_to_logic(LogicBridgeMessage message) {
    if (!options_.logic) return std::unexpected(OvAppError::runtime("page logic is not running"));
    return options_.logic(std::move(message));
}

void log_page_warning(const PageIdentity& page, std::string message) {
    log::PendingLogRecord entry(log::LogTag::Native, ovapp::detail::escape_log_text(message));
    entry.record().set_appid(page.app_id).set_path(page.path).set_level(log::Level::Warn);
}

bool work_is_current(const PageBridgeEndpoint& endpoint, const WorkContext& work) {
    return endpoint.is_current(work.binding) && !work.revoked();
}

// Binding, caller and route are read under one lock and so belong together. Binding and caller
// stay unset without a work. The route is set in either case, but has a session id only once a
// bridge binding exists.
WorkContext current_work_context(const PageBridgeEndpoint& endpoint) {
    std::lock_guard lock(endpoint.session()->mutex);
    const auto& state = *endpoint.session()->state;
    WorkContext w;
    if (state.work) {
        w.binding = state.work->id;
        w.caller = state.work->caller;
    }
    BridgeRoute route;
    if (state.bridge_binding) route.session_id = state.bridge_binding->session_id();
    w.route = route;
    return w;
}

// ---- Writers -----------------------------------------------------------------

std::expected<void, OvAppError> send_record(PageBridgeEndpoint& endpoint, std::optional<SessionWorkId> binding,
                                            const std::optional<BridgeRoute>& route, const OutboundFrame& frame) {
    // No binding is the document before its hello: it still hears its answers
    // (BRIDGE_NOT_READY) while the page has no session work.
    if (!endpoint.binding_matches(binding)) return {};
    // This id picks the format: with it write_frame produces version 3, without it version 2.
    const std::optional<std::string> session_id = route ? route->session_id : std::nullopt;
    auto text = write_frame(frame, session_id);
    if (!text) return std::unexpected(text.error());
    return endpoint.post(route, std::move(*text));
}

// As with the other senders below, success doesn't prove delivery: send_record drops a frame whose
// binding no longer matches and reports no error.
std::expected<void, OvAppError> send_res_ok(PageBridgeEndpoint& endpoint, std::optional<SessionWorkId> binding,
                                            const std::optional<BridgeRoute>& route, std::string_view id,
                                            std::string result_json) {
    return send_record(endpoint, binding, route, res_ok_frame(id, std::move(result_json)));
}

std::expected<void, OvAppError> send_res_error(PageBridgeEndpoint& endpoint, std::optional<SessionWorkId> binding,
                                               const std::optional<BridgeRoute>& route, std::string_view id,
                                               const ResError& error) {
    return send_record(endpoint, binding, route, res_error_frame(id, error));
}

std::expected<void, OvAppError> send_sequenced_frame(PageBridgeEndpoint& endpoint,
                                                     std::optional<SessionWorkId> binding,
                                                     const std::optional<BridgeRoute>& route, OutboundKind kind,
                                                     std::string_view id, std::uint64_t seq,
                                                     std::string payload_json) {
    return send_record(endpoint, binding, route, sequenced_frame(kind, id, seq, std::move(payload_json)));
}

std::expected<void, OvAppError> send_channel_ack(PageBridgeEndpoint& endpoint, std::optional<SessionWorkId> binding,
                                                 const std::optional<BridgeRoute>& route, std::string_view id,
                                                 const std::optional<ResError>& error) {
    return send_record(endpoint, binding, route, ch_ack_frame(id, error));
}

std::expected<void, OvAppError> send_channel_close(PageBridgeEndpoint& endpoint, std::optional<SessionWorkId> binding,
                                                   const std::optional<BridgeRoute>& route, std::string_view id,
                                                   const std::optional<std::string>& code,
                                                   const std::optional<std::string>& reason) {
    return send_record(endpoint, binding, route, ch_close_frame(id, code, reason));
}

std::expected<void, OvAppError> deliver_bind_to_logic(PageBridgeEndpoint& endpoint, SessionWorkId id) {
    return endpoint.deliver_to_logic(logic::Bind{id});
}

}  // namespace orvane::ovapp::bridge
