#pragma once
// Trusted documents of the browser's tabs: the document table (one slot per
// native web view: prepared, pending, bound or revoked) and the trusted load
// that puts a freshly bootstrapped internal page into a tab.
//
// A slot is prepared by load_trusted_document, claimed by the first
// navigation that starts for it, pending once the engine reports the
// committed document of that navigation with the load's intent, and bound
// when the document's hello carries its credentials. Any other navigation, a
// failure, a restored document or a dead renderer revokes it; revoking closes
// the slot's work and hands back its bridge session, which the caller cancels
// after the table's lock is let go.
//
// Threads: the table's mutex is held for one slot read or change; no hook,
// page, engine call or wait happens under it.
#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/browser/browser_control.h"
#include "orvane/browser/tabs.h"
#include "orvane/ovapp/bridge/wire.h"
#include "orvane/ovapp/common/error.h"
#include "orvane/ovapp/page/page_document.h"

namespace orvane::browser {

// The page bridge session a document talks through; cancelling it fails its
// pending view calls with BRIDGE_CANCELED and the reason.
class BridgeSessionHandle {
public:
    virtual ~BridgeSessionHandle() = default;
    virtual void cancel(std::string_view reason) = 0;
};
using CancelHandle = std::shared_ptr<BridgeSessionHandle>;

// One piece of bridge work admitted for a document: claimed once by the
// dispatcher, or revoked with its document; never both.
class WorkToken {
public:
    bool claim() { return exchange(kUnclaimed, kClaimed); }
    bool revoke() { return exchange(kUnclaimed, kRevoked); }
    bool live() const { return state_.load() == kUnclaimed; }

private:
    static constexpr int kUnclaimed = 0, kClaimed = 1, kRevoked = 2;
    bool exchange(int from, int to) { return state_.compare_exchange_strong(from, to); }
    std::atomic<int> state_{kUnclaimed};
};

// The work of one document slot; closed when the slot is revoked, which
// revokes every token not yet claimed.
class DocumentWork {
public:
    // A new token, or null once the work is closed. Released tokens are pruned.
    std::shared_ptr<WorkToken> admit();
    void close();
    bool closed() const;

private:
    mutable std::mutex mutex_;
    bool closed_ = false;
    std::vector<std::weak_ptr<WorkToken>> tokens_;
};

struct DocumentSlot {
    enum class State : std::uint8_t { Prepared, Pending, Bound, Revoked };
    State state = State::Prepared;
    std::optional<ovapp::bridge::BridgeBinding> binding;
    InternalRoute route;    // Prepared
    std::string page_path;  // Prepared
    std::optional<std::uint64_t> navigation_id;  // the claiming (then committed) navigation
    TabGeneration pair;
    std::uint64_t intent = 0;
    std::uint64_t document_generation = 0;  // Pending, Bound
    std::string bridge_session_id;          // Bound
    CancelHandle session;                   // the bridge session, once bound
    std::shared_ptr<DocumentWork> work = std::make_shared<DocumentWork>();
};

std::string_view to_string(DocumentSlot::State state);

// The browser document table of all tab web views, keyed by native view id.
class BrowserDocumentTable {
public:
    // Puts a prepared slot, revoking the one it replaces; gives that one's session.
    CancelHandle put_prepared(std::uint64_t view, DocumentSlot slot);

    // A navigation started: a prepared slot unclaimed (or claimed by it) is
    // claimed by it (true: the control document's navigation); any other slot
    // is revoked and its session given back.
    struct Started {
        bool control_document_started = false;
        CancelHandle revoked_session;
    };
    Started navigation_started(std::uint64_t view, std::uint64_t navigation_id);

    // Revokes the slot whose navigation is `navigation_id` (an unclaimed
    // prepared slot has none); gives its session.
    CancelHandle revoke_navigation(std::uint64_t view, std::uint64_t navigation_id);

    // Removes the view's slot (revoked); gives its session.
    CancelHandle remove(std::uint64_t view);

