/*
 * Turns raw text from a browser document into a message with a caller identity attached, and
 * withdraws that ability again. Promotion and revocation meet in the BrowserDocumentState they are
 * given: both require the current platform, rebuild the binding from the identity and compare it
 * under the document's mutex. Promotion repeats its checks after parsing, because the lock is not
 * held while the text is read. The resource scope check stands apart: it serves app callers and
 * resolves a path while their app session still matches.
 */
#include "orvane/ovapp/bridge/browser_authority.h"

#include <orvane/base/json_reader.h>
#include <orvane/base/json_record.h>

#include "orvane/ovapp/bridge/bridge_routes.h"
#include "orvane/ovapp/core/ov_uri.h"
#include "orvane/ovapp/core/ovapp.h"
#include "bridge/process_state.h"
#include "common/log_line.h"

namespace orvane::ovapp::bridge {
namespace {

void run_browser_after_read_hook() {
    std::function<void()> hook;
    {
        // The state reference is declared before the lock, so the lock is released first on
        // leaving the scope. The hook is copied out and runs with the mutex free, so it may block
        // without holding up other users of that mutex.
        const ovapp::detail::BridgeStateRef state;
        std::lock_guard lock(state->browser_read.mutex);
        hook = state->browser_read.hook;
    }
    if (hook) hook();
}

OvAppError no_native_host_authority() {
    return OvAppError::unsupported_operation("browser caller promotion requires the live native host authority");
}

// The sessionId and secret texts a frame carries; none when either is missing,
// not a string or given twice.
std::optional<std::pair<std::string, std::string>> carried_frame_binding(std::string_view raw) {
    std::optional<std::string> session_id;
    std::optional<std::string> secret;
    bool repeated = false;
    auto read = json::parse_document(raw, [&](json::Reader& r) -> json::Status {
        return json::read_map(r, [&](std::string key) -> json::Status {
            auto* slot = key == "sessionId" ? &session_id : key == "secret" ? &secret : nullptr;
            if (!slot) return r.skip_value();
            auto value = r.read_any();
            if (!value) return std::unexpected(value.error());
            if (*slot) repeated = true;
            if (value->is_string()) *slot = value->get<std::string>();
            return {};
        });
    });
    if (!read || repeated || !session_id || !secret) return std::nullopt;
    return std::pair{std::move(*session_id), std::move(*secret)};
}

// The route test of step 8: only "host." methods and topics are tested.
bool browser_message_admitted(const InboundMessage& message, const HostCallContext& caller) {
    // The key is the name without its five-character prefix: "host.openUrl" gives "openUrl". It is
    // a view into the message's own string, so it must not outlive the message.
    auto key_of = [](const std::string& name) -> std::optional<std::string_view> {
        if (!name.starts_with("host.")) return std::nullopt;
        return std::string_view(name).substr(5);
    };
    if (const auto* req = std::get_if<ReqMsg>(&message)) {
        const auto key = key_of(req->method);
        return !key || browser_route_admits(*key, caller);
    }
    if (const auto* notify = std::get_if<NotifyMsg>(&message)) {
        const auto key = key_of(notify->method);
        return !key || browser_route_admits(*key, caller);
    }
    if (const auto* open = std::get_if<ChOpenMsg>(&message)) {
        const auto key = key_of(open->topic);
        return !key || channel_route_admits(*key, caller);
    }
    return true;
}

}  // namespace

bool is_current_platform(const PlatformReference& platform) {
    const auto live = platform.lock();
    // An expired reference must fail even when there is no current platform: without the test on
    // live, two null pointers would compare equal.
    return live && live == current_platform();
}

std::expected<BridgeBinding, OvAppError> native_control_document_binding(const ControlDocumentBinding& identity) {
    auto binding = BridgeBinding::make(identity.public_session_id, identity.secret);
    if (!binding) return std::unexpected(OvAppError::bridge("native-generated control document binding must be valid"));
    return std::move(*binding);
}

bool control_binding_matches(const BridgeBinding& binding, std::string_view session_id, std::string_view secret) {
    return binding.matches(session_id, secret);
}

std::expected<PromotedBrowserMessage, OvAppError> promote_browser_message(
    BrowserDocumentState& document, const PlatformReference& platform, std::string_view raw_message,
    const std::shared_ptr<const ControlDocumentBinding>& identity, std::shared_ptr<void> reply) {
    if (!is_current_platform(platform)) return std::unexpected(no_native_host_authority());
    if (!identity) return std::unexpected(OvAppError::bridge("native-generated control document binding must be valid"));
    auto binding = native_control_document_binding(*identity);
    if (!binding) return std::unexpected(binding.error());
    {
        // This first check compares the document with the caller's identity, so a document that is
        // unbound or has no work is refused before its text is parsed. The lock ends with the
        // block, leaving parsing and the hook to run without it.
        std::lock_guard lock(document.mutex);
        if (!document.bound_protocol) return std::unexpected(OvAppError::bridge("required V3 protocol is not bound"));
        if (!bridge_binding_matches(*document.bound_protocol, *binding) || !document.work)
            return std::unexpected(OvAppError::bridge("browser document binding is not current"));
    }

    auto message = parse_inbound_message(raw_message);
    if (!message) return std::unexpected(message.error());
    run_browser_after_read_hook();

    // The message must come over the binding the document holds now: a
    // revocation while it was read leaves it without one.
    const auto carried = carried_frame_binding(raw_message);
    bool current = false;
    if (carried) {
        std::lock_guard lock(document.mutex);
        current = document.bound_protocol && document.work &&
                  control_binding_matches(*document.bound_protocol, carried->first, carried->second);
    }
    if (!current) return std::unexpected(OvAppError::bridge("browser document work was revoked"));

    // The platform may have changed while the text was parsed or the hook ran, so the opening
    // check is repeated before a caller identity is created.
    if (!is_current_platform(platform)) return std::unexpected(no_native_host_authority());

    HostCallContext caller = BrowserDocumentCaller{identity};
    if (!browser_message_admitted(*message, caller))
        return std::unexpected(OvAppError::bridge("route audience rejected browser caller"));
    return PromotedBrowserMessage{std::move(*message), std::move(caller), std::move(reply)};
}

// Ends the document's binding if it is still the one the identity describes. A late call for an
// earlier binding finds a mismatch and returns, so it cannot clear a newer one.
void revoke_browser_document(BrowserDocumentState& document, const PlatformReference& platform,
                             const ControlDocumentBinding& identity) {
    if (!is_current_platform(platform)) return;
    auto binding = native_control_document_binding(identity);
    if (!binding) return;
    BrowserViewCallsRevoker pending;
    {
        std::lock_guard lock(document.mutex);
        if (!document.bound_protocol || !bridge_binding_matches(*document.bound_protocol, *binding)) return;
        // The callback is moved out under the lock and called after it, so it can take the
        // document's mutex itself. Emptying the slot explicitly means a second revocation has
        // nothing left to call.
        pending = std::move(document.pending_view_calls);
        document.pending_view_calls = nullptr;
        // Clearing the protocol is what stops promotion, since promote_browser_message tests it in
        // both of its locked checks. document.work stays as it is.
        document.bound_protocol.reset();
        document.document_session_id.reset();
        document.sequence = 0;
    }
    if (pending) pending("Browser document revoked");
}

std::expected<std::filesystem::path, OvAppError> check_resource_scope(const HostCallContext& caller,
                                                                      std::string_view path) {
    const auto* app_caller = std::get_if<AppCaller>(&caller);
    // The shared pointer keeps the app alive until the path is resolved. A caller that is not an
    // app and an app that has gone both end in the same error.
    auto app = app_caller ? app_caller->app.lock() : nullptr;
    if (!app) return std::unexpected(OvAppError::resource_not_found("ovapp resource scope is no longer live"));
    const auto state = app->session_state();
    // A session that is still opening counts as live, so resources can be resolved before it is
    // fully open. A caller without an app id is refused like one whose id differs.
    const bool live = state == SessionState::Opening || state == SessionState::Opened;
    if (!app_caller->app_id || app->app_id() != *app_caller->app_id || app->session_id() != app_caller->session ||
        !live) {
        // What did not match, for the log: the caller is told only that it no longer does.
        ovapp::detail::log_event(log::Level::Warn, {app->app_id()},
                          "resource scope refused for {}: session {} (caller's {}), state {}", app->app_id(),
                          app->session_id(), app_caller->session, session_state_name(state));
        return std::unexpected(
            OvAppError::resource_not_found("ovapp resource scope no longer matches its native session"));
    }
    return resolve_api_path(*app, path);
}

}  // namespace orvane::ovapp::bridge

