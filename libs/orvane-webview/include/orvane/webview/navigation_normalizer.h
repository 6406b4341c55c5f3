#pragma once
// Navigation normalisation: each web view's engine reports navigations through
// loosely ordered, sometimes repeated signals (a redirect starts the same
// navigation again, completions arrive for navigations never announced, a dead
// renderer leaves navigations open). One NavigationNormalizer per webtag turns
// them into clean, ordered outputs for the web view's PageWebViewDelegate:
//
//   - every navigation gets a process-wide navigation identity (from 1), and is
//     Started once and ended once (Finished, Failed or Ended);
//   - every committed document gets a per-web-view document generation (from 1,
//     never reused); Reset (the renderer died, a new document replaced the
//     committed one) and Closed (the web view went away) revoke it;
//   - page information (URL, title, favicon, history flags) is reported only
//     when it changes.
//
// The normaliser also holds the web view's trusted-load slot. Document-bound
// posting and the web-message ingress read the current generation under the
// normaliser's lock.
//
// Outputs are delivered by whichever thread applied the signal, with no lock of
// the normaliser held, strictly in the order produced and never concurrently: a
// signal applied while another thread (or the delegate itself) is delivering
// only queues its outputs. Outputs go to the delegate of the live session of the
// webtag with the normaliser's native identity; none is delivered once another
// normaliser has replaced this one under the webtag.
//
// Lock order: the registry lock before a normaliser's lock; no function here
// takes the registry lock while holding a normaliser's lock. Any thread.
#include <orvane/webview/navigation.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace orvane::webview {

// ---------------------------------------------------------------- signals and outputs

// One raw signal. The navigation id is the engine's id of a navigation.
struct NavigationSignal {
    struct Started {
        std::uint64_t navigation_id = 0;
        std::string url;
    };
    // The host cancelled the navigation at its start: its completion is absorbed.
    struct Suppressed {
        std::uint64_t navigation_id = 0;
    };
    struct ContentLoading {
        std::uint64_t navigation_id = 0;
    };
    struct Completed {
        std::uint64_t navigation_id = 0;
        NavigationOutcome outcome;
    };
    struct SourceChanged {
        std::string url;
    };
    struct TitleChanged {
        std::string title;
    };
    struct FaviconChanged {
        std::optional<std::vector<std::uint8_t>> png;
    };
    struct HistoryChanged {
        bool can_go_back = false;
        bool can_go_forward = false;
    };
    struct Reset {};
    struct Closed {};

    std::variant<Started, Suppressed, ContentLoading, Completed, SourceChanged, TitleChanged, FaviconChanged,
                 HistoryChanged, Reset, Closed>
        signal;
};

// A document was committed: the delegate's on_document_committed.
struct DocumentCommitted {
    std::uint64_t generation = 0;
    std::uint64_t identity = 0;
    friend bool operator==(const DocumentCommitted&, const DocumentCommitted&) = default;
};

// The committed document is the one a trusted load brought: on_trusted_document_committed.
struct TrustedDocumentCommitted {
    std::uint64_t native_identity = 0;
    std::uint64_t generation = 0;
    std::uint64_t identity = 0;
    std::uint64_t token = 0;
    friend bool operator==(const TrustedDocumentCommitted&, const TrustedDocumentCommitted&) = default;
};

using NavigationOutput = std::variant<NavigationEvent, PageInfoChanged, DocumentCommitted, TrustedDocumentCommitted>;

// ---------------------------------------------------------------- trusted loads

// At most one trusted load a normaliser follows. A token is the number the
// reserving side drew for the load.
struct TrustedLoadSlot {
    struct None {};
    struct Reserved {
        std::uint64_t token = 0;
    };
    struct Bound {
        std::uint64_t navigation_id = 0;
        std::uint64_t token = 0;
        std::optional<std::uint64_t> identity;
    };
    std::variant<None, Reserved, Bound> slot;

    // The token held, when the slot is reserved or bound.
    std::optional<std::uint64_t> token() const noexcept;
};

// The trusted load a web view's executor has started and not yet seen through:
// Awaiting its navigation, or Attached to the navigation that carries it.
// Shared by the web view's command executor and its event handlers. Any thread.
class PendingTrustedLoad {
public:
    struct Empty {
        friend bool operator==(const Empty&, const Empty&) = default;
    };
    struct Awaiting {
        std::string url;
        std::uint64_t token = 0;
        friend bool operator==(const Awaiting&, const Awaiting&) = default;
    };
    struct Attached {
        std::string url;
        std::uint64_t token = 0;
        std::uint64_t navigation_id = 0;
        friend bool operator==(const Attached&, const Attached&) = default;
    };
    using Intent = std::variant<Empty, Awaiting, Attached>;

    // Takes the intent, leaving Empty.
    Intent take();
    // Stores an intent (a classified one put back).
    void put(Intent intent);
    Intent get() const;
    // Starts a trusted load of `url`: stores Awaiting and gives the token of the
    // intent it replaced, if any (its reservation must be cancelled).
    std::optional<std::uint64_t> begin(std::string url, std::uint64_t token);
    // Empty again when the intent (Awaiting or Attached) holds `token`.
    void release(std::uint64_t token);
    // Empty again when the intent is Attached to `navigation_id`.
    void clear_attached(std::uint64_t navigation_id);

private:
    mutable std::mutex mutex_;
    Intent intent_;
};

// Whether a trusted load of `a` is the navigation to `b`: both cut at the first
// "#", trimmed of white space and of trailing "/", compared ASCII case-insensitively.
bool trusted_load_urls_match(std::string_view a, std::string_view b);

// ---------------------------------------------------------------- the normaliser