    // The committed document of a prepared slot claimed by `navigation_id`
    // with this pair and intent: pending. False for any other slot.
    bool commit(std::uint64_t view, TabGeneration pair, std::uint64_t intent, std::uint64_t navigation_id,
                std::uint64_t document_generation);

    // Revokes the view's slot when it is still prepared with this pair and
    // intent; whether it did.
    bool rollback(std::uint64_t view, TabGeneration pair, std::uint64_t intent);

    // A pending slot's hello: bound with the bridge session. False when the
    // slot is gone or no longer pending with that binding's generation.
    bool bind(std::uint64_t view, std::uint64_t document_generation, std::string bridge_session_id,
              CancelHandle session);

    // A copy of the view's slot.
    std::optional<DocumentSlot> slot(std::uint64_t view) const;
    std::size_t size() const;

private:
    static CancelHandle revoke(DocumentSlot& slot);

    mutable std::mutex mutex_;
    std::map<std::uint64_t, DocumentSlot> slots_;
};

// The failure of the engine's trusted-data load command.
struct TrustedLoadFailure {
    bool unsupported = false;  // the platform's web view cannot load trusted data
    std::string text;
};

// What a trusted load reaches outside the browser core. The host's is
// host_trusted_load_host(); tests use fakes.
class TrustedLoadHost {
public:
    virtual ~TrustedLoadHost() = default;
    // The browser app's home page path (the app is started when needed).
    virtual std::expected<std::string, ovapp::OvAppError> browser_home_page_path() = 0;
    // Opens the tab page; gives a copy of its query.
    virtual std::expected<std::optional<std::string>, ovapp::OvAppError> open_tab_page(std::string_view tab_page_path) = 0;
    // Reserves `intent` in the web view's navigation normaliser; false when
    // there is none or it belongs to another native view.
    virtual bool reserve_intent(std::string_view webtag, std::uint64_t view, std::uint64_t intent) = 0;
    virtual void cancel_intent(std::string_view webtag, std::uint64_t view, std::uint64_t intent) = 0;
    virtual bool platform_live() = 0;
    // Fills the bytes from the system's secure random source.
    virtual bool random_bytes(std::span<unsigned char> out) = 0;
    // The control document of the page, or its error (the file, the bridge
    // runtime tag); the app's "ovapp.css" goes in when the bundle has one.
    virtual std::expected<std::string, ovapp::OvAppError> build_control_document(
        std::string_view page_path, const ovapp::ControlDocumentBinding& binding,
        const std::optional<std::string>& query) = 0;
    // The native id of the tab's current web view.
    virtual std::expected<std::uint64_t, ovapp::OvAppError> tab_webview(std::string_view tab_page_path,
                                                                        std::uint64_t session_id) = 0;
    virtual std::expected<void, ovapp::OvAppError> bind_tab_page(std::string_view tab_page_path) = 0;
    virtual bool tab_page_bound_to(std::string_view tab_page_path, std::uint64_t view) = 0;
    virtual void unbind_tab_page(std::string_view tab_page_path) = 0;
    virtual std::expected<void, TrustedLoadFailure> load_trusted_data(const std::string& html, std::string_view url,
                                                                      std::uint64_t intent) = 0;
    virtual std::expected<void, ovapp::OvAppError> load_url(std::string_view url) = 0;
    virtual void cancel_bridge_session(std::string_view tab_page_path, const CancelHandle& session) = 0;
};

struct TrustedLoadRequest {
    std::uint64_t view = 0;  // the web view's native id
    std::string webtag;
    std::string tab_page_path;
    TabGeneration pair;
    std::string url;
};

// Loads an internal address into the tab's web view as a trusted control
// document. Every failure after the slot is prepared rolls it back, and
// every failure after the intent is reserved cancels it.
std::expected<void, ovapp::OvAppError> load_trusted_document(TrustedLoadHost& host, BrowserDocumentTable& table,
                                                             const TrustedLoadRequest& request);

// The next trusted-load intent id (from 1; none once exhausted).
std::optional<std::uint64_t> next_trusted_load_intent();

// URL-safe Base64 without padding.
std::string encode_control_credential(std::span<const unsigned char> bytes);

}  // namespace orvane::browser
