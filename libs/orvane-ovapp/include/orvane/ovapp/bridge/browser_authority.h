#pragma once
// The authority of the in-app browser's internal pages (browser documents).
// They belong to no mini-app: the native host prepares each one with a control
// binding it generated (a session id and a secret), and a document may call
// only host routes whose audience admits a browser caller. This file decides
// when a document's bridge message becomes a host call, ends a document's
// binding when the browser revokes it, and holds the scope check that product
// code runs before it resolves a file path for a mini-app.
//
// Threads: any thread. The document state's mutex is held only for the binding
// test or the clearing, never while a message is read or view calls end.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/ovapp/bridge/session.h"
#include "orvane/ovapp/bridge/wire.h"
#include "orvane/ovapp/common/error.h"
#include "orvane/ovapp/common/platform_handle.h"
#include "orvane/ovapp/page/page_document.h"

namespace orvane::ovapp::bridge {

// The platform handle a document or control surface was prepared under.
using PlatformReference = std::weak_ptr<const PlatformHandle>;

// True when `platform` still lives and is the very handle current_platform()
// gives; false for an empty reference, a replaced handle and before start-up.
bool is_current_platform(const PlatformReference& platform);

// The binding of a document from the identity the host generated for it (the
// secret and session id injected into the document). Bridge "native-generated
// control document binding must be valid" when either text is empty.
std::expected<BridgeBinding, OvAppError> native_control_document_binding(const ControlDocumentBinding& identity);

// True when both presented texts are the binding's: each is checked as an
// HMAC-SHA-256 tag in constant time (BridgeBinding::matches).
bool control_binding_matches(const BridgeBinding& binding, std::string_view session_id, std::string_view secret);

// Ends a document's pending view calls with BRIDGE_CANCELED and the reason.
using BrowserViewCallsRevoker = std::function<void(std::string_view reason)>;

// One browser document, owned by the browser core; read and changed here
// under `mutex`.
struct BrowserDocumentState {
    std::mutex mutex;
    std::optional<BridgeBinding> bound_protocol;      // set when the document's hello bound version 3
    std::optional<std::string> document_session_id;
    std::shared_ptr<const void> work;                 // present while the document is live
    BrowserViewCallsRevoker pending_view_calls;       // empty when none
    std::uint64_t sequence = 0;
};

// A browser document's message promoted to a host call.
struct PromotedBrowserMessage {
    InboundMessage message;
    HostCallContext caller;        // BrowserDocumentCaller holding the identity
    std::shared_ptr<void> reply;   // the caller's reply handle, unchanged
};

// The message of a document as a call of a browser caller. Checks, in order:
//   UnsupportedOperation "browser caller promotion requires the live native host authority"
//     (the platform is not current, tested before and again after reading);
//   Bridge "required V3 protocol is not bound";
//   Bridge "browser document binding is not current" (the bound protocol does not
//     accept the identity's binding, or the document has no work);
//   the reader's error, unchanged (parse_inbound_message);
//   Bridge "browser document work was revoked" (the message carries no binding, or
//     not the document's current one);
//   Bridge "route audience rejected browser caller" (a "host." request, notification
//     or channel-open whose route refuses browser callers).
// A refusal leaves the document state unchanged.
std::expected<PromotedBrowserMessage, OvAppError> promote_browser_message(
    BrowserDocumentState& document, const PlatformReference& platform, std::string_view raw_message,
    const std::shared_ptr<const ControlDocumentBinding>& identity, std::shared_ptr<void> reply);

// Ends the document's binding when it is the identity's: the bound protocol and
// session id are cleared, the counter reset, and pending view calls end with
// "Browser document revoked" after the lock is let go. Nothing happens when the
// platform is not current, nothing is bound, or another binding is bound; a
// second revocation therefore does nothing.
void revoke_browser_document(BrowserDocumentState& document, const PlatformReference& platform,
                             const ControlDocumentBinding& identity);

// Resolves `path` in the scope of the caller's mini-app. ResourceNotFound
// "ovapp resource scope is no longer live" when the app is gone (or the caller
// is a browser document); "ovapp resource scope no longer matches its native
// session" when the live instance has another app id or session or is not
// opening or open; otherwise resolve_api_path's result.
std::expected<std::filesystem::path, OvAppError> check_resource_scope(const HostCallContext& caller,
                                                                      std::string_view path);

}  // namespace orvane::ovapp::bridge
