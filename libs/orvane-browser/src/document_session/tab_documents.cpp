/*
 * Connects a browser tab to the internal page it shows: loads the page's trusted document, answers
 * its scheme requests and carries its bridge messages. The browser app owns the page and the tab
 * owns the web view; a TabPageWebView joins them, and page_shows_webview tells whether the join is
 * with a given view. Each scheme request or message gets a short-lived host, whose resolve step
 * checks that join against the tab's current view. For messages, TabBridge calls the host back in
 * a fixed order: resolve, open a session for a first hello, authorize, dispatch.
 */
#include "orvane/browser/tab_documents.h"

#include <fmt/format.h>

#include <utility>
#include <variant>

#include "orvane/base/text.h"
#include "orvane/browser/browser_app.h"
#include "orvane/browser/control_authority.h"
#include "orvane/browser/document_session.h"
#include "orvane/browser/engine_trusted_load.h"
#include "orvane/browser/internal_pages.h"
#include "orvane/log/tagged_log.h"
#include "orvane/ovapp/bridge/bridge_routes.h"
#include "orvane/ovapp/bridge/dispatch.h"
#include "orvane/ovapp/bridge/logic_bridge.h"
#include "orvane/ovapp/bridge/wire.h"
#include "orvane/ovapp/core/ov_scheme.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/page_instance.h"
#include "orvane/ovapp/core/page_lookup.h"
#include "orvane/ovapp/page/page_document.h"
#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/webview/callbacks.h"
#include "orvane/webview/delegate.h"
#include "orvane/webview/file_range_stream.h"
#include "orvane/webview/session.h"

namespace orvane::browser {
namespace {

using ovapp::OvAppError;

// The tab's web view as the web view of its page in the browser app. The tab
// owns it: the page neither closes it nor loads documents into it; internal
// documents come only through the trusted load.
class TabPageWebView final : public ovapp::PageWebView {
public:
    explicit TabPageWebView(const std::shared_ptr<webview::WebViewSession>& view)
        : view_(view), native_id_(view->native_identity()) {}

    // Answers from the copy taken at construction, so the page can still be compared with a view
    // after that view is gone.
    std::uint64_t native_id() const { return native_id_; }

    std::expected<void, OvAppError> execute_script(std::string_view script) override {
        auto view = view_.lock();
        if (!view) return std::unexpected(OvAppError::web_view("WebView not ready"));
        return app_result(view->execute_script(std::string(script)));
    }
    std::expected<void, OvAppError> load_html(std::string_view) override {
        return std::unexpected(OvAppError::web_view("browser tab documents are loaded by the browser"));
    }
    void close(std::string_view) override {}
    std::expected<void, OvAppError> post_message(std::string_view text) override {
        auto view = view_.lock();
        if (!view) return std::unexpected(OvAppError::web_view("WebView not ready"));
        return app_result(view->post_message(std::string(text)));
    }

private:
    // Carries the web view's failure over as an OvAppError with its text, since the page side
    // knows no other error type.
    static std::expected<void, OvAppError> app_result(const webview::UnitResult& result) {
        if (result) return {};
        return std::unexpected(OvAppError::web_view(windows::to_string(result.error())));
    }

    // Weak, so a page that keeps this handle does not keep the tab's web view alive; sending to a
    // view that is gone gives "WebView not ready".
    std::weak_ptr<webview::WebViewSession> view_;
    std::uint64_t native_id_;
};

// The page side of one trusted load into a live tab web view.
class HostTrustedLoad final : public EngineTrustedLoadHost {
public:
    using EngineTrustedLoadHost::EngineTrustedLoadHost;

