#pragma once
// The HTML document a page's web view loads, built anew on every load from the
// page's HTML file: the host's content-security policy replaces the page's own,
// the page-side bridge runtime gets `window.__OV_BRIDGE_CFG` (and the app's
// surface context), the app's "ovapp.css" is injected, and `./view.js` gets a
// modification-time query so a changed script is never served stale. An
// unreadable page gets a not-found document with the same policy and
// configuration; every page of an app whose logic did not evaluate gets a
// document with the logic's failure report (OvApp::logic_failure) instead of
// its own.
//
// The three insertions are public: the browser's trusted control documents
// pass through them too, and get a one-shot control binding.
//
// Threads: any thread. surface_context_revision is one atomic counter; the
// provider is set once and copied out under the owner's lock.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/ovapp/common/error.h"

namespace orvane::ovapp {

class OvApp;

// The secret and public id of a trusted control document's bridge
// connection. The secret is handed to the page once and never logged.
struct ControlDocumentBinding {
    std::string secret;
    std::string public_session_id;
};

// The app's surface context as compact JSON (`sizeClass`, `width`, `height`,
// `canDock`), or none. Host start-up installs it once; a second installation
// is ignored (false).
using SurfaceContextProvider = std::function<std::optional<std::string>(std::string_view app_id)>;
bool install_surface_context_provider(SurfaceContextProvider provider);
// The installed provider's answer for `app_id`; none while none is installed.
std::optional<std::string> provided_surface_context(std::string_view app_id);

// The next value of the process-wide counter numbering every surface context
// handed to pages (documents and live pushes); the first is 1.
std::uint64_t next_surface_context_revision();

// The page's document. Never fails: an unreadable page HTML is logged ("Failed
// to read page HTML: {} (root: {}) => {}") and gives the not-found document.
std::string build_page_document(const OvApp& app, std::string_view page_path,
                                const std::optional<std::string>& nonce);

// Drops every declared content-security policy meta element and inserts the
// charset and the host's policy at the head.
std::string apply_content_security_policy(std::string_view html);

// Inserts the bridge configuration (and `extra_script`) just before the
// recognised bridge runtime tag, else at a fallback position. With a binding
// the versioned runtime tag is required: WebView "trusted control document is
// missing the bridge runtime script" otherwise.
std::expected<std::string, OvAppError> inject_bridge_bootstrap(std::string_view html,
                                                               const std::optional<std::string>& nonce,
                                                               const std::optional<ControlDocumentBinding>& binding,
                                                               const std::optional<std::string>& extra_script);

// Whether the document loads the page bridge runtime (either runtime tag
// outside comments, scripts and styles).
bool document_uses_page_bridge(std::string_view html);

// Inserts `css` in a style element before </head> (in any letter case), after <body ...>, or at
// the start; an unterminated <body returns the HTML unchanged (logged).
std::string inject_global_css(const OvApp& app, std::string_view html, std::string_view css,
                              std::string_view page_path);

// The policy meta element (13 directives). A page connects to its own origin
// only (its app's ov:// files); everything else goes through the bridge.
std::string content_security_policy_meta();
// The same policy as the text of a Content-Security-Policy response header:
// page web views send it with every document, so that markup placed before
// the page's head (where the meta element goes) is governed too.
std::string content_security_policy_header();
// The configuration script element.
std::string bridge_config_script(const std::optional<std::string>& nonce);
// Text safe inside a double-quoted script string (platform::escape_json_text).
std::string escape_js_string(std::string_view text);

}  // namespace orvane::ovapp