class NavigationNormalizer {
public:
    enum class DocumentPhase : std::uint8_t { Idle, Pending };

    struct State {
        std::vector<std::uint64_t> started;                                 // open identities, in start order
        std::deque<std::uint64_t> recent_terminal_keys;                     // at most 8, newest last
        std::deque<std::pair<std::uint64_t, std::uint64_t>> recent_finished;  // (id, identity), at most 8
        std::map<std::uint64_t, std::uint64_t> in_flight;                   // navigation id -> identity
        std::set<std::uint64_t> suppressed_keys;
        std::optional<std::uint64_t> document_generation;  // the current document
        std::optional<std::uint64_t> commit_key;           // whose commit made it
        DocumentPhase document_phase = DocumentPhase::Idle;
        bool document_committed = false;
        bool document_completed = false;
        std::uint64_t document_key = 0;  // the navigation the phase refers to
        std::uint64_t generation_counter = 0;
        TrustedLoadSlot trusted_load;
        std::deque<NavigationOutput> outputs;  // produced, not yet delivered
        std::optional<std::vector<std::uint8_t>> last_favicon;
        std::optional<std::optional<std::string>> last_url;    // unset, absent, or a text
        std::optional<std::optional<std::string>> last_title;  // unset, absent, or a text
        std::optional<std::pair<bool, bool>> last_history;     // unset, or (back, forward)
        bool dispatching = false;
    };

    NavigationNormalizer(std::string webtag, std::uint64_t native_identity)
        : webtag_(std::move(webtag)), native_identity_(native_identity) {}

    const std::string& webtag() const noexcept { return webtag_; }
    std::uint64_t native_identity() const noexcept { return native_identity_; }

    // Locked access to the state. Deliver nothing and take no registry lock while holding it.
    class Locked {
    public:
        explicit Locked(NavigationNormalizer& n) : lock_(n.mutex_), state_(n.state_) {}
        State* operator->() { return &state_; }
        State& operator*() { return state_; }

    private:
        std::unique_lock<std::mutex> lock_;
        State& state_;
    };
    Locked lock() { return Locked(*this); }

    // Applies one signal and delivers the outputs it produced (unless another
    // delivery is running, which then delivers them). Fatal faults: "navigation
    // identity space exhausted", "document generation sequence exhausted".
    void apply(NavigationSignal signal);

    // Binds the reserved trusted load `token` to the navigation `navigation_id`
    // (just started, or the one whose document is current). Refused (false) for
    // navigation id 0, a slot not Reserved with this token, a pending document of
    // another navigation or one already committed, or a navigation already
    // completed and forgotten. A navigation whose document is already current
    // gets its TrustedDocumentCommitted at once.
    bool bind_trusted_load(std::uint64_t navigation_id, std::uint64_t token);

private:
    void apply_locked(State& s, NavigationSignal& signal);
    void flush(std::unique_lock<std::mutex>& lock);
    void deliver(const NavigationOutput& output);

    std::string webtag_;
    std::uint64_t native_identity_;
    std::mutex mutex_;
    State state_;
};

// ---------------------------------------------------------------- the registry

// Registers a fresh normaliser for the webtag unless one with this native
// identity is there already; a replaced normaliser has its trusted slot freed.
void register_navigation_normalizer(std::string_view webtag, std::uint64_t native_identity);

// Removes the webtag's normaliser (only when it carries `native_identity`, if
// given) and applies Closed to it.
void remove_navigation_normalizer(std::string_view webtag, std::optional<std::uint64_t> native_identity);

// The webtag's current normaliser, or null. The registry lock is held only for
// the lookup.
std::shared_ptr<NavigationNormalizer> find_navigation_normalizer(std::string_view webtag);

// The event handlers' entry: applies `signal` to the webtag's normaliser. With
// none it is dropped; with one of another native identity it is dropped with a
// debug line ("Dropping stale navigation signal for {}: native WebView identity changed").
void submit_navigation_signal(std::string_view webtag, std::uint64_t native_identity, NavigationSignal signal);

// Frees the trusted-load slot of the webtag's normaliser when it has that native
// identity and holds that token.
void cancel_trusted_load(std::string_view webtag, std::uint64_t native_identity, std::uint64_t token);

// The current document generation of the web view with that native identity.
std::optional<std::uint64_t> current_document_generation(std::uint64_t native_identity);

// A reservation of a web view's trusted-load slot. Dropped while still armed it
// frees the slot (cancel_trusted_load), so a reservation never used does not
// block the next one; consume() disarms it.
class TrustedLoadReservation {
public:
    TrustedLoadReservation(std::string webtag, std::uint64_t native_identity, std::uint64_t token)
        : webtag_(std::move(webtag)), native_identity_(native_identity), token_(token) {}
    TrustedLoadReservation(TrustedLoadReservation&& other) noexcept
        : armed_(std::exchange(other.armed_, false)), webtag_(std::move(other.webtag_)),
          native_identity_(other.native_identity_), token_(other.token_) {}
    TrustedLoadReservation& operator=(TrustedLoadReservation&&) = delete;
    TrustedLoadReservation(const TrustedLoadReservation&) = delete;
    TrustedLoadReservation& operator=(const TrustedLoadReservation&) = delete;
    ~TrustedLoadReservation() {
        if (armed_) cancel_trusted_load(webtag_, native_identity_, token_);
    }

    // Disarms the guard and gives the token.
    std::uint64_t consume() noexcept {
        armed_ = false;
        return token_;
    }

private:
    bool armed_ = true;
    std::string webtag_;
    std::uint64_t native_identity_;
    std::uint64_t token_;
};

}  // namespace orvane::webview