    // Also keeps the app in app_. build_control_document answers not found until this or
    // open_tab_page has succeeded.
    std::expected<std::string, OvAppError> browser_home_page_path() override {
        auto app = browser_ovapp();
        if (!app) return std::unexpected(app_error(app.error()));
        app_ = *app;
        return browser::browser_home_page_path(*app_);
    }
    std::expected<std::optional<std::string>, OvAppError> open_tab_page(std::string_view tab_page_path) override {
        auto opened = browser::open_tab_page(tab_page_path);
        if (!opened) return std::unexpected(opened.error());
        // App and page are replaced together, and the bind, check and unbind steps below act on
        // this page alone.
        app_ = opened->app;
        page_ = opened->page;
        // Tab pages are opened without a query.
        return std::optional<std::string>();
    }
    std::expected<std::string, OvAppError> build_control_document(std::string_view page_path,
                                                                  const ovapp::ControlDocumentBinding& binding,
                                                                  const std::optional<std::string>&) override {
        if (!app_) return std::unexpected(OvAppError::resource_not_found("browser app"));
        return build_browser_control_document(*app_, page_path, binding);
    }
    std::expected<std::uint64_t, OvAppError> tab_webview(std::string_view tab_page_path,
                                                         std::uint64_t session_id) override {
        // Looked up by tab path and session instead of taken from view(), so the load can compare
        // the tab's present view with the one it started on.
        auto found = find_tab_page_webview(tab_page_path, session_id);
        if (!found) return std::unexpected(found.error());
        return (*found)->native_identity();
    }
    std::expected<void, OvAppError> bind_tab_page(std::string_view tab_page_path) override {
        // Refuses a path other than the one open_tab_page opened, which keeps the load from
        // attaching its view to some other page.
        if (!page_ || page_->path != tab_page_path)
            return std::unexpected(OvAppError::resource_not_found("browser internal page not bound: " +
                                                                  std::string(tab_page_path)));
        bind_page_to_tab_webview(*page_, view());
        return {};
    }
    bool tab_page_bound_to(std::string_view tab_page_path, std::uint64_t view) override {
        return page_ && page_->path == tab_page_path && page_shows_webview(*page_, view);
    }
    void unbind_tab_page(std::string_view tab_page_path) override {
        // A path that is not the opened page's is ignored, so undoing a load leaves other pages'
        // bindings alone.
        if (page_ && page_->path == tab_page_path) ovapp::page_unbind_webview(*page_);
    }
    void cancel_bridge_session(std::string_view, const CancelHandle& session) override {
        if (session) session->cancel("Browser document revoked");
    }

private:
    // Prefers the app error the browser error carries, which keeps its kind; without one, just the
    // text survives, as a runtime error.
    static OvAppError app_error(const BrowserError& error) {
        return error.app ? *error.app : OvAppError::runtime(error.to_string());
    }

    std::shared_ptr<ovapp::OvApp> app_;
    std::shared_ptr<ovapp::PageInstance> page_;
};

// Shared ownership of both, so that neither is destroyed while a caller works with the result.
struct BoundTabPage {
    std::shared_ptr<ovapp::OvApp> app;
    std::shared_ptr<ovapp::PageInstance> page;
};

// The tab page, only while it is bound to the tab's current web view.
std::expected<BoundTabPage, OvAppError> resolve_bound_tab_page(const TabSchemeContext& context) {
    auto app = browser_ovapp();
    if (!app) return std::unexpected(app.error().app ? *app.error().app : OvAppError::runtime(app.error().to_string()));
    auto page = ovapp::find_page_instance_by_path(**app, context.tab_page_path);
    // A disposed page can still turn up in the lookup; it is treated like a missing one.
    if (!page || page->disposed.load())
        return std::unexpected(OvAppError::resource_not_found("browser internal page not bound: " + context.tab_page_path));
    auto view = find_tab_page_webview(context.tab_page_path, context.session_id);
    if (!view) return std::unexpected(view.error());
    // Finding a page and a view is not enough: the page may be bound to a view the tab has since
    // replaced, or to none. Comparing native identities settles it.
    if (!page_shows_webview(*page, (*view)->native_identity()))
        return std::unexpected(OvAppError::resource_not_found("browser internal page not bound to current webview: " +
                                                              context.tab_page_path));
    return BoundTabPage{std::move(*app), std::move(page)};
}

// One request's view of the browser app, answering for the bound tab page.
class TabPagesHost final : public InternalPagesHost {
public:
    explicit TabPagesHost(const TabSchemeContext& context) : context_(context) {}

    // Fills app_, which resource_response and page_document need; until this has succeeded they
    // answer nothing.
    std::expected<void, ovapp::OvAppError> resolve_bound_tab_page() override {
        auto bound = browser::resolve_bound_tab_page(context_);
        if (!bound) return std::unexpected(std::move(bound.error()));
        app_ = std::move(bound->app);
        return {};
    }
    std::optional<webview::SchemeResponse> resource_response(const webview::SchemeRequest& request) override {
        if (!app_) return std::nullopt;
        return ov_resource_answer(*app_, request);
    }
    std::optional<std::string> page_document(std::string_view page_path) override {
        if (!app_) return std::nullopt;
        return ovapp::build_page_document(*app_, page_path, std::nullopt);
    }
    // Needs no bound page: the directory comes from the platform, and is absent while there is no
    // current platform.
    std::optional<std::filesystem::path> favicon_data_dir() override {
        auto platform = ovapp::current_platform();
        if (!platform) return std::nullopt;
        return platform->data_dir;
    }

private:
    // A reference into the TabScheme that made this host, so the host must not outlive the
    // request.
    const TabSchemeContext& context_;
    std::shared_ptr<ovapp::OvApp> app_;
};

// One handler class for both internal schemes. The answer function given at construction is what
// sets them apart.
class TabScheme final : public webview::CustomSchemeHandler {
public:
    using Answer = std::optional<webview::SchemeResponse> (*)(const InternalPagesContext&, InternalPagesHost&,
                                                              const webview::SchemeRequest&);
    TabScheme(TabSchemeContext context, Answer answer) : context_(std::move(context)), answer_(answer) {}

