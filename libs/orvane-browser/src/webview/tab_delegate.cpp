/*
 * Follows the navigations of one tab and decides which documents keep their bridge session, when
 * the load error page appears and when an internal address has to be loaded anew. An event first
 * updates the tracker under cell_mutex_, then goes to a handler that takes over the lock, settles
 * the shared flags and releases it before calling the host. Trust is recorded in the config's
 * table under the view's number, so changes there start from the current view. Sessions handed
 * back by the table are cancelled once the lock is gone.
 */
#include "orvane/browser/tab_delegate.h"

#include <fmt/format.h>

#include "orvane/base/error_page.h"
#include "orvane/base/text.h"
#include "browser_internal.h"
#include "orvane/browser/tab_hooks.h"
#include "orvane/log/tagged_log.h"

namespace orvane::browser {
namespace {

bool is_orvane(std::string_view url) { return url_scheme(url) == "orvane"; }

}  // namespace

// Trailing slashes and ASCII case are ignored, so the error address is still recognised when it is
// reported with "/" or "//" added at the end.
bool is_load_error_url(std::string_view url) {
    while (!url.empty() && url.back() == '/') url.remove_suffix(1);
    return base::equals_ignore_ascii_case(url, kLoadErrorUrl);
}

void TabNavigationDelegate::set_current_view(std::optional<std::uint64_t> view) {
    // The view has a mutex of its own because handlers call current_view() while they hold
    // cell_mutex_, and std::mutex cannot be locked twice by one thread. Where both are held,
    // cell_mutex_ is taken first.
    std::lock_guard lock(view_mutex_);
    view_ = view;
}

std::optional<std::uint64_t> TabNavigationDelegate::current_view() const {
    std::lock_guard lock(view_mutex_);
    return view_;
}

bool TabNavigationDelegate::showing_load_error() const {
    std::lock_guard lock(cell_mutex_);
    return showing_load_error_;
}

void TabNavigationDelegate::cancel(const CancelHandle& session) {
    if (session) host_->cancel_bridge_session(session);
}

void TabNavigationDelegate::on_navigation_event(const webview::NavigationEvent& event) {
    std::unique_lock cell(cell_mutex_);
    // The tracker is updated before the dispatch, so handlers compare event.identity with a state
    // that already includes this event.
    webview::track_navigation_event(tracker_, event);
    std::visit(
        [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, webview::NavigationEvent::Started>) started(std::move(cell), e);
            else if constexpr (std::is_same_v<E, webview::NavigationEvent::Finished>) completed(std::move(cell), e);
            else if constexpr (std::is_same_v<E, webview::NavigationEvent::Failed>) failed(std::move(cell), e);
            else {
                // Superseded: the slot of the replaced navigation is no longer trusted.
                cell.unlock();
                if (const auto view = current_view()) cancel(config_.table->revoke_navigation(*view, e.identity));
            }
        },
        event.event);
}

void TabNavigationDelegate::started(std::unique_lock<std::mutex> cell,
                                    const webview::NavigationEvent::Started& event) {
    // Keeps the revoked session until the lock is released: cancelling calls out to the host, and
    // code reached from there must be free to take cell_mutex_, as showing_load_error() does.
    CancelHandle revoked;
    control_document_started_ = false;
    if (const auto view = current_view()) {
        auto outcome = config_.table->navigation_started(*view, event.identity);
        control_document_started_ = outcome.control_document_started;
        revoked = std::move(outcome.revoked_session);
    }
    // Set anew by each start: going to the error page raises the flag, going anywhere else clears
    // it, so that a later failure can show the error page again.
    showing_load_error_ = is_load_error_url(event.url);
    const bool control = control_document_started_;
    cell.unlock();
    cancel(revoked);
    if (control && !is_load_error_url(event.url)) {
        if (auto started = host_->page_document_started(); !started)
            log_browser_warning(fmt::format("[InternalBrowser] Failed to resolve delegate page for tab {} on start: {}",
                             config_.tab_id, started.error().to_string()));
    }
}

