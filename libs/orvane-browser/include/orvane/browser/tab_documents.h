#pragma once
// The page side of a tab's internal documents in the running host: the tab's
// page in the browser app is bound to the tab's web view while it shows an
// internal document, the trusted load runs against that page and the live web
// view, and the tab's "orvane" and "ov" schemes answer from the browser app
// in the name of the bound page.
//
// Threads: the loader runs off the web view's UI thread (its commands wait);
// the scheme handlers run on the UI thread and take the browser state lock
// only inside the tab lookups.
#include <cstdint>
#include <memory>
#include <string>

#include "orvane/browser/tab_bridge.h"
#include "orvane/browser/tab_webview.h"

namespace orvane::ovapp {
class OvApp;
class PageInstance;
}  // namespace orvane::ovapp

namespace orvane::webview {
class CustomSchemeHandler;
struct SchemeRequest;
struct SchemeResponse;
struct WebMessage;
}  // namespace orvane::webview

namespace orvane::browser {

// Whether the page's bound web view is the tab web view with that native id.
bool page_shows_webview(const ovapp::PageInstance& page, std::uint64_t native_view_id);

// Binds the tab's web view to the page (the page's document state starts
// over); unbinding is ovapp::page_unbind_webview.
void bind_page_to_tab_webview(ovapp::PageInstance& page, const std::shared_ptr<webview::WebViewSession>& view);

// The loader of internal documents the host installs (set_tab_document_loader):
// a trusted load through the installed native authority.
TabDocumentLoader host_tab_document_loader();

// What the two request handlers of one tab web view know.
struct TabSchemeContext {
    std::string home_page_path;
    std::string tab_id;
    std::string tab_page_path;
    std::uint64_t session_id = 0;  // the browser app session the web view was made under
};
std::shared_ptr<webview::CustomSchemeHandler> orvane_scheme_handler(TabSchemeContext context);
std::shared_ptr<webview::CustomSchemeHandler> ov_scheme_handler(TabSchemeContext context);

// A console line of a tab's document (level 0 to 4) as one record of the tab
// page: 0 and 1 debug, 2 info, 3 warning, 4 error.
void log_tab_console(const TabSchemeContext& context, std::uint8_t level, std::string_view text);

// A web view's posted message as the tab bridge reads it.
InboundWebMessage inbound_web_message(const webview::WebMessage& message);

// The tab bridge of a tab web view in the running host: the message is
// admitted against the tab's document slot and then goes to the bridge
// endpoint of the tab page, while that page is bound to the tab's web view.
// The refusal, if any.
std::optional<BrowserInboundRejection> handle_tab_bridge_message(TabBridge& bridge, const TabSchemeContext& context,
                                                                const InboundWebMessage& message);

// A mini-app's "ov" resource answer to a web view request (its Range header
// honoured; file bodies are streamed): a tab's internal documents get the
// browser app's, a page web view its own app's.
webview::SchemeResponse ov_resource_answer(const ovapp::OvApp& app, const webview::SchemeRequest& request);

}  // namespace orvane::browser