    std::optional<webview::SchemeResponse> handle(const webview::SchemeRequest& request) override {
        // Made anew for each request, so an app resolved for an earlier request is not reused
        // after the page was rebound or closed.
        TabPagesHost host(context_);
        return answer_({context_.home_page_path, context_.tab_id}, host, request);
    }

private:
    TabSchemeContext context_;
    Answer answer_;
};

// The bridge session a bound document talks through: one session work of the
// tab page's endpoint. Cancelling ends it only while it is still the page's.
class PageSessionHandle final : public BridgeSessionHandle {
public:
    PageSessionHandle(std::weak_ptr<ovapp::bridge::PageBridgeEndpoint> endpoint, ovapp::bridge::SessionWorkId id)
        : endpoint_(std::move(endpoint)), id_(id) {}
    // If a newer session has taken the endpoint over, is_current is false and nothing happens;
    // without that test, a late cancel of the old session would unload the new one's page.
    void cancel(std::string_view reason) override {
        auto endpoint = endpoint_.lock();
        if (endpoint && endpoint->is_current(id_)) ovapp::bridge::mark_page_unloaded(*endpoint, reason);
    }

private:
    // Weak, so a slot that keeps this handle does not keep the page's endpoint alive. Once the
    // endpoint is gone, cancel does nothing.
    std::weak_ptr<ovapp::bridge::PageBridgeEndpoint> endpoint_;
    ovapp::bridge::SessionWorkId id_;
};

// One message's view of the tab page's bridge: the page's endpoint while the
// page is bound to the tab's current web view.
class TabPageBridge final : public TabBridgeHost {
public:
    explicit TabPageBridge(const TabSchemeContext& context) : context_(context) {}

    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
    // First call for each message. It sets endpoint_ and authority_, which the calls after it rely
    // on, and fails if either is null.
    bool resolve_tab_page() override {
        auto bound = browser::resolve_bound_tab_page(context_);
        if (!bound) return false;
        endpoint_ = ovapp::bridge::ensure_page_bridge_endpoint(bound->page);
        authority_ = browser_native_authority();
        return endpoint_ && authority_;
    }
    std::optional<OpenedSession> open_bridge_session(const DocumentSlot& slot) override {
        // All of these must hold before the endpoint is touched, so a refusal here leaves its
        // expected nonce and its current session as they were.
        if (!endpoint_ || !authority_ || !slot.binding || !ovapp::bridge::is_current_platform(authority_->platform))
            return std::nullopt;
        // A control document proves itself by its binding; it carries no page nonce.
        endpoint_->set_expected_nonce(std::nullopt);
        // From this call on, document_current compares slots with the binding held in the
        // endpoint's session state.
        auto id = ovapp::bridge::connect_bound_document(*endpoint_, caller(), authority_, *slot.binding);
        if (!id) {
            log::emit_tagged(log::LogTag::Browser, log::Level::Warn,
                             fmt::format("[InternalBrowser] Failed to open bridge session for tab {}: {}",
                                         context_.tab_id, ovapp::to_string(id.error())));
            return std::nullopt;
        }
        log::emit_tagged(log::LogTag::Browser, log::Level::Info,
                         fmt::format("[InternalBrowser] Bridge session opened for tab {}", context_.tab_id));
        // The endpoint revoked the session this one replaced ("Session replaced").
        return OpenedSession{std::to_string(*id), std::make_shared<PageSessionHandle>(endpoint_, *id), nullptr};
    }
    // The browser document as the caller of one message: its platform still
    // live (before and after the message is read), its binding the page's
    // current one, its work open, and a "host." route that admits it.
    std::expected<void, BrowserError> authorize(const InboundWebMessage& message, const DocumentSlot& slot) override {
        const auto refused = [](std::string text) { return std::unexpected(BrowserError::caller_refused(std::move(text))); };
        // A lambda because the answer can change during this method: it is asked once before
        // parsing and once after.
        const auto live = [&] { return authority_ && ovapp::bridge::is_current_platform(authority_->platform); };
        if (!live()) return refused("browser caller promotion requires the live native host authority");
        if (!slot.binding) return refused("required V3 protocol is not bound");
        // The slot may have been read before another document took the endpoint over, so its
        // binding is compared with the endpoint's present one.
        if (!slot.work || !document_current(slot)) return refused("browser document binding is not current");
        auto read = ovapp::bridge::parse_inbound_message(message.text);
        if (!read) return refused(ovapp::to_string(read.error()));
        // Work can be revoked while the message is being parsed, which is why it is looked at
        // after the parse.
        if (slot.work->closed()) return refused("browser document work was revoked");
        if (!live()) return refused("browser caller promotion requires the live native host authority");
        // Gives the name without its five-character prefix: "host.abc" becomes "abc", while "abc"
        // gives nothing and is not put to a route check here.
        const auto host_key = [](const std::string& name) -> std::optional<std::string_view> {
            if (!std::string_view(name).starts_with("host.")) return std::nullopt;
            return std::string_view(name).substr(5);
        };
        // Stays true for kinds other than requests, notifications and channel opens, and for names
        // outside "host."; the route tables decide about the rest.
        bool admitted = true;
        if (const auto* req = std::get_if<ovapp::bridge::ReqMsg>(&*read)) {
            if (auto key = host_key(req->method)) admitted = ovapp::browser_route_admits(*key, caller());
        } else if (const auto* notify = std::get_if<ovapp::bridge::NotifyMsg>(&*read)) {
            if (auto key = host_key(notify->method)) admitted = ovapp::browser_route_admits(*key, caller());
        } else if (const auto* open = std::get_if<ovapp::bridge::ChOpenMsg>(&*read)) {
            // Channel topics have their own route check, apart from the one for requests and
            // notifications.
            if (auto key = host_key(open->topic)) admitted = ovapp::channel_route_admits(*key, caller());
        }
        if (!admitted) return refused("route audience rejected browser caller");
        return {};
    }
    bool bridge_closed() override { return !endpoint_; }
    // Compares session ids under the endpoint's session mutex, because the binding is shared state
    // that a newer document can replace. An endpoint without a binding makes every slot outdated.
    bool document_current(const DocumentSlot& slot) override {
        if (!endpoint_ || !slot.binding) return false;
        const auto& shared = endpoint_->session();
        std::lock_guard lock(shared->mutex);
        const auto& bound = shared->state->bridge_binding;
        return bound && bound->session_id() == slot.binding->session_id();
    }
    std::expected<void, ovapp::OvAppError> dispatch(const InboundWebMessage& message, const DocumentSlot&) override {
        // Dereferences endpoint_, which holds because TabBridge asks bridge_closed before it
        // dispatches.
        auto frame = ovapp::bridge::admit_inbound_frame(*endpoint_, message.text);
        if (!frame) return std::unexpected(std::move(frame.error()));
        // A caller the frame already has is kept; otherwise the browser document is put in, so
        // that handlers know who is asking.
        if (!frame->caller) frame->caller = caller();
        auto done = ovapp::bridge::dispatch_inbound_frame(endpoint_, message.document_generation, std::move(*frame));
        if (!done) return std::unexpected(std::move(done.error()));
        return {};
    }
    void console(std::uint8_t level, std::string_view text) override { log_tab_console(context_, level, text); }

private:
    ovapp::bridge::HostCallContext caller() const { return ovapp::bridge::BrowserDocumentCaller{authority_}; }