void TabNavigationDelegate::completed(std::unique_lock<std::mutex> cell,
                                      const webview::NavigationEvent::Finished& event) {
    const auto& url = event.url;
    // The error page is no visited document, so it gets no scripts, favicon or history entry. The
    // lock is released by its destructor here.
    if (is_load_error_url(url)) return;
    const bool tracked = tracker_.tracking && tracker_.identity == event.identity;
    // True when the tracked navigation ended on an orvane address although its start was not
    // recorded as that of a control document. The flags are shared, so they are read before the
    // unlock.
    const bool restoration = tracked && !control_document_started_ && is_orvane(url);
    cell.unlock();

    if (restoration) {
        // Reached an internal address without a trusted load (history): load it anew.
        host_->unbind_tab_page();
        host_->replace_tab_document(url, "restored internal");
        return;
    }
    if (auto scripts = provided_document_scripts(); scripts && !scripts->empty() && host_->has_webview()) {
        for (const auto& script : *scripts) {
            // A failing script is logged and the ones after it still run.
            if (auto ran = host_->run_script(script); !ran)
                log_browser_warning(fmt::format("[InternalBrowser] document script injection failed for tab {}: {}", config_.tab_id,
                                 ran.error().to_string()));
        }
    }
    if (!is_orvane(url)) host_->unbind_tab_page();
    if (!config_.ephemeral) load_tab_favicon(config_.tab_id, config_.pair, url);
    const bool url_callback = config_.url_callback && config_.url_callback->url_callback.load();
    // The title is looked up only when a hook is installed to receive it, and without a title no
    // history entry is made.
    if (!config_.ephemeral && !url_callback && !is_standalone_tab(config_.tab_id) &&
        has_load_finished_history_hook()) {
        if (auto title = history_title_for_load(config_.tab_id, config_.pair, url))
            call_load_finished_history_hook(url, *title);
    }
    // A finish that does not belong to the tracked navigation must not mark the tab's page as
    // loaded.
    if (tracked && is_orvane(url)) {
        if (auto finished = host_->page_document_finished(); !finished)
            log_browser_warning(fmt::format("[InternalBrowser] Failed to resolve delegate page for tab {} on finish: {}",
                             config_.tab_id, finished.error().to_string()));
    }
}

void TabNavigationDelegate::failed(std::unique_lock<std::mutex> cell,
                                   const webview::NavigationEvent::Failed& event) {
    CancelHandle revoked;
    if (const auto view = current_view()) revoked = config_.table->revoke_navigation(*view, event.identity);
    bool show = false;
    if ((event.url && is_load_error_url(*event.url)) || showing_load_error_) {
        // A failure while the error page is up, or of the page itself, shows nothing.
        showing_load_error_ = false;
    } else if (tracker_.tracking && tracker_.identity == event.identity) {
        // Raised before the error page is loaded, so a failure of that page itself lands in the
        // branch above and cannot start a loop of error pages.
        showing_load_error_ = true;
        show = true;
    }
    cell.unlock();
    cancel(revoked);
    if (show) show_load_error(event.url);
}

void TabNavigationDelegate::show_load_error(const std::optional<std::string>& failed_url) {
    host_->unbind_tab_page();
    const auto title = host_->localized("webview.load_error_title", "Couldn't load this page");
    std::optional<std::string_view> url;
    // An empty failed address counts as none for the tab's info, while the error page receives an
    // empty string in both cases.
    if (failed_url && !failed_url->empty()) url = *failed_url;
    update_tab_page_info(config_.tab_id, config_.pair, url, title);
    if (!host_->has_webview()) return;
    const auto message = host_->localized("webview.load_error_message", "Check your connection and try again.");
    const auto button = host_->localized("webview.retry", "Retry");
    const auto html = base::render_error_page_html(title, message, button, failed_url.value_or(""));
    if (auto loaded = host_->load_html(html, kLoadErrorUrl); !loaded) {
        {
            // failed() released the lock before this call, so it is taken again here. The flag
            // must drop because the error page never came up.
            std::lock_guard lock(cell_mutex_);
            showing_load_error_ = false;
        }
        log_browser_warning(fmt::format("[InternalBrowser] Failed to render load error for tab {}: {}", config_.tab_id,
                         loaded.error().to_string()));
    }
}

void TabNavigationDelegate::on_trusted_document_committed(std::uint64_t view, std::uint64_t document_generation,
                                                          std::uint64_t navigation_id, std::uint64_t intent) {
    // current_view() is empty until a view is set, and an empty optional differs from every
    // number. Early reports are therefore dropped, as are those from a view that has been
    // replaced.
    if (current_view() != view) return;
    if (config_.table->commit(view, config_.pair, intent, navigation_id, document_generation))
        log::emit_tagged(log::LogTag::Browser, log::Level::Info,
                         fmt::format("[InternalBrowser] Trusted document committed for tab {}", config_.tab_id));
}

void TabNavigationDelegate::on_renderer_terminated(std::uint64_t view) {
    if (current_view() != view) return;
    // The old record is removed before the reload is requested, so the removal cannot hit the
    // record of the new document.
    cancel(config_.table->remove(view));
    // Internal pages come back; ordinary sites are left to the user.
    if (auto address = tab_restore_address(config_.tab_id, config_.pair); address && is_orvane(*address))
        host_->replace_tab_document(*address, "terminated renderer");
}

void TabNavigationDelegate::on_document_restored(std::uint64_t view, std::string_view url) {
    if (current_view() != view) return;
    // The restored document loses its record and page binding first. An orvane address then gets
    // both back through a fresh load, while other addresses stay as restored.
    cancel(config_.table->remove(view));
    host_->unbind_tab_page();
    if (is_orvane(url)) host_->replace_tab_document(std::string(url), "restored document");
}

}  // namespace orvane::browser
