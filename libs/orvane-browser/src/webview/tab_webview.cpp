/*
 * Creates, finds, navigates and tears down the web views behind browser tabs. Creation wires a
 * delegate, scheme handlers and a navigation policy into a builder and returns while a coroutine
 * waits for the view; the startup addresses are loaded afterwards on the blocking pool. A pair of
 * session and generation tells a tab from an earlier one with the same id, and delayed work uses
 * it to notice that its tab is gone. Addresses with the orvane scheme go through an installed
 * document loader, others straight to the web view. Views are looked up by webtag, a name built
 * from page path and session.
 */
#include "orvane/browser/tab_webview.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <fmt/format.h>

#include "../browser_internal.h"

#include "../process_state.h"
#include "../tab_state.h"
#include "orvane/base/text.h"
#include "orvane/browser/browser_app.h"
#include "orvane/browser/browser_control.h"
#include "orvane/browser/browser_downloads.h"
#include "orvane/browser/control_authority.h"
#include "orvane/browser/internal_pages.h"
#include "orvane/browser/tab_delegate.h"
#include "orvane/browser/tab_documents.h"
#include "orvane/browser/tab_hooks.h"
#include "orvane/log/tagged_log.h"
#include "orvane/messaging/blocking_pool.h"
#include "orvane/ovapp/common/async_runtime.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/page_instance.h"
#include "orvane/ovapp/core/page_lookup.h"
#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/platform/localized_text.h"
#include "orvane/webview/command_bridge.h"
#include "orvane/webview/delegate.h"
#include "orvane/webview/session.h"
#include "orvane/webview/webtag.h"
#include "orvane/base/hook_slot.h"
#include "orvane/browser/file_chooser.h"

namespace orvane::browser {
namespace {

constexpr std::string_view kNewTab = "orvane://newtab";

bool is_orvane_address(std::string_view url) { return url_scheme(url) == "orvane"; }

// Bad options and unsupported operations keep their own error kind. A plain WebView error leaves
// the switch by break and passes on just its text.
ovapp::OvAppError to_ovapp(const webview::WebViewError& error) {
    using Kind = webview::WebViewError::Kind;
    switch (error.kind) {
        case Kind::InvalidCreateOptions: return ovapp::OvAppError::invalid_parameter(windows::to_string(error));
        case Kind::Unsupported: return ovapp::OvAppError::unsupported_operation(windows::to_string(error));
        case Kind::WebView: break;
    }
    return ovapp::OvAppError::web_view(error.text);
}


// What the navigation side of a tab's delegate reaches: the tab's web view
// through the host's commands. The tab's page in the browser app is bound only
// by internal document loads, which the page side does.
class EngineTabDelegateHost : public TabDelegateHost {
public:
    EngineTabDelegateHost(std::string tab_id, std::string page_path, TabGeneration pair)
        : tab_id_(std::move(tab_id)), page_path_(std::move(page_path)), pair_(pair) {}

