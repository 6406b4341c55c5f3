/*
 * Moves a page through its document load states and does the work tied to each. At document start
 * the leave guard is cleared, the start scripts run in the webview, and the page becomes Started.
 * When loading finishes, a detached coroutine publishes chrome for an isolated page, marks the
 * page Loaded and raises its load counter.
 */
#include "orvane/ovapp/core/document_start.h"


#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/page_chrome.h"
#include "orvane/ovapp/core/page_instance.h"
#include "common/log_line.h"
#include "common/spawn.h"

namespace orvane::ovapp {
namespace {

// Sets the document load state and dispatches the events that became due.
void advance_document(PageInstance& page, DocumentLoadState state) {
    std::vector<PageEventRecord> events;
    {
        std::lock_guard lock(page.state_mutex);
        page.state.document_load_state = state;
        emit_pending_page_events(page.state, events);
    }
    // Events are collected under state_mutex but flushed after it is released, so flushing may
    // take that lock itself.
    flush_page_events(page, std::move(events));
}

asio::awaitable<void> load_finished_task(std::shared_ptr<PageInstance> page) {
    if (page->isolated) {
        // If the app is already gone, publishing is skipped; as with a failed publish, the page
        // still becomes Loaded.
        if (auto app = page->app.lock()) {
            const auto revision = next_page_revision(*app);
            const auto dark = current_appearance_state(*app).dark;
            auto published = co_await update_page_chrome(app, page, revision, dark);
            if (!published) {
                detail::log_event(log::Level::Warn, {page->app_id, page->path},
                                  "Failed to publish isolated page chrome: {}", to_string(published.error()));
            }
        }
    }
    advance_document(*page, DocumentLoadState::Loaded);
    // Raised last, so code that sees the new count finds the Loaded state already set.
    page->load_counter->modify([](std::uint64_t& count) { ++count; });
}

}  // namespace

std::vector<std::shared_ptr<const std::string>> snapshot_document_start_scripts(const OvApp& app) {
    return app.document_start_scripts();
}

void set_page_leave_guard(PageInstance& page, bool guard) {
    std::lock_guard lock(page.state_mutex);
    page.state.leave_guard = guard;
}

void inject_document_start_scripts(PageInstance& page) {
    // A guard set by the previous document must not hold back leaving the new one.
    set_page_leave_guard(page, false);
    auto webview = page_webview_handle(page);
    if (!page.document_start_scripts.empty() && webview) {
        for (const auto& script : page.document_start_scripts) {
            // One failing script is logged and the remaining ones still run.
            if (auto ran = webview->execute_script(*script); !ran) {
                detail::log_event(log::Level::Error, {page.app_id, page.path},
                                  "document-start script injection failed: {}", to_string(ran.error()));
            }
        }
        if (auto app = page.app.lock()) {
            const auto dark = current_appearance_state(*app).dark;
            // Reuses the current revision, whereas load_finished_task takes a new one.
            const auto revision = current_page_revision(*app);
            (void)push_page_chrome_layout(*app, page, revision, dark);
        }
    }
    advance_document(page, DocumentLoadState::Started);
}

void on_page_load_finished(std::shared_ptr<PageInstance> page, asio::any_io_executor executor) {
    detail::spawn_detached(std::move(executor), load_finished_task(std::move(page)));
}

}  // namespace orvane::ovapp
