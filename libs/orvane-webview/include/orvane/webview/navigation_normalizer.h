#pragma once
// The process-wide registry of navigation normalisers, one per webtag, each
// bound to the native identity of the web view it follows.
//
// A normaliser holds the web view's current document generation and its
// trusted-load slot under its own lock. Document-bound posting reads the
// generation under that lock; a Reset (the renderer died) or Closed (the web
// view went away) revokes the document and frees the slot.
//
// Lock order: the registry lock before a normaliser's lock; no function here
// takes the registry lock while holding a normaliser's lock. Any thread.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace orvane::webview {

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

class NavigationNormalizer {
public:
    struct State {
        std::optional<std::uint64_t> document_generation;
        std::uint64_t generation_counter = 0;
        TrustedLoadSlot trusted_load;
    };

    NavigationNormalizer(std::string webtag, std::uint64_t native_identity)
        : webtag_(std::move(webtag)), native_identity_(native_identity) {}

    const std::string& webtag() const noexcept { return webtag_; }
    std::uint64_t native_identity() const noexcept { return native_identity_; }

    // Locked access to the state.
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

    // Reset and Closed: the document is revoked and the trusted slot freed.
    void apply_reset();

private:
    std::string webtag_;
    std::uint64_t native_identity_;
    std::mutex mutex_;
    State state_;
};

// Registers a fresh normaliser for the webtag unless one with this native
// identity is there already; a replaced normaliser has its trusted slot freed.
void register_navigation_normalizer(std::string_view webtag, std::uint64_t native_identity);

// Removes the webtag's normaliser (only when it carries `native_identity`, if
// given) and applies Closed to it.
void remove_navigation_normalizer(std::string_view webtag,
                                  std::optional<std::uint64_t> native_identity);

// The webtag's current normaliser, or null. The registry lock is held only for
// the lookup.
std::shared_ptr<NavigationNormalizer> find_navigation_normalizer(std::string_view webtag);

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