    void unbind_tab_page() override {
        // Never starts the browser app: a page of an app that is gone needs no unbinding.
        auto app = ovapp::lookup_ovapp(kBrowserAppId);
        // The app found may belong to a later session that has a page at the same path. The
        // session check keeps this tab from unbinding that page.
        if (!app || app->session_id() != pair_.session_id) return;
        if (auto page = ovapp::find_page_instance_by_path(*app, page_path_)) ovapp::page_unbind_webview(*page);
    }
    std::expected<void, BrowserError> page_document_started() override {
        return mark_document(ovapp::DocumentLoadState::Started);
    }
    std::expected<void, BrowserError> page_document_finished() override {
        return mark_document(ovapp::DocumentLoadState::Loaded);
    }
    bool has_webview() override { return view() != nullptr; }
    std::expected<void, BrowserError> run_script(std::string_view source) override {
        auto v = view();
        if (!v) return std::unexpected(BrowserError::web_view("browser tab webview is gone"));
        return text_result(webview::webview_execute_script(v->address(), std::string(source)));
    }
    std::expected<void, BrowserError> load_html(const std::string& html, std::string_view base_url) override {
        auto v = view();
        if (!v) return std::unexpected(BrowserError::web_view("browser tab webview is gone"));
        return text_result(webview::webview_load_html(v->address(), html, std::string(base_url), std::nullopt));
    }
    // The posted task captures copies of everything it needs, so it does not depend on this host,
    // which may be a temporary that dies as soon as the call returns. A failed load is only
    // logged, since nobody waits for it.
    void replace_tab_document(std::string url, std::string_view reason) override {
        // Off the UI thread: the load waits for its commands.
        messaging::post_blocking([tab = tab_id_, path = page_path_, pair = pair_, url = std::move(url),
                                  reason = std::string(reason)] {
            // The task runs later than the request, and the tab may have been closed or re-created
            // under the same id by then. Its pair no longer matches in that case and the load is
            // dropped.
            if (!tab_generation_matches(tab, pair.session_id, pair.generation)) return;
            if (auto loaded = navigate_tab_webview(path, pair.session_id, pair.generation, url); !loaded)
                log_browser_warning(fmt::format("[InternalBrowser] Failed to replace document ({}) for tab {}: {}", reason, tab,
                                 ovapp::to_string(loaded.error())));
        });
    }
    void cancel_bridge_session(const CancelHandle& session) override {
        if (session) session->cancel("Browser document revoked");
    }
    std::string localized(std::string_view key, std::string_view fallback) override {
        return platform::localized_text_or(key, fallback);
    }

private:
    // The tab page's document state, while the page is bound to this tab's web view.
    std::expected<void, BrowserError> mark_document(ovapp::DocumentLoadState state) {
        auto app = ovapp::lookup_ovapp(kBrowserAppId);
        auto page = app ? ovapp::find_page_instance_by_path(*app, page_path_) : nullptr;
        auto v = view();
        // The state belongs to the page, not to the web view, so it is changed only while the page
        // shows this very view. A missing page, a missing view or a binding to another view gives
        // page_not_bound and leaves the state alone.
        if (!page || !v || !page_shows_webview(*page, v->native_identity()))
            return std::unexpected(BrowserError::page_not_bound(page_path_));
        // The state is written under the page's own mutex, taken after the lookups so that it
        // covers nothing but the write.
        std::lock_guard lock(page->state_mutex);
        page->state.document_load_state = state;
        return {};
    }
    static std::expected<void, BrowserError> text_result(const webview::UnitResult& result) {
        if (!result) return std::unexpected(BrowserError::web_view(windows::to_string(result.error())));
        return {};
    }
    // Looked up anew on each call instead of being stored, so the host does not keep a web view
    // alive. Callers must expect null once the view is no longer registered, and hold the returned
    // pointer while they use it.
    std::shared_ptr<webview::WebViewSession> view() const {
        return webview::find_webview(tab_webtag(page_path_, pair_.session_id));
    }

    std::string tab_id_;
    std::string page_path_;
    TabGeneration pair_;
};

// The delegate of one tab web view.
class TabWebViewDelegate : public webview::PageWebViewDelegate {
public:
    TabWebViewDelegate(std::shared_ptr<TabNavigationDelegate> navigation, TabSchemeContext bridge_context)
        : navigation_(std::move(navigation)),
          bridge_(navigation_->config().table, std::chrono::steady_clock::now()),
          bridge_context_(std::move(bridge_context)) {}

    // Called once the native view exists. Until then the navigation side has no current view and
    // ignores commits, renderer ends and restored documents, so this has to happen before the
    // first load.
    void set_view(std::uint64_t view) {
        navigation_->set_current_view(view);
        bridge_.set_native_view(view);
    }

    void on_web_message(const webview::WebMessage& message) override {
        (void)handle_tab_bridge_message(bridge_, bridge_context_, inbound_web_message(message));
    }
    void on_console_message(std::uint8_t level, std::string_view text) override {
        log_tab_console(bridge_context_, level, text);
    }

