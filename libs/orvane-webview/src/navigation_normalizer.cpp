/*
 * Turns the raw navigation signals of a native WebView into an ordered stream of outputs for its
 * session's delegate. A signal is matched by webtag and native identity, applied to the state
 * under the mutex, and the outputs it queues are delivered with the mutex released. The state maps
 * native navigation keys to process-wide identities, follows the current document from pending to
 * committed, and holds one trusted-load slot that goes from reserved to bound. A registry keeps
 * one normalizer per webtag and drops signals that carry another native identity.
 */
#include <orvane/webview/navigation_normalizer.h>

#include <orvane/webview/session.h>

#include "fatal.h"
#include "log_targets.h"
#include "webview_state.h"

#include <orvane/base/text.h>
#include <orvane/log/logging.h>

#include <algorithm>
#include <atomic>
#include <limits>

namespace orvane::webview {
namespace {

// How many completed navigations a normaliser remembers to absorb repeats.
constexpr std::size_t kRecentNavigations = 8;

std::atomic<std::uint64_t> g_next_identity{1};

// Uses compare-exchange instead of a plain add so the limit is tested before the counter moves and
// it cannot wrap to an identity already used. A failed exchange reloads current, and the next
// round tests it again.
std::uint64_t draw_navigation_identity() {
    std::uint64_t current = g_next_identity.load();
    for (;;) {
        if (current == std::numeric_limits<std::uint64_t>::max()) fatal("navigation identity space exhausted");
        if (g_next_identity.compare_exchange_weak(current, current + 1)) return current;
    }
}

template <class T>
void push_bounded(std::deque<T>& list, T value) {
    // Holds at most eight entries: the ninth push drops the oldest.
    list.push_back(std::move(value));
    if (list.size() > kRecentNavigations) list.pop_front();
}

// Looks at open navigations first, then at successful ones from newest to oldest, so the latest
// identity wins if a key occurs twice. Failed and cancelled navigations are not kept in
// recent_finished and give nullopt once they have ended.
std::optional<std::uint64_t> known_identity(const NavigationNormalizer::State& s, std::uint64_t key) {
    if (auto it = s.in_flight.find(key); it != s.in_flight.end()) return it->second;
    for (auto it = s.recent_finished.rbegin(); it != s.recent_finished.rend(); ++it)
        if (it->first == key) return it->second;
    return std::nullopt;
}

bool bound_to(const TrustedLoadSlot& slot, std::uint64_t key) {
    // A reserved slot has no navigation yet, so it matches no key.
    auto* bound = std::get_if<TrustedLoadSlot::Bound>(&slot.slot);
    return bound && bound->navigation_id == key;
}

// Clears both fields together because bind_trusted_load reads them as a pair. The generation
// counter is left alone, so a revoked generation number is not given out again.
void revoke_document(NavigationNormalizer::State& s) {
    s.document_generation.reset();
    s.commit_key.reset();
}

// Stores `value` as the remembered page information and reports it when it is
// new: the remembered value was unset or differs.
template <class V, class Change>
void remember(std::optional<V>& last, V value, NavigationNormalizer::State& s, Change change) {
    // For URL and title, V is itself optional, so "nothing remembered yet" differs from
    // "remembered as absent". The first absent value is therefore reported once and later ones are
    // not.
    if (last && *last == value) return;
    last = value;
    s.outputs.push_back(PageInfoChanged{change(std::move(value))});
}

// Cuts the fragment before stripping slashes, so slashes in front of '#' go too: "shop/cart//#top"
// becomes "shop/cart//" and then "shop/cart". Without a '#', find returns npos and substr keeps
// the whole text.
std::string_view trusted_url_key(std::string_view url) {
    url = url.substr(0, url.find('#'));
    url = orvane::base::trim_white_space(url);
    while (!url.empty() && url.back() == '/') url.remove_suffix(1);
    return url;
}

// Folds ASCII letters only and ignores the locale; other bytes pass through unchanged.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// ---------------------------------------------------------------- trusted loads

std::optional<std::uint64_t> TrustedLoadSlot::token() const noexcept {
    if (auto* r = std::get_if<Reserved>(&slot)) return r->token;
    if (auto* b = std::get_if<Bound>(&slot)) return b->token;
    return std::nullopt;
}

// Reads and empties the intent under one lock, so two callers cannot both receive it.
PendingTrustedLoad::Intent PendingTrustedLoad::take() {
    std::lock_guard lock(mutex_);
    return std::exchange(intent_, Empty{});
}

void PendingTrustedLoad::put(Intent intent) {
    std::lock_guard lock(mutex_);
    intent_ = std::move(intent);
}

PendingTrustedLoad::Intent PendingTrustedLoad::get() const {
    std::lock_guard lock(mutex_);
    return intent_;
}

// Replaces whatever intent is held and returns the token of the load it displaced, or nullopt if
// there was none with a token.
std::optional<std::uint64_t> PendingTrustedLoad::begin(std::string url, std::uint64_t token) {
    std::lock_guard lock(mutex_);
    std::optional<std::uint64_t> previous;
    if (auto* a = std::get_if<Awaiting>(&intent_)) previous = a->token;
    if (auto* a = std::get_if<Attached>(&intent_)) previous = a->token;
    intent_ = Awaiting{std::move(url), token};
    return previous;
}

// Acts only on a matching token, so a late release of an older load does not wipe out the one that
// replaced it.
void PendingTrustedLoad::release(std::uint64_t token) {
    std::lock_guard lock(mutex_);
    auto* awaiting = std::get_if<Awaiting>(&intent_);
    auto* attached = std::get_if<Attached>(&intent_);
    if ((awaiting && awaiting->token == token) || (attached && attached->token == token)) intent_ = Empty{};
}

// Looks only at an attached intent with this navigation id; one still awaiting its navigation
// stays.
void PendingTrustedLoad::clear_attached(std::uint64_t navigation_id) {
    std::lock_guard lock(mutex_);
    if (auto* a = std::get_if<Attached>(&intent_); a && a->navigation_id == navigation_id) intent_ = Empty{};
}

bool trusted_load_urls_match(std::string_view a, std::string_view b) {
    a = trusted_url_key(a);
    b = trusted_url_key(b);
    // The size test must come first: this form of std::equal reads as many characters from b as a
    // has. Case is ignored over the whole text, not just the host part.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// ---------------------------------------------------------------- applying signals

void NavigationNormalizer::apply(NavigationSignal signal) {
    std::unique_lock lock(mutex_);
    // State change and queueing happen under one lock, so the outputs of two signals do not
    // interleave in the queue.
    apply_locked(state_, signal);
    flush(lock);
}

// The caller must hold the mutex. Nothing is delivered from here: outputs are only queued, and
// strings are moved out of the signal, which is spent afterwards.
void NavigationNormalizer::apply_locked(State& s, NavigationSignal& signal) {
    using Signal = NavigationSignal;
    std::visit(
        [&](auto& sig) {
            using S = std::decay_t<decltype(sig)>;
            if constexpr (std::is_same_v<S, Signal::Started>) {
                const auto key = sig.navigation_id;
                if (s.in_flight.contains(key)) return;  // a redirect: the same navigation again
                // A native key can come back for a new navigation. Its old records must go, or the
                // new completion would be dropped as a duplicate and lookups could find the old
                // identity.
                std::erase(s.recent_terminal_keys, key);
                std::erase_if(s.recent_finished, [key](const auto& f) { return f.first == key; });
                const auto identity = draw_navigation_identity();
                s.in_flight[key] = identity;
                s.started.push_back(identity);
                s.outputs.push_back(NavigationEvent{NavigationEvent::Started{std::move(sig.url), identity}});
                const bool same_pending = s.document_phase == DocumentPhase::Pending && s.document_key == key &&
                                          !s.document_completed;
                if (!same_pending) {
                    // The previous document loses its generation as soon as another navigation
                    // starts, not when that one commits. Until the commit,
                    // current_document_generation returns nullopt.
                    s.document_phase = DocumentPhase::Pending;
                    s.document_key = key;
                    s.document_committed = false;
                    s.document_completed = false;
                    revoke_document(s);
                }
                if (auto* bound = std::get_if<TrustedLoadSlot::Bound>(&s.trusted_load.slot)) {
                    // A different navigation ends a bound trusted load, while a reserved slot
                    // survives. If binding came before Started, the identity is filled in here;
                    // the commit needs it to recognise the load.
                    if (bound->navigation_id != key) s.trusted_load = TrustedLoadSlot{};
                    else if (!bound->identity) bound->identity = identity;
                }
            } else if constexpr (std::is_same_v<S, Signal::Suppressed>) {
                // Remembers the key so that its completion is swallowed later, and gives up a
                // trusted load bound to it.
                s.suppressed_keys.insert(sig.navigation_id);
                if (bound_to(s.trusted_load, sig.navigation_id)) s.trusted_load = TrustedLoadSlot{};
            } else if constexpr (std::is_same_v<S, Signal::ContentLoading>) {
                const auto key = sig.navigation_id;
                const auto identity = known_identity(s, key);
                // Only the first ContentLoading of the pending navigation commits. A repeat, or
                // one with another key, creates no new generation.
                const bool commits = s.document_phase == DocumentPhase::Pending && s.document_key == key &&
                                     !s.document_committed;
                if (commits) {
                    if (s.generation_counter == std::numeric_limits<std::uint64_t>::max())
                        fatal("document generation sequence exhausted");
                    // Generations rise by one per commit; revoking a document does not set the
                    // counter back.
                    s.document_generation = ++s.generation_counter;
                    s.commit_key = key;
                    s.document_committed = true;
                    if (!identity) {
                        orvane::log::error(kTargetNormalizer, "{}: accepted document commit had no active navigation",
                                           webtag_);
                    } else {
                        s.outputs.push_back(DocumentCommitted{*s.document_generation, *identity});
                        auto* bound = std::get_if<TrustedLoadSlot::Bound>(&s.trusted_load.slot);
                        // Both key and identity must match, so a reused key cannot claim the
                        // token. The slot is emptied before the output is queued, which reports
                        // the token once, and DocumentCommitted is already ahead of it in the
                        // queue.
                        if (bound && bound->navigation_id == key && bound->identity == identity) {
                            const auto token = bound->token;
                            s.trusted_load = TrustedLoadSlot{};
                            s.outputs.push_back(
                                TrustedDocumentCommitted{native_identity_, *s.document_generation, *identity, token});
                        }
                    }
                }
                // The new document starts without a URL or title of its own.
                remember(s.last_url, std::optional<std::string>(), s,
                         [](auto v) { return PageInfoChanged::Url{std::move(v)}; });
                remember(s.last_title, std::optional<std::string>(), s,
                         [](auto v) { return PageInfoChanged::Title{std::move(v)}; });
            } else if constexpr (std::is_same_v<S, Signal::Completed>) {
                // The document phase and trusted slot are settled before the early returns below,
                // so a suppressed or duplicate completion still updates them.
                const auto key = sig.navigation_id;
                const bool succeeded = std::holds_alternative<NavigationSucceeded>(sig.outcome);
                if (s.document_phase == DocumentPhase::Pending && s.document_key == key) {
                    // A success before any commit stays pending: a late commit can still come.
                    if (!succeeded || s.document_committed) s.document_phase = DocumentPhase::Idle;
                    else s.document_completed = true;
                }
                // Completion ends the binding even on success; a slot that is only reserved is
                // kept.
                if (bound_to(s.trusted_load, key)) s.trusted_load = TrustedLoadSlot{};
                // Erasing the key uses up the suppression: one Suppressed signal swallows one
                // completion.
                if (s.suppressed_keys.erase(key)) {
                    orvane::log::debug(kTargetNormalizer, "{}: consumed completion for suppressed native key {}",
                                       webtag_, key);
                    return;
                }
                // Only the last eight finished keys are remembered, so a repeat that arrives after
                // eight further completions is no longer recognised here.
                if (std::find(s.recent_terminal_keys.begin(), s.recent_terminal_keys.end(), key) !=
                    s.recent_terminal_keys.end()) {
                    orvane::log::debug(kTargetNormalizer, "{}: dropped duplicate terminal for native key {}", webtag_,
                                       key);
                    return;
                }
                if (auto it = s.in_flight.find(key); it != s.in_flight.end()) {
                    const auto identity = it->second;
                    // The navigation leaves both in_flight and started, so a later Reset does not
                    // end it a second time. The key is recorded as terminal to catch repeats.
                    s.in_flight.erase(it);
                    push_bounded(s.recent_terminal_keys, key);
                    std::erase(s.started, identity);
                    std::visit(
                        [&](auto& outcome) {
                            using O = std::decay_t<decltype(outcome)>;
                            if constexpr (std::is_same_v<O, NavigationSucceeded>) {
                                // Only successes stay resolvable, because a commit may still
                                // follow a successful completion and needs the identity.
                                push_bounded(s.recent_finished, std::pair{key, identity});
                                s.outputs.push_back(
                                    NavigationEvent{NavigationEvent::Finished{std::move(outcome.url), identity}});
                            } else if constexpr (std::is_same_v<O, NavigationFailed>) {
                                s.outputs.push_back(NavigationEvent{NavigationEvent::Failed{
                                    std::move(outcome.message), std::move(outcome.url), outcome.failure_class,
                                    identity}});
                            } else {
                                s.outputs.push_back(
                                    NavigationEvent{NavigationEvent::Ended{identity, NavigationEndReason::Cancelled}});
                            }
                        },
                        sig.outcome);
                    return;
                }
                // A completion of a navigation never announced.
                std::visit(
                    [&](auto& outcome) {
                        using O = std::decay_t<decltype(outcome)>;
                        if constexpr (std::is_same_v<O, NavigationSucceeded>) {
                            // A delegate must see a start before an end, so a Started with a fresh
                            // identity is queued first and the Finished reuses that identity. The
                            // URL is copied into the first event and moved only into the second.
                            const auto identity = draw_navigation_identity();
                            orvane::log::info(kTargetNormalizer, "{}: synthesized Started for orphan success finish ({})",
                                              webtag_, outcome.url);
                            s.outputs.push_back(NavigationEvent{NavigationEvent::Started{outcome.url, identity}});
                            push_bounded(s.recent_finished, std::pair{key, identity});
                            s.outputs.push_back(
                                NavigationEvent{NavigationEvent::Finished{std::move(outcome.url), identity}});
                        } else if constexpr (std::is_same_v<O, NavigationFailed>) {
                            const auto identity = draw_navigation_identity();
                            // Started needs some URL, so a placeholder stands in when the failure
                            // has none. The Failed event keeps the outcome's own URL, absent or
                            // not.
                            std::string url = outcome.url.value_or("about:blank");
                            orvane::log::info(kTargetNormalizer, "{}: synthesized Started for orphan failure finish ({})",
                                              webtag_, url);
                            s.outputs.push_back(NavigationEvent{NavigationEvent::Started{std::move(url), identity}});
                            s.outputs.push_back(NavigationEvent{NavigationEvent::Failed{
                                std::move(outcome.message), std::move(outcome.url), outcome.failure_class, identity}});
                        } else {
                            // No start was reported for this key, so there is nothing for the
                            // delegate to see cancelled.
                            orvane::log::debug(kTargetNormalizer, "{}: dropped orphan cancellation finish", webtag_);
                        }
                    },
                    sig.outcome);
            } else if constexpr (std::is_same_v<S, Signal::SourceChanged>) {
                remember(s.last_url, std::optional<std::string>(std::move(sig.url)), s,
                         [](auto v) { return PageInfoChanged::Url{std::move(v)}; });
            } else if constexpr (std::is_same_v<S, Signal::TitleChanged>) {
                remember(s.last_title, std::optional<std::string>(std::move(sig.title)), s,
                         [](auto v) { return PageInfoChanged::Title{std::move(v)}; });
            } else if constexpr (std::is_same_v<S, Signal::HistoryChanged>) {
                // The two flags are compared as a pair: going from (false, false) to (true, false)
                // reports both, and an identical pair reports nothing.
                remember(s.last_history, std::pair{sig.can_go_back, sig.can_go_forward}, s, [](auto v) {
                    return PageInfoChanged::History{v.first, v.second};
                });
            } else if constexpr (std::is_same_v<S, Signal::FaviconChanged>) {
                if (s.last_favicon == sig.png) return;
                // Copies the image before it is moved into the output, since the remembered value
                // is needed for the next comparison.
                s.last_favicon = sig.png;
                s.outputs.push_back(PageInfoChanged{PageInfoChanged::Favicon{std::move(sig.png)}});
            } else {
                // Reset and Closed: whatever was open ends, and the document is revoked.
                for (const auto identity : s.started)
                    s.outputs.push_back(NavigationEvent{NavigationEvent::Ended{identity, NavigationEndReason::Reset}});
                // The identities were ended in the order they started. Emptying in_flight as well
                // means a completion that arrives later is handled as one that was never
                // announced.
                s.started.clear();
                s.in_flight.clear();
                revoke_document(s);
                // Remembered page information, suppressed keys and the generation counter are kept
                // across a reset.
                s.document_phase = DocumentPhase::Idle;
                s.trusted_load = TrustedLoadSlot{};
            }
        },
        signal.signal);
}

// Ties a reserved token to a native navigation, whether the call comes before its Started, while
// it is pending, or after its commit. Every refusal returns false and leaves the slot as it was.
bool NavigationNormalizer::bind_trusted_load(std::uint64_t navigation_id, std::uint64_t token) {
    std::unique_lock lock(mutex_);
    auto& s = state_;
    if (navigation_id == 0) return false;
    auto* reserved = std::get_if<TrustedLoadSlot::Reserved>(&s.trusted_load.slot);
    if (!reserved || reserved->token != token) return false;
    const auto identity = known_identity(s, navigation_id);
    // The generation must still be present: a later Started revokes it, and then the earlier
    // commit no longer counts.
    const bool already_committed = s.document_generation && s.commit_key == navigation_id;
    if (!already_committed) {
        const bool pending_open = s.document_phase == DocumentPhase::Pending && !s.document_completed;
        if (pending_open) {
            // While a document is pending and not completed, only its own navigation may be bound.
            // With key 7 pending, binding 9 is refused and binding 7 succeeds.
            if (s.document_key != navigation_id || s.document_committed) return false;
        } else if (!identity && std::find(s.recent_terminal_keys.begin(), s.recent_terminal_keys.end(),
                                          navigation_id) != s.recent_terminal_keys.end()) {
            // This key ended without a resolvable identity, as a failed or cancelled navigation
            // does, so no commit can be expected for it. A successful one still has its identity
            // and passes.
            return false;
        }
    }
    if (already_committed && identity) {
        // The commit came before the binding, so no further ContentLoading would report it. With
        // navigation 7 committed as generation 3, binding token 5 queues the trusted commit for
        // generation 3 here and empties the slot.
        s.trusted_load = TrustedLoadSlot{};
        s.outputs.push_back(TrustedDocumentCommitted{native_identity_, *s.document_generation, *identity, token});
    } else {
        // The identity may still be empty here; the Started signal for this navigation fills it
        // in.
        s.trusted_load.slot = TrustedLoadSlot::Bound{navigation_id, token, identity};
    }
    flush(lock);
    return true;
}

// ---------------------------------------------------------------- delivery

void NavigationNormalizer::flush(std::unique_lock<std::mutex>& lock) {
    if (state_.dispatching) return;  // the running delivery takes what was just queued
    // One caller delivers at a time, which keeps outputs in queue order. A delegate that sends a
    // signal from inside its callback only adds to the queue, and this loop picks it up. Another
    // thread's apply may therefore return before its outputs are delivered.
    state_.dispatching = true;
    for (;;) {
        if (state_.outputs.empty()) {
            state_.dispatching = false;
            return;
        }
        // Takes the output off the queue before unlocking, because other threads can change the
        // queue during delivery. If the delegate throws, this output is gone and the rest wait for
        // the next flush.
        NavigationOutput output = std::move(state_.outputs.front());
        state_.outputs.pop_front();
        lock.unlock();
        try {
            deliver(output);
        } catch (...) {
            // A throwing delegate must not leave later outputs undeliverable.
            lock.lock();
            state_.dispatching = false;
            throw;
        }
        lock.lock();
    }
}

void NavigationNormalizer::deliver(const NavigationOutput& output) {
    // An output may have waited while the webtag was given to another native WebView, so the
    // identity is checked again. A missing entry is let through: remove_navigation_normalizer
    // unregisters first and delivers its closing events afterwards.
    if (auto current = find_navigation_normalizer(webtag_); current && current->native_identity() != native_identity_) {
        orvane::log::debug(kTargetNormalizer, "Dropping queued navigation output for {}: native WebView identity changed",
                           webtag_);
        return;
    }
    auto session = find_current_webview_session(webtag_, native_identity_);
    auto delegate = session ? session->delegate() : nullptr;
    // Without a current session or delegate the output is dropped, not kept for later.
    if (!delegate) return;
    std::visit(
        [&](const auto& out) {
            using O = std::decay_t<decltype(out)>;
            if constexpr (std::is_same_v<O, NavigationEvent>) {
                delegate->on_navigation_event(out);
            } else if constexpr (std::is_same_v<O, PageInfoChanged>) {
                delegate->on_page_info_changed(out);
            } else if constexpr (std::is_same_v<O, DocumentCommitted>) {
                delegate->on_document_committed(native_identity_, out.generation, out.identity);
            } else {
                delegate->on_trusted_document_committed(out.native_identity, out.generation, out.identity, out.token);
            }
        },
        output);
}

// ---------------------------------------------------------------- the registry

void register_navigation_normalizer(std::string_view webtag, std::uint64_t native_identity) {
    // Declared before the guards so that it is destroyed after them: if this is the last
    // reference, the old normalizer dies with the registry mutex released.
    std::shared_ptr<NavigationNormalizer> replaced;
    detail::StateRef held;
    auto& r = held->normalizers;
    std::lock_guard lock(r.mutex);
    auto it = r.entries.find(webtag);
    // Registering the same identity again keeps the existing normalizer with its open navigations
    // and document.
    if (it != r.entries.end() && it->second->native_identity() == native_identity) return;
    auto fresh = std::make_shared<NavigationNormalizer>(std::string(webtag), native_identity);
    if (it != r.entries.end()) {
        // Others may still hold the old normalizer, so its trusted load is cancelled before the
        // swap. The registry mutex is held while the normalizer's is taken; the opposite nesting
        // must not be introduced, or the two could deadlock.
        it->second->lock()->trusted_load = TrustedLoadSlot{};
        replaced = std::exchange(it->second, std::move(fresh));
    } else {
        r.entries.emplace(std::string(webtag), std::move(fresh));
    }
}

void remove_navigation_normalizer(std::string_view webtag, std::optional<std::uint64_t> native_identity) {
    std::shared_ptr<NavigationNormalizer> removed;
    {
        detail::StateRef held;
        auto& r = held->normalizers;
        std::lock_guard lock(r.mutex);
        auto it = r.entries.find(webtag);
        if (it == r.entries.end()) return;
        // With an identity given, an entry that already belongs to a newer native WebView is left
        // alone; without one, whatever is registered goes.
        if (native_identity && it->second->native_identity() != *native_identity) return;
        removed = std::move(it->second);
        r.entries.erase(it);
    }
    // Runs after the registry mutex is released, because delivery looks up the registry and takes
    // that mutex again. Closed ends the open navigations and revokes the document.
    removed->apply(NavigationSignal{NavigationSignal::Closed{}});
}

std::shared_ptr<NavigationNormalizer> find_navigation_normalizer(std::string_view webtag) {
    detail::StateRef held;
    auto& r = held->normalizers;
    std::lock_guard lock(r.mutex);
    auto it = r.entries.find(webtag);
    // The shared pointer keeps the normalizer alive for the caller even if it is removed right
    // after the lock is released.
    return it == r.entries.end() ? nullptr : it->second;
}

void submit_navigation_signal(std::string_view webtag, std::uint64_t native_identity, NavigationSignal signal) {
    auto n = find_navigation_normalizer(webtag);
    if (!n) return;
    // A callback from a replaced native WebView must not change the state of its successor under
    // the same webtag.
    if (n->native_identity() != native_identity) {
        orvane::log::debug(kTargetNormalizer, "Dropping stale navigation signal for {}: native WebView identity changed",
                           webtag);
        return;
    }
    n->apply(std::move(signal));
}

void cancel_trusted_load(std::string_view webtag, std::uint64_t native_identity, std::uint64_t token) {
    auto n = find_navigation_normalizer(webtag);
    if (!n || n->native_identity() != native_identity) return;
    auto s = n->lock();
    // Compares tokens, so cancelling an older load leaves a newer one in place. An empty slot has
    // no token and never matches.
    if (s->trusted_load.token() == token) s->trusted_load = TrustedLoadSlot{};
}

std::optional<std::uint64_t> current_document_generation(std::uint64_t native_identity) {
    std::shared_ptr<NavigationNormalizer> found;
    {
        detail::StateRef held;
        auto& r = held->normalizers;
        std::lock_guard lock(r.mutex);
        // Entries are keyed by webtag, so finding a native identity takes a scan.
        for (const auto& [key, n] : r.entries)
            if (n->native_identity() == native_identity) {
                found = n;
                break;
            }
    }
    if (!found) return std::nullopt;
    // The normalizer is locked only after the registry mutex is released. The result is also
    // nullopt while a started navigation has not committed.
    return found->lock()->document_generation;
}

}  // namespace orvane::webview
