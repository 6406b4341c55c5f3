#include "orvane/ovapp/session/logic_restart.h"

#include <asio/use_awaitable.hpp>

#include "orvane/messaging/async_receive.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/page_instance.h"
#include "orvane/ovapp/core/page_lookup.h"
#include "orvane/ovapp/page/page_host.h"
#include "orvane/ovapp/session/session.h"
#include "session/session_internal.h"

namespace orvane::ovapp {

std::expected<void, OvAppError> ensure_logic_worker(const std::shared_ptr<OvApp>& app) {
    return ensure_instance_worker(app);
}

std::expected<void, OvAppError> restart_logic(const std::shared_ptr<OvApp>& app) {
    app->launch_fired().store(false);
    app->launch_signal().set(false);
    if (auto launched = trigger_on_launch(app); !launched) return launched;
    if (app->session_state() == SessionState::Opened && app->foreground().load()) {
        return dispatch_app_service_event(app, AppServiceEventKind::Show,
                                          app_service_event_json(true, AppServiceReason::Open));
    }
    return {};
}

std::expected<PageServiceRebuild, OvAppError> rebuild_pages(const std::shared_ptr<OvApp>& app,
                                                           std::vector<std::shared_ptr<PageInstance>> pages) {
    PageServiceRebuild rebuild;
    for (auto& page : pages) {
        page_mark_unloaded(*page);
        {
            // A reload: the lifecycle starts again, the document has not loaded.
            std::lock_guard lock(page->state_mutex);
            reset_page_lifecycle(page->state);
            page->state.document_load_state = DocumentLoadState::NotStarted;
        }
        auto [reply, answer] = messaging::oneshot<appservice::CreatePageReply>();
        if (auto sent = request_page_service(*app, *page, std::move(reply)); !sent) return std::unexpected(sent.error());
        rebuild.push_back({std::move(page), std::move(answer)});
    }
    return rebuild;
}

std::expected<PageServiceRebuild, OvAppError> rebuild_page_services(const std::shared_ptr<OvApp>& app,
                                                                   bool include_all) {
    (void)include_all;  // no page carries an exclusion mark
    return rebuild_pages(app, app_page_snapshot(*app));
}

asio::awaitable<std::expected<void, OvAppError>> await_page_service_restarts(std::shared_ptr<OvApp> app,
                                                                            PageServiceRebuild rebuild) {
    std::vector<std::shared_ptr<PageInstance>> reload;
    for (auto& entry : rebuild) {
        auto gone = [&] {
            return ovapp_session_terminated(*app) || !find_page_instance(*app, entry.page->instance_id);
        };
        if (gone()) continue;
        auto answered = co_await messaging::async_receive(entry.reply, asio::use_awaitable);
        if (gone()) continue;
        if (!answered) co_return std::unexpected(OvAppError::runtime("page service restart cancelled"));
        if (!*answered) co_return std::unexpected(OvAppError::runtime(to_string(answered->error())));
        reload.push_back(entry.page);
    }
    for (const auto& page : reload) {
        if (!find_page_instance(*app, page->instance_id) || page->disposed.load()) continue;
        {
            // Its new service exists: the page is live again.
            std::lock_guard lock(page->state_mutex);
            page->state.unloaded = false;
        }
        if (!page_webview_handle(*page)) continue;
        if (auto loaded = load_page_document(*app, *page); !loaded) co_return std::unexpected(loaded.error());
    }
    co_return std::expected<void, OvAppError>();
}

}  // namespace orvane::ovapp