    // Borrowed from the caller of handle_tab_bridge_message, where this host lives on the stack
    // for one message.
    const TabSchemeContext& context_;
    std::shared_ptr<ovapp::bridge::PageBridgeEndpoint> endpoint_;
    std::shared_ptr<const NativeBrowserControlAuthority> authority_;
};

}  // namespace

bool page_shows_webview(const ovapp::PageInstance& page, std::uint64_t native_view_id) {
    // The cast gives null both for an unbound page and for one bound to another kind of web view,
    // so both count as not shown.
    auto bound = std::dynamic_pointer_cast<TabPageWebView>(ovapp::page_webview_handle(page));
    return bound && bound->native_id() == native_view_id;
}

void bind_page_to_tab_webview(ovapp::PageInstance& page, const std::shared_ptr<webview::WebViewSession>& view) {
    ovapp::page_bind_webview(page, std::make_shared<TabPageWebView>(view));
    std::lock_guard lock(page.state_mutex);
    // Cleared once the page has a view again, under the page's lock since other threads may read
    // the state.
    page.state.unloaded = false;
}

TabDocumentLoader host_tab_document_loader() {
    return [](const TabDocumentLoad& load) -> std::expected<void, OvAppError> {
        // The tab may have lost its view between asking for the load and running it, so this is
        // tested before the view is used.
        if (!load.view) return std::unexpected(OvAppError::web_view("browser tab webview is gone"));
        auto authority = browser_native_authority();
        // The tab page has no web view of its own to wait for: the tab's is
        // bound to it by the load.
        HostTrustedLoad host(load.view, authority->platform);
        return load_trusted_document(host, *authority->documents,
                                     TrustedLoadRequest{load.view->native_identity(), load.view->webtag(),
                                                        load.tab_page_path, load.pair, load.url});
    };
}

// The context is moved into the handler, which can therefore answer requests long after the
// caller's own copy is gone.
std::shared_ptr<webview::CustomSchemeHandler> orvane_scheme_handler(TabSchemeContext context) {
    return std::make_shared<TabScheme>(std::move(context), &internal_asset_response);
}

std::shared_ptr<webview::CustomSchemeHandler> ov_scheme_handler(TabSchemeContext context) {
    return std::make_shared<TabScheme>(std::move(context), &ov_scheme_response);
}

webview::SchemeResponse ov_resource_answer(const ovapp::OvApp& app, const webview::SchemeRequest& request) {
    ovapp::OvSchemeRequest asked{request.url, std::nullopt};
    // Header names are matched without regard to case. If Range occurs more than once, the last
    // value wins.
    for (const auto& [name, value] : request.headers)
        if (base::equals_ignore_ascii_case(name, "Range")) asked.range = value;
    auto answer = ovapp::handle_ov_scheme_request(app, asked);
    webview::SchemeResponse response;
    response.status = answer.status;
    response.headers = std::move(answer.headers);
    // A body held in memory is moved out and sent whole; the code below deals with file bodies
    // alone.
    if (auto* bytes = std::get_if<std::string>(&answer.body)) {
        response.body = std::move(*bytes);
        return response;
    }
    // A range body derives from the plain file body, so both are read through the base: they
    // differ in status and headers, which were copied above.
    auto& file = std::holds_alternative<ovapp::SchemeFileBody>(answer.body)
                     ? std::get<ovapp::SchemeFileBody>(answer.body)
                     : static_cast<ovapp::SchemeFileBody&>(std::get<ovapp::SchemeFileRangeBody>(answer.body));
    // release() gives up the file, so the stream owns it from here. It sends length bytes from
    // start: start 100 and length 50 cover bytes 100 to 149.
    response.body = webview::FileRangeStream::create(file.file.release(), file.start, file.length);
    return response;
}

void log_tab_console(const TabSchemeContext& context, std::uint8_t level, std::string_view text) {
    log::PendingLogRecord entry(log::LogTag::Browser, std::string(text));
    // Levels 0 and 1 become Debug, 2 Info, 3 Warn, and 4 or more Error, in line with the codes
    // from console_level_code.
    entry.record()
        .set_appid(kBrowserAppId)
        .set_path(context.tab_page_path)
        .set_level(level <= 1   ? log::Level::Debug
                   : level == 2 ? log::Level::Info
                   : level == 3 ? log::Level::Warn
                                : log::Level::Error);
}

InboundWebMessage inbound_web_message(const webview::WebMessage& message) {
    InboundWebMessage inbound;
    inbound.text = message.message;
    inbound.native_view_id = message.native_identity;
    inbound.document_generation = message.document_generation;
    // Gives only 0 or 1, so a message converted here can be refused by check_frame as a child
    // frame but not as an unproven one.
    inbound.frame_kind = message.from_subframe ? 1 : 0;
    // Passed on unchanged; check_frame decides which transport kinds it takes.
    inbound.transport_kind = message.kind;
    return inbound;
}

std::optional<BrowserInboundRejection> handle_tab_bridge_message(TabBridge& bridge, const TabSchemeContext& context,
                                                                const InboundWebMessage& message) {
    // A new host per message means the endpoint and authority are resolved afresh instead of being
    // carried over from a page since rebound.
    TabPageBridge host(context);
    return bridge.handle(host, message);
}

}  // namespace orvane::browser
