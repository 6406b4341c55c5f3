/*
 * Keeps the live web views and the requests that make them, keyed by webtag, and turns a builder's
 * settings into a session that callers can wait for. create() records a request state, then
 * refuses, reuses an existing session, or parks the callbacks and hands the native work to the UI
 * thread under a deadline. The outcome travels through WebViewSessionState, where the first result
 * wins, to the two wait functions. The maps sit behind detail::StateRef with a mutex each;
 * create() takes session_states.mutex while holding sessions.mutex, so taking them in reverse
 * order could deadlock.
 */
#include <orvane/webview/session.h>

#include <orvane/webview/navigation_normalizer.h>
#include <orvane/webview/webtag.h>

#include "creation_internal.h"
#include "webview_state.h"
#include "fatal.h"
#include "log_targets.h"

#include <orvane/log/logging.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <unordered_map>

namespace orvane::webview {
namespace {

// The scheme name reserved for another bridge transport.
constexpr std::string_view kReservedScheme = "ov-apple";

// Starts at 1, so 0 is never handed out as an identity.
std::atomic<std::uint64_t> g_native_identity{1};

std::uint64_t next_native_identity() {
    std::uint64_t current = g_native_identity.load();
    for (;;) {
        // Checked before the increment: stepping past the maximum would wrap to 0 and start
        // repeating identities.
        if (current == std::numeric_limits<std::uint64_t>::max())
            fatal("native WebView identity space exhausted");
        // A failed exchange reloads current. If two threads both read 7, one returns 7 and the
        // other retries with 8, so no identity is given out twice.
        if (g_native_identity.compare_exchange_weak(current, current + 1)) return current;
    }
}

// Gives all concurrent creates of one webtag the same mutex. The map holds weak references, so a
// lock lives as long as some create() holds it, and each call first sweeps out the expired entries
// to keep the map from growing with every webtag ever used.
std::shared_ptr<std::mutex> webtag_create_lock(const std::string& webtag) {
    detail::StateRef held;
    auto& c = held->create_locks;
    std::lock_guard lock(c.mutex);
    std::erase_if(c.locks, [](const auto& e) { return e.second.expired(); });
    if (auto live = c.locks[webtag].lock()) return live;
    auto fresh = std::make_shared<std::mutex>();
    c.locks[webtag] = fresh;
    return fresh;
}

// The reuse rule's comparison: flags first, then profile and data mode, then schemes.
bool same_options(const EffectiveWebViewCreateOptions& a, const EffectiveWebViewCreateOptions& b) {
    // Handlers are compared by presence, not identity: a session whose options record a navigation
    // handler does not match a request without one. The scheme lists compare element by element,
    // which relies on effective_options() having sorted them.
    return a.has_navigation_handler == b.has_navigation_handler &&
           a.has_new_window_handler == b.has_new_window_handler &&
           a.has_download_handler == b.has_download_handler &&
           a.has_file_chooser_handler == b.has_file_chooser_handler && a.has_delegate == b.has_delegate &&
           a.surface_owned == b.surface_owned && a.profile == b.profile && a.data_mode == b.data_mode &&
           a.registered_schemes == b.registered_schemes;
}

WebViewError ready_closed_error() { return WebViewError::web_view("webview ready channel unexpectedly closed"); }

}  // namespace

// ---------------------------------------------------------------- session state

void WebViewSessionState::publish_result(WebViewResult result) {
    {
        // The first result is final; a later one, or one arriving after destruction, is dropped
        // without a send. The lock ends before the send, so a receiver that wakes can call
        // terminal_result() without waiting for this thread.
        std::lock_guard lock(mutex_);
        if (destroyed_ || result_) return;
        result_ = result;
    }
    ready_.send(std::move(result));
}

// Marks the request dead once. A result that was already published stays and is sent again;
// otherwise an error is stored, so waiters always get an answer and a later publish_result() has
// no effect.
void WebViewSessionState::publish_destroyed() {
    std::optional<WebViewResult> copy;
    {
        std::lock_guard lock(mutex_);
        if (destroyed_) return;
        destroyed_ = true;
        if (!result_) result_ = std::unexpected(WebViewError::web_view("webview destroyed before ready"));
        copy = result_;
    }
    ready_.send(std::move(copy));
}

std::optional<WebViewResult> WebViewSessionState::terminal_result() const {
    std::lock_guard lock(mutex_);
    return result_;
}

bool WebViewSessionState::is_destroyed() const {
    std::lock_guard lock(mutex_);
    return destroyed_;
}

// Blocks the calling thread until there is a result. The stored state is asked before the channel,
// and a timeout of the one-minute slice just starts another round, so this wait has no overall
// deadline.
WebViewResult wait_webview_ready(PendingWebView& pending) {
    for (;;) {
        if (pending.state)
            if (auto r = pending.state->terminal_result()) return *r;
        if (auto v = pending.ready.borrow()) return *v;
        const auto wait = pending.ready.changed_until(Clock::now() + std::chrono::minutes(1));
        if (!wait && wait.error() == messaging::RecvError::Closed) {
            // The last value may have been sent between the borrow above and the close, so look
            // once more before reporting a closed channel.
            if (auto v = pending.ready.borrow()) return *v;
            return std::unexpected(ready_closed_error());
        }
    }
}

// The same order of checks as wait_webview_ready, but polling: with nothing new it suspends for up
// to kWaitSlice and looks again. It takes pending by value so the coroutine frame keeps the
// receiver and state alive across suspensions.
asio::awaitable<WebViewResult> async_wait_webview_ready(PendingWebView pending) {
    for (;;) {
        if (pending.state)
            if (auto r = pending.state->terminal_result()) co_return *r;
        if (auto v = pending.ready.borrow()) co_return *v;
        const auto wait = pending.ready.try_changed();
        if (wait) continue;
        if (wait.error() == messaging::RecvError::Closed) {
            if (auto v = pending.ready.borrow()) co_return *v;
            co_return std::unexpected(ready_closed_error());
        }
        // A pause through the compiled notification wait, its notice never sent:
        // a timer of this file's own would compile Asio's timer service here.
        auto [pause_tx, pause_rx] = messaging::oneshot<bool>();
        co_await async_wait_notified(std::move(pause_rx), Clock::now() + kWaitSlice);
    }
}

// ---------------------------------------------------------------- request completion

void remove_if_matches(const RequestContext& context, WebViewResult result) {
    bool removed = false;
    std::shared_ptr<WebViewSessionState> released;
    {
        detail::StateRef held;
        auto& s = held->session_states;
        std::lock_guard lock(s.mutex);
        auto it = s.states.find(context.webtag);
        // A newer create() of the webtag may have put its own state in the slot. Comparing the
        // pointers leaves that entry alone, while this request's state still gets its result
        // below.
        if (it != s.states.end() && it->second == context.state) {
            released = std::move(it->second);
            s.states.erase(it);
            removed = true;
        }
    }
    // Only this request's own normaliser: a refused request must not take the
    // navigation state of a live web view of the same webtag.
    if (removed) remove_navigation_normalizer(context.webtag, context.native_identity);
    context.state->publish_result(std::move(result));
}

// Hands the parked callbacks over once: the entry is erased, so a second call for the same webtag
// returns nullopt unless another create() parked more.
std::optional<WebViewCallbacks> take_pending_callbacks(const std::string& webtag) {
    detail::StateRef held;
    auto& p = held->pending_callbacks;
    std::lock_guard lock(p.mutex);
    auto it = p.entries.find(webtag);
    if (it == p.entries.end()) return std::nullopt;
    WebViewCallbacks taken = std::move(it->second);
    p.entries.erase(it);
    return taken;
}

// ---------------------------------------------------------------- builder

WebViewBuilder::WebViewBuilder(std::string webtag) : webtag_(std::move(webtag)) {}

WebViewBuilder WebViewBuilder::browser(std::string webtag) {
    WebViewBuilder b(std::move(webtag));
    b.browser_profile_ = true;
    return b;
}

WebViewBuilder& WebViewBuilder::set_delegate(std::shared_ptr<PageWebViewDelegate> delegate) {
    callbacks_.delegate = std::move(delegate);
    return *this;
}
WebViewBuilder& WebViewBuilder::on_navigation(NavigationHandler handler) {
    callbacks_.navigation_handler = std::move(handler);
    return *this;
}
WebViewBuilder& WebViewBuilder::on_new_window(NewWindowHandler handler) {
    callbacks_.new_window_handler = std::move(handler);
    return *this;
}
WebViewBuilder& WebViewBuilder::on_download(DownloadHandler handler) {
    callbacks_.download_handler = std::move(handler);
    return *this;
}
WebViewBuilder& WebViewBuilder::on_file_chooser(FileChooserHandler handler) {
    callbacks_.file_chooser_handler = std::move(handler);
    return *this;
}
WebViewBuilder& WebViewBuilder::register_scheme(std::string scheme, std::shared_ptr<CustomSchemeHandler> handler) {
    // Registering a scheme name again replaces its earlier handler.
    callbacks_.scheme_handlers[std::move(scheme)] = std::move(handler);
    return *this;
}
WebViewBuilder& WebViewBuilder::data_mode(WebViewDataMode mode) {
    data_mode_ = mode;
    return *this;
}
WebViewBuilder& WebViewBuilder::surface_owned(bool owned) {
    surface_owned_ = owned;
    return *this;
}

EffectiveWebViewCreateOptions WebViewBuilder::effective_options() const {
    EffectiveWebViewCreateOptions o;
    o.profile = browser_profile_ ? WebViewProfile::BrowserRelaxed : WebViewProfile::StrictDefault;
    o.data_mode = data_mode_;
    for (const auto& [name, handler] : callbacks_.scheme_handlers) o.registered_schemes.push_back(name);
    // The order of registration must not matter to same_options: registering "b" then "a" yields
    // the same list, {"a", "b"}, as the other way round.
    std::sort(o.registered_schemes.begin(), o.registered_schemes.end());
    o.registered_schemes.erase(std::unique(o.registered_schemes.begin(), o.registered_schemes.end()),
                               o.registered_schemes.end());
    o.has_navigation_handler = static_cast<bool>(callbacks_.navigation_handler);
    o.has_new_window_handler = static_cast<bool>(callbacks_.new_window_handler);
    o.has_download_handler = static_cast<bool>(callbacks_.download_handler);
    o.has_file_chooser_handler = static_cast<bool>(callbacks_.file_chooser_handler);
    o.has_delegate = callbacks_.delegate != nullptr;
    o.surface_owned = surface_owned_;
    return o;
}

// Returns a PendingWebView in every case; refusals and failures arrive as its result, not as a
// separate return value. Off the UI thread it blocks until the creation task is done or the
// deadline passes, and on it, events are pumped meanwhile. The builder's callbacks are used up by
// the call.
PendingWebView WebViewBuilder::create() {
    const std::string webtag = webtag_;
    auto create_lock = webtag_create_lock(webtag);
    // Held to the end, so creates of one webtag run one after another and the second sees what the
    // first left. create_lock is declared earlier and therefore destroyed later, keeping the mutex
    // alive until it is unlocked.
    std::lock_guard hold(*create_lock);

    auto state = std::make_shared<WebViewSessionState>();
    PendingWebView pending{webtag, state->subscribe(), state};
    const std::uint64_t native_identity = next_native_identity();
    RequestContext context{webtag, state, native_identity};

    std::shared_ptr<WebViewSessionState> replaced;
    {
        detail::StateRef held;
        auto& s = held->session_states;
        std::lock_guard lock(s.mutex);
        auto& slot = s.states[webtag];
        // The newest request owns the slot, even if it is going to reuse a session.
        // destroy_webview therefore finds the entry by the session in its result, not by the
        // request that first made it.
        replaced = std::exchange(slot, state);
    }
    // Dropped here, with s.mutex already released, so that no state is destroyed under the map's
    // lock.
    replaced.reset();

    // A live web view of this webtag keeps its normaliser: this request either
    // reuses that web view or is refused.
    if (!find_webview(webtag)) register_navigation_normalizer(webtag, native_identity);

    (void)split_webtag_parts(webtag);

    // The checks form one chain and the first failure is the one reported: a default-profile
    // request with both a download handler and the reserved scheme hears about the download
    // handler.
    std::optional<WebViewError> invalid;
    if (!browser_profile_ && callbacks_.download_handler) {
        invalid = WebViewError::invalid_create_options(
            "download callback is only supported in browser profile; use "
            "WebViewBuilder::browser(webtag).on_download(...).create()");
    } else if (callbacks_.scheme_handlers.contains(kReservedScheme)) {
        invalid = WebViewError::invalid_create_options(
            fmt::format("scheme '{}' is reserved for Orvane Apple bridge transport", kReservedScheme));
    } else if (const auto canonical = canonical_webtag(webtag); canonical != webtag) {
        invalid = WebViewError::invalid_create_options(
            fmt::format("webtag '{}' is not canonical; use '{}'", webtag, canonical));
    }
    if (invalid) {
        callbacks_ = WebViewCallbacks{};
        // Publishes the error and withdraws the entries made above, so a wait on the returned
        // pending ends at once.
        remove_if_matches(context, std::unexpected(*invalid));
        return pending;
    }

    // Must be computed before the callbacks are moved out below, or the handler flags and scheme
    // list would no longer describe this request.
    const auto options = effective_options();
    orvane::log::info(kTargetWebview, "Creating WebView for key={} profile={} data_mode={} schemes={}", webtag,
                      to_string(options.profile), to_string(options.data_mode),
                      format_scheme_list(options.registered_schemes));

    {
        detail::StateRef held;
        auto& r = held->sessions;
        std::unique_lock lock(r.mutex);
        auto it = r.sessions.find(webtag);
        if (it != r.sessions.end()) {
            std::shared_ptr<WebViewSession> existing = it->second;
            // Reuse needs equal options and a request without callbacks. Different options are
            // reported first, so a request that fails on both counts gets the options error.
            if (!same_options(existing->options(), options)) {
                auto error = WebViewError::invalid_create_options(fmt::format(
                    "webview already exists with different options: key={} existing={} requested={}", webtag,
                    to_string(existing->options()), to_string(options)));
                remove_if_matches(context, std::unexpected(std::move(error)));
            } else if (callbacks_.any()) {
                auto error = WebViewError::invalid_create_options(
                    fmt::format("webview already exists and callback registrations are immutable: key={} options={}",
                                webtag, to_string(options)));
                remove_if_matches(context, std::unexpected(std::move(error)));
                orvane::log::warn(kTargetWebview, "Rejected recreate with callbacks for existing webview key={} options={}",
                                  webtag, to_string(options));
            } else {
                orvane::log::info(kTargetWebview, "WebView already exists, reusing: {}", webtag);
                // The request resolves at once with the live session; no creation task is started.
                state->publish_result(existing);
            }
            // Unlocked first because clearing the callbacks may run destructors of captured caller
            // objects, which should not happen under the registry's lock.
            lock.unlock();
            callbacks_ = WebViewCallbacks{};
            return pending;
        }
    }

    // Takes out callbacks that an earlier request parked and nobody collected. This happens even
    // when the current request has none, as its web view would otherwise pick up the old handlers.
    // They are destroyed after the lock is released.
    std::optional<WebViewCallbacks> dropped;
    {
        detail::StateRef held;
        auto& p = held->pending_callbacks;
        std::lock_guard lock(p.mutex);
        if (auto it = p.entries.find(webtag); it != p.entries.end()) {
            dropped = std::move(it->second);
            p.entries.erase(it);
        }
        if (callbacks_.any()) p.entries[webtag] = std::move(callbacks_);
        // A moved-from object has no guaranteed content, so it is reset to a known empty state.
        callbacks_ = WebViewCallbacks{};
    }
    dropped.reset();

    const auto started = Clock::now();
    const auto deadline = started + webview_time_limits().create_deadline;
    auto [done_tx, done_rx] = messaging::oneshot<std::monostate>();
    // The sender moves in with the input, which makes the task its owner: a task that is dropped
    // unrun closes the channel and so ends the wait below.
    CreationInput input{webtag, options, context, started, std::move(done_tx)};

    bool finished = false;
    bool refused = false;
    // Blocking here would stall the very thread that has to finish the creation, so the task runs
    // directly and events are pumped until it reports.
    if (on_webview_ui_thread()) {
        run_creation_task(std::move(input));
        for (;;) {
            // A value or a closed channel both end the wait; Empty alone keeps it going.
            if (auto done = done_rx.try_receive(); done || done.error() != messaging::RecvError::Empty) {
                finished = true;
                break;
            }
            const auto now = Clock::now();
            if (now >= deadline) break;
            // Rounding up keeps the last wait from becoming zero: with 0.4 ms left it asks for 1
            // ms instead of spinning. The kWaitSlice cap makes the loop look at the channel again
            // even if no UI event comes.
            pump_ui_once(std::min<std::chrono::milliseconds>(
                std::chrono::ceil<std::chrono::milliseconds>(deadline - now), kWaitSlice));
        }
    } else {
        // Tells a task that ran from one that was dropped, since both can leave the channel
        // closed. It is shared, and the input is moved into the task, because the task may still
        // run after create() has given up and returned.
        auto ran = std::make_shared<std::atomic<bool>>(false);
        const bool posted = run_on_ui_thread([input = std::move(input), ran]() mutable {
            ran->store(true);
            run_creation_task(std::move(input));
        });
        while (posted) {
            const auto now = Clock::now();
            if (now >= deadline) break;
            // A slice that times out loops again until the deadline; a value or a closed channel
            // ends the wait.
            if (auto done = done_rx.receive_until(std::min(deadline, now + kWaitSlice));
                done || done.error() != messaging::RecvError::Timeout) {
                finished = true;
                break;
            }
        }
        // Dropped unrun, as a stopped UI thread does: the channel closed and nothing was made.
        if (!posted || (finished && !ran->load())) {
            refused = true;
            finished = false;
        }
    }

    if (!finished) {
        // The UI thread did not finish in time (or is stopped): publish the failure
        // and mark the request destroyed, so a late creation discards what it makes.
        auto error = refused ? WebViewError::web_view("WebView UI thread did not reply")
                             : WebViewError::web_view(fmt::format("WebView UI thread did not reply: {}", kChannelTimeoutText));
        orvane::log::error(kTargetController, "Windows WebView creation failed: {}", to_string(error));
        remove_if_matches(context, std::unexpected(error));
        // If the creation published a session just before the error, that result stands and the
        // state is not marked destroyed. Only a stored failure is followed by publish_destroyed().
        if (auto r = state->terminal_result(); r && !r->has_value()) state->publish_destroyed();
    }
    return pending;
}

// ---------------------------------------------------------------- registry

std::shared_ptr<WebViewSession> find_webview(std::string_view webtag) {
    detail::StateRef held;
    auto& r = held->sessions;
    std::lock_guard lock(r.mutex);
    auto it = r.sessions.find(webtag);
    // The caller shares ownership, so the session stays valid even if it leaves the registry right
    // after the lock is released.
    return it == r.sessions.end() ? nullptr : it->second;
}

// Guards against a webtag that was reused: if identity 3 was destroyed and the webtag now belongs
// to identity 4, asking for 3 returns null, not the newer web view.
std::shared_ptr<WebViewSession> find_current_webview_session(std::string_view webtag,
                                                             std::uint64_t native_identity) {
    auto session = find_webview(webtag);
    if (session && session->native_identity() == native_identity) return session;
    return nullptr;
}

std::vector<std::string> list_webview_keys() {
    detail::StateRef held;
    auto& r = held->sessions;
    std::lock_guard lock(r.mutex);
    std::vector<std::string> keys;
    keys.reserve(r.sessions.size());
    for (const auto& [key, session] : r.sessions) keys.push_back(key);
    return keys;
}

// A snapshot of owning pointers, so callers can go through the sessions without the lock; some may
// have left the registry by then.
std::vector<std::shared_ptr<WebViewSession>> list_webviews() {
    detail::StateRef held;
    auto& r = held->sessions;
    std::lock_guard lock(r.mutex);
    std::vector<std::shared_ptr<WebViewSession>> out;
    out.reserve(r.sessions.size());
    for (const auto& [key, session] : r.sessions) out.push_back(session);
    return out;
}

void store_webview(std::shared_ptr<WebViewSession> session) {
    std::shared_ptr<WebViewSession> previous;
    {
        detail::StateRef held;
        auto& r = held->sessions;
        std::lock_guard lock(r.mutex);
        // The slot is looked up before session is moved from, as the key comes from the session
        // itself.
        auto& slot = r.sessions[session->webtag()];
        previous = std::exchange(slot, std::move(session));
    }
    // A displaced session stops taking web messages; that is done outside the registry lock.
    if (previous) close_web_message_ingress(*previous->web_message_ingress());
}

void clear_webview_delegate(WebViewSession& session) { session.clear_delegate(); }

// Removal from the registry comes first and decides who does the rest: of two calls for the same
// session, the second finds no entry and returns early, so the close is posted once.
void destroy_webview(std::string_view webtag, const std::shared_ptr<WebViewSession>& session) {
    if (!session) return;
    std::shared_ptr<WebViewSession> removed;
    {
        detail::StateRef held;
        auto& r = held->sessions;
        std::lock_guard lock(r.mutex);
        auto it = r.sessions.find(webtag);
        // The webtag may already belong to a newer session, which must survive a late destroy of
        // the old one.
        if (it != r.sessions.end() && it->second == session) {
            removed = std::move(it->second);
            r.sessions.erase(it);
        }
    }
    if (!removed) return;
    close_web_message_ingress(*session->web_message_ingress());

    // The identity check protects the normaliser of a newer web view under the same webtag.
    if (auto n = find_navigation_normalizer(webtag); n && n->native_identity() == session->native_identity())
        remove_navigation_normalizer(webtag, session->native_identity());

    std::shared_ptr<WebViewSessionState> owning;
    {
        detail::StateRef held;
        auto& s = held->session_states;
        std::lock_guard lock(s.mutex);
        auto it = s.states.find(std::string(webtag));
        if (it != s.states.end()) {
            auto result = it->second->terminal_result();
            // Matches the request whose result is this session. A newer request that is still
            // pending, or that failed, keeps its entry.
            if (result && result->has_value() && result->value() == session) {
                owning = std::move(it->second);
                s.states.erase(it);
            }
        }
    }
    // Called after s.mutex is released, since it sends to waiting receivers.
    if (owning) owning->publish_destroyed();

    (void)set_webview_visible(session->address(), false);
    post_webview_close(session->address());
    clear_webview_delegate(*session);
}

WebViewResult webview_profile_for_site_data() {
    detail::StateRef held;
    auto& r = held->sessions;
    std::lock_guard lock(r.mutex);
    // The registry is ordered by webtag, so the first match is the lowest.
    for (const auto& [key, session] : r.sessions) {
        const auto& o = session->options();
        // Both conditions must hold, so a browser-profile session with another data mode is passed
        // over; with no match the caller gets an error.
        if (o.profile == WebViewProfile::BrowserRelaxed && o.data_mode == WebViewDataMode::ProfileDefault)
            return session;
    }
    return std::unexpected(WebViewError::web_view("website data requires a live WebView2 profile"));
}

}  // namespace orvane::webview
