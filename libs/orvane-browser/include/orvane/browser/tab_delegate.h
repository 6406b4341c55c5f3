#pragma once
// The navigation side of a tab web view's delegate: it follows the tab's
// navigations, keeps the trusted document slot of the tab's web view in step
// with them, restores internal documents that come back without a trusted
// load, runs the document scripts at each completed load, feeds the history
// hook, and shows the load-error page once per failure.
//
// Threads: events of one web view arrive one at a time. The navigation
// state cell is taken first, the document table inside it; no page, web
// view, hook or browser-state call happens while either is held.
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/browser/browser_error.h"
#include "orvane/browser/document_session.h"
#include "orvane/browser/navigation_policy.h"
#include "orvane/browser/tabs.h"
#include "orvane/webview/navigation.h"

namespace orvane::browser {

inline constexpr std::string_view kLoadErrorUrl = "orvane://browser/load-error";

// With trailing "/" removed, equal to the load-error address ignoring ASCII case.
bool is_load_error_url(std::string_view url);

// What the delegate reaches outside the browser core.
class TabDelegateHost {
public:
    virtual ~TabDelegateHost() = default;
    virtual void unbind_tab_page() = 0;
    // The bound tab page's document starts (document-start scripts) / finished
    // loading; PageNotBound when the page does not show this tab's web view.
    virtual std::expected<void, BrowserError> page_document_started() = 0;
    virtual std::expected<void, BrowserError> page_document_finished() = 0;
    // Whether the tab's web view can be found.
    virtual bool has_webview() = 0;
    // WebView with the web-view host's text (or "browser tab webview is gone").
    virtual std::expected<void, BrowserError> run_script(std::string_view source) = 0;
    virtual std::expected<void, BrowserError> load_html(const std::string& html, std::string_view base_url) = 0;
    // Starts a task that loads the address as a trusted internal document.
    virtual void replace_tab_document(std::string url, std::string_view reason) = 0;
    virtual void cancel_bridge_session(const CancelHandle& session) = 0;
    virtual std::string localized(std::string_view key, std::string_view fallback) = 0;
};

struct TabDelegateConfig {
    std::string tab_id;
    std::string tab_page_path;
    TabGeneration pair;
    bool ephemeral = false;
    std::shared_ptr<UrlCallbackRecord> url_callback;
    std::shared_ptr<BrowserDocumentTable> table;
};

class TabNavigationDelegate {
public:
    TabNavigationDelegate(TabDelegateConfig config, std::shared_ptr<TabDelegateHost> host)
        : config_(std::move(config)), host_(std::move(host)) {}

    void set_current_view(std::optional<std::uint64_t> view);
    std::optional<std::uint64_t> current_view() const;

    void on_navigation_event(const webview::NavigationEvent& event);
    void on_trusted_document_committed(std::uint64_t view, std::uint64_t document_generation,
                                       std::uint64_t navigation_id, std::uint64_t intent);
    void on_renderer_terminated(std::uint64_t view);
    void on_document_restored(std::uint64_t view, std::string_view url);

    bool showing_load_error() const;
    const TabDelegateConfig& config() const { return config_; }

private:
    void started(std::unique_lock<std::mutex> cell, const webview::NavigationEvent::Started& event);
    void completed(std::unique_lock<std::mutex> cell, const webview::NavigationEvent::Finished& event);
    void failed(std::unique_lock<std::mutex> cell, const webview::NavigationEvent::Failed& event);
    void show_load_error(const std::optional<std::string>& failed_url);
    void cancel(const CancelHandle& session);

    TabDelegateConfig config_;
    std::shared_ptr<TabDelegateHost> host_;

    mutable std::mutex view_mutex_;
    std::optional<std::uint64_t> view_;

    // The navigation state cell.
    mutable std::mutex cell_mutex_;
    webview::NavigationTracker tracker_;
    bool showing_load_error_ = false;
    bool control_document_started_ = false;
};

}  // namespace orvane::browser