    void on_navigation_event(const webview::NavigationEvent& event) override {
        navigation_->on_navigation_event(event);
    }
    void on_page_info_changed(const webview::PageInfoChanged& change) override {
        const auto& config = navigation_->config();
        // The error flag is read when the change arrives and travels with the event, so the code
        // applying it knows whether the error page was up.
        TabPageEventContext context{config.tab_id, config.pair, navigation_->showing_load_error()};
        TabPageEvent event;
        std::visit(
            [&](const auto& c) {
                using C = std::decay_t<decltype(c)>;
                if constexpr (std::is_same_v<C, webview::PageInfoChanged::Url>) {
                    event.kind = TabPageEvent::Kind::Url;
                    event.text = c.url;
                } else if constexpr (std::is_same_v<C, webview::PageInfoChanged::Title>) {
                    event.kind = TabPageEvent::Kind::Title;
                    event.text = c.title;
                } else if constexpr (std::is_same_v<C, webview::PageInfoChanged::Favicon>) {
                    event.kind = TabPageEvent::Kind::Favicon;
                    event.favicon = c.png;
                } else {
                    // The fallback branch takes any alternative that is not an address, title or
                    // favicon as history state. A new alternative without can_go_back and
                    // can_go_forward would fail to compile here and needs a branch of its own.
                    event.kind = TabPageEvent::Kind::History;
                    event.can_go_back = c.can_go_back;
                    event.can_go_forward = c.can_go_forward;
                }
            },
            change.change);
        apply_tab_page_event(context, event);
    }
    void on_trusted_document_committed(std::uint64_t view, std::uint64_t generation, std::uint64_t identity,
                                       std::uint64_t token) override {
        navigation_->on_trusted_document_committed(view, generation, identity, token);
    }
    void on_renderer_terminated(std::uint64_t view) override { navigation_->on_renderer_terminated(view); }
    // A replaced document is treated as a restored one: its record is removed and an internal
    // address is loaded again.
    void on_document_replaced(std::uint64_t view, std::string_view url) override {
        navigation_->on_document_restored(view, url);
    }

private:
    // Must stay declared before bridge_: members are initialised in declaration order, and the
    // constructor reads the table for bridge_ through navigation_.
    std::shared_ptr<TabNavigationDelegate> navigation_;
    TabBridge bridge_;
    TabSchemeContext bridge_context_;
};

// What the startup steps need after create_tab_webview has returned. It owns its strings and
// shares the delegate, because it moves into a coroutine and then into a pool task.
struct StartupTask {
    std::string tab_id;
    std::string page_path;
    TabGeneration pair;
    std::shared_ptr<TabWebViewDelegate> delegate;
};

// Loads the tab's first address and then whatever address next_startup_url hands out, until there
// is none. It blocks on each load, so it belongs on the blocking pool and not on the UI thread.
void load_startup_addresses(const StartupTask& task, const std::shared_ptr<webview::WebViewSession>& view) {
    const auto& id = task.tab_id;
    // Two levels of absence are told apart: no result at all means that the tab with this pair is
    // gone, while a result without an address means that the tab is there but was given nothing to
    // load.
    const auto pending = detail::startup_pending_url(id, task.pair);
    if (!pending) {
        // Closed or re-created while the web view was made.
        teardown_tab_webview(task.page_path, task.pair.session_id, view);
        return;
    }
    // Done before the first load, so that the first request already carries the restored user
    // agent. A failure is logged and startup goes on.
    if (auto restored = detail::apply_browser_user_agent(view); !restored)
        log_browser_warning(fmt::format("[InternalBrowser] Failed to restore user agent for tab {}: {}", id, restored.error()));

    const auto load_internal = [&](const std::string& url) {
        return load_tab_document(TabDocumentLoad{id, task.page_path, task.pair, view, url});
    };
    std::optional<std::string> next = *pending;
    if (!next) {
        if (auto attached = load_internal(std::string(kNewTab)); !attached) {
            log_browser_warning(fmt::format("[InternalBrowser] Failed to load startup page for tab {}: {}", id,
                             ovapp::to_string(attached.error())));
            (void)webview::webview_load_url(view->address(), "about:blank");
        } else {
            detail::record_tab_loaded_url(id, task.pair, kNewTab);
        }
        next = detail::next_startup_url(id, task.pair, kNewTab);
    }
    while (next) {
        // Moving the string out leaves the optional engaged, so the loop depends on the assignment
        // at its end to go on or stop.
        const std::string url = std::move(*next);
        if (is_orvane_address(url)) {
            if (auto attached = load_internal(url); !attached) {
                log_browser_warning(fmt::format("[InternalBrowser] Failed to attach startup page for internal tab {}: {}", id,
                                 ovapp::to_string(attached.error())));
                (void)webview::webview_load_url(view->address(), "about:blank");
            } else {
                detail::record_tab_loaded_url(id, task.pair, url);
            }
        } else if (auto loaded = webview::webview_load_url(view->address(), url); !loaded) {
            log_browser_warning(fmt::format("[InternalBrowser] Failed to load URL for tab {}: {}", id,
                             windows::to_string(loaded.error())));
        } else {
            detail::record_tab_loaded_url(id, task.pair, url);
        }
        // Asked after a failed load too, so one bad address does not hold back the next one.
        next = detail::next_startup_url(id, task.pair, url);
    }
}

// The parameters are taken by value because the coroutine is detached: they live in its frame,
// while the caller's objects may be gone at the first suspension.
asio::awaitable<void> tab_webview_startup(StartupTask task, webview::PendingWebView pending) {
    auto created = co_await webview::async_wait_webview_ready(std::move(pending));
    if (!created) {
        log_browser_warning(fmt::format("[InternalBrowser] Failed to create webview for tab {}: {}", task.tab_id,
                         windows::to_string(created.error())));
        // A tab whose view could not be made is removed, but only under the pair it was created
        // with, so a newer tab with the same id stays. Listeners are told only if something was
        // removed.
        if (detail::remove_tab_with_pair(task.tab_id, task.pair)) notify_tab_change();
        co_return;
    }
    // The identity is set before any load is posted; otherwise the first trusted commit could
    // arrive while the delegate has no view to compare it with, and be dropped.
    task.delegate->set_view((*created)->native_identity());
    // The loads wait for their commands: they run on the blocking pool.
    messaging::post_blocking([task = std::move(task), view = std::move(*created)] { load_startup_addresses(task, view); });
}

}  // namespace

// Creation and lookup both build the name here. If one of them used another form, a registered
// view would not be found again.
std::string tab_webtag(std::string_view tab_page_path, std::uint64_t session_id) {
    return webview::format_webtag(kBrowserAppId, tab_page_path, session_id);
}

// Passes on the result of set_once, so a caller can see whether its loader was the one installed.
bool set_tab_document_loader(TabDocumentLoader loader) {
    return detail::StateRef()->installed.set_once(&detail::Installed::tab_document_loader,
                                                  std::make_shared<const TabDocumentLoader>(std::move(loader)));
}

// Hands the load to the installed loader and returns its result unchanged. A loader that was never
// installed and one that is installed but empty both give unsupported_operation.
std::expected<void, ovapp::OvAppError> load_tab_document(const TabDocumentLoad& load) {
    auto loader = detail::StateRef()->installed.get(&detail::Installed::tab_document_loader);
    if (!loader || !*loader)
        return std::unexpected(ovapp::OvAppError::unsupported_operation("browser tab documents are not available"));
    return (*loader)(load);
}

// Success means only that creation has begun: the view is not ready when this returns. Later
// failures are logged and remove the tab in tab_webview_startup, so they do not reach the caller.
std::expected<void, BrowserError> create_tab_webview(std::string_view tab_page_path, std::uint64_t browser_session,
                                                     std::string_view tab_id, std::uint64_t generation, bool ephemeral,
                                                     std::shared_ptr<UrlCallbackRecord> url_callback) {
    const std::string webtag = tab_webtag(tab_page_path, browser_session);
    auto app = browser_ovapp();
    if (!app) return std::unexpected(app.error());
    // The home page is ensured before anything is built, so a failure here leaves no half-made web
    // view behind.
    if (auto home = ensure_browser_home_page(*app); !home) return std::unexpected(home.error());
    auto authority = browser_native_authority();

    const TabGeneration pair{browser_session, generation};
    TabDelegateConfig config{std::string(tab_id), std::string(tab_page_path), pair, ephemeral, url_callback,
                             authority->documents};
    // Built before the web view delegate, whose constructor reads this object's config. The host
    // gets the same tab id, path and pair as the config, so both sides speak of the same tab.
    auto navigation = std::make_shared<TabNavigationDelegate>(
        std::move(config), std::make_shared<EngineTabDelegateHost>(std::string(tab_id), std::string(tab_page_path), pair));
    const TabSchemeContext schemes{browser_home_page_path(**app), std::string(tab_id), std::string(tab_page_path),
                                   browser_session};
    auto delegate = std::make_shared<TabWebViewDelegate>(navigation, schemes);

    NavigationPolicyContext policy{std::string(kBrowserAppId), browser_session, std::string(tab_id), url_callback,
                                   std::make_shared<NavigationPolicySession>(), host_navigation_policy_env()};
    // Filled in before the handlers below copy the policy; a copy made earlier would lack this
    // callback. It holds the tab's id, path and pair by value and makes a short-lived host for
    // each call.
    policy.env.replace_tab_document = [tab = std::string(tab_id), path = std::string(tab_page_path),
                                       pair](std::string url, std::string_view reason) {
        EngineTabDelegateHost(tab, path, pair).replace_tab_document(std::move(url), reason);
    };

    auto builder = webview::WebViewBuilder::browser(webtag);
    builder.data_mode(ephemeral ? webview::WebViewDataMode::Ephemeral : webview::WebViewDataMode::ProfileDefault);
    builder.set_delegate(delegate);
    builder.register_scheme("ov", ov_scheme_handler(schemes));
    builder.register_scheme("orvane", orvane_scheme_handler(schemes));
    // The web view's request is repacked field by field into the policy's own type, and the
    // decision goes back to the web view as it is.
    builder.on_navigation([policy](const webview::NavigationRequest& request) {
        return decide_navigation(policy, NavigationRequest{request.url, request.is_user_initiated,
                                                           request.is_main_frame, request.is_trusted});
    });
    builder.on_new_window([policy](std::string_view url) { return handle_new_window(policy, url); });
    // Weak: the web view's handlers must not keep the browser app past the
    // mini-app manager's end (its pages reach the manager's state as they go).
    const std::weak_ptr<ovapp::OvApp> browser_app = *app;
    // The weak reference is locked for each download, so the handler passes null once the browser
    // app is gone and otherwise keeps the app alive for the length of the call.
    builder.on_download([tab = std::string(tab_id), browser_app](const webview::DownloadRequest& request) {
        on_tab_download(tab, browser_app.lock(), request);
    });
    builder.on_file_chooser([browser_app](const webview::FileChooserRequest& request,
                                          webview::FileChooserAnswer answer) {
        // The answer callback moves into the completion handler, because the choice may come after
        // this handler has returned. It is called with the result converted to the web view's
        // form.
        run_file_chooser(browser_app.lock(), request, [answer = std::move(answer)](FileChooserResult result) {
            answer(file_chooser_answer_for_webview(std::move(result)));
        });
    });
    // Comes after all handlers are registered, as the view should not begin with some of them
    // missing.
    auto pending = builder.create();
    asio::co_spawn(ovapp::shared_runtime(),
                   tab_webview_startup(StartupTask{std::string(tab_id), std::string(tab_page_path), pair, delegate},
                                       std::move(pending)),
                   asio::detached);
    return {};
}

// The id must parse and belong to a known tab before a view is looked for. An unknown tab and a
// known tab without a view, such as one still being created, give different errors.
std::expected<std::shared_ptr<webview::WebViewSession>, BrowserError> find_tab_webview(std::string_view text) {
    const auto id = parse_tab_id(text);
    const auto pair = id ? tab_generation(*id) : std::nullopt;
    if (!pair) return std::unexpected(BrowserError::tab_not_found(text));
    auto view = webview::find_webview(tab_webtag(tab_page_path(*id), pair->session_id));
    if (!view) return std::unexpected(BrowserError::tab_webview_not_found(text));
    return view;
}

std::expected<std::optional<std::string>, BrowserError> tab_current_url(std::string_view text) {
    const auto id = parse_tab_id(text);
    auto snapshot = id ? detail::tab_snapshot(*id) : std::nullopt;
    if (!snapshot) return std::unexpected(BrowserError::tab_not_found(text));
    // Prefers the address the tab is at and falls back to the one it is waiting to load. With
    // neither, the call still succeeds and holds an empty optional.
    return snapshot->current_url ? snapshot->current_url : snapshot->pending_url;
}

std::expected<std::shared_ptr<webview::WebViewSession>, ovapp::OvAppError> find_tab_page_webview(
    std::string_view tab_page_path, std::uint64_t session_id) {
    const auto not_found = [&] {
        return std::unexpected(
            ovapp::OvAppError::resource_not_found(fmt::format("browser tab not found: {}", tab_page_path)));
    };
    constexpr std::string_view kPrefix = "/tabs/";
    if (!tab_page_path.starts_with(kPrefix)) return not_found();
    // The rest of the path is the tab id: "/tabs/7" asks for tab 7. If that tab now belongs to
    // session 4 and the caller passes 3, the answer is not found, so an old session cannot reach
    // the new tab's view.
    const auto pair = tab_generation(tab_page_path.substr(kPrefix.size()));
    if (!pair || pair->session_id != session_id) return not_found();
    const auto webtag = tab_webtag(tab_page_path, session_id);
    auto view = webview::find_webview(webtag);
    if (!view)
        return std::unexpected(ovapp::OvAppError::resource_not_found(fmt::format("browser webview not found: {}", webtag)));
    return view;
}

// Internal addresses go to the document loader and others to the web view. The generation is
// handed on with an internal load; replace_tab_document compares it with the tab before it calls
// this.
std::expected<void, ovapp::OvAppError> navigate_tab_webview(std::string_view tab_page_path, std::uint64_t session_id,
                                                            std::uint64_t generation, std::string_view url) {
    auto view = find_tab_page_webview(tab_page_path, session_id);
    if (!view) return std::unexpected(view.error());
    if (is_orvane_address(url)) {
        // Cutting off the prefix cannot run past the end, because find_tab_page_webview has
        // already refused paths that do not start with it.
        const std::string id(tab_page_path.substr(std::string_view("/tabs/").size()));
        return load_tab_document(
            TabDocumentLoad{id, std::string(tab_page_path), TabGeneration{session_id, generation}, *view, std::string(url)});
    }
    if (auto loaded = webview::webview_load_url((*view)->address(), std::string(url)); !loaded)
        return std::unexpected(to_ovapp(loaded.error()));
    return {};
}

// The view passed in decides what is torn down, not the path and session, so a caller holding an
// older view does not destroy whatever is registered now under a rebuilt name. A null view does
// nothing.
void teardown_tab_webview(std::string_view tab_page_path, std::uint64_t session_id,
                          const std::shared_ptr<webview::WebViewSession>& view) {
    if (!view) return;
    const std::string webtag = view->webtag();
    if (auto authority = browser_native_control_authority()) {
        // The document record goes and its bridge session is cancelled before the view is
        // destroyed, while the native identity can still be read from it.
        if (auto session = authority->documents->remove(view->native_identity()))
            session->cancel("Browser document revoked");
    }
    (void)tab_page_path, (void)session_id;
    webview::destroy_webview(webtag, view);
}

// The third standard value of document.readyState, "loading", gives false, as does any unknown
// text.
bool is_document_ready_state(std::string_view state) { return state == "interactive" || state == "complete"; }

// Finds the manifest page that serves the tab's current internal address. Each step that yields
// nothing, such as a wrong prefix, an unknown tab, no address or another kind of route, gives
// nullopt instead of an error.
std::optional<std::string> tab_page_app_path(std::string_view page_path) {
    constexpr std::string_view kPrefix = "/tabs/";
    if (!page_path.starts_with(kPrefix)) return std::nullopt;
    auto address = tab_current_url(page_path.substr(kPrefix.size()));
    if (!address || !*address) return std::nullopt;
    auto app = browser_ovapp();
    if (!app) return std::nullopt;
    std::vector<std::string> pages;
    {
        // The paths are copied out and the manifest is released at the end of this block, so it is
        // not held while the address is resolved.
        auto manifest = (*app)->lock_manifest();
        for (const auto& page : manifest->manifest.pages) pages.push_back(page.path);
    }
    const auto route = resolve_internal_url(**address);
    std::string resolved;
    if (route.kind == InternalRoute::Kind::NewTab) {
        // The new tab page stands for the first page in the manifest, so an empty list has to be
        // caught before front() is called.
        if (pages.empty()) return std::nullopt;
        resolved = pages.front();  // the home page
    } else if (route.kind == InternalRoute::Kind::Registered) {
        resolved = route.page_path;
    } else {
        return std::nullopt;
    }
    // Matches a page itself or anything below it, and the first match in manifest order wins. With
    // a page "/settings", both "/settings" and "/settings/privacy" give "/settings", while
    // "/settings2" does not match because of the added slash.
    for (const auto& page : pages)
        if (resolved == page || resolved.starts_with(page + "/")) return page;
    return std::nullopt;
}

}  // namespace orvane::browser
