/*
 * Finds the app and page behind a webtag, and sends an app's service a show or hide event when its
 * visibility changes. The two functions do not call each other and share no state here.
 */
#include "orvane/ovapp/session/visibility_events.h"

#include <string>

#include "orvane/ovapp/session/ovapps.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/page_instance.h"
#include "orvane/ovapp/session/session.h"
#include "orvane/windows/webtag.h"

namespace orvane::ovapp {

std::optional<WebtagPage> ovapp_for_webtag(std::string_view webtag) {
    auto app = lookup_ovapp(windows::webtag_app_id(webtag));
    if (!app) return std::nullopt;
    // Older keys name the instance id followed by an instance number.
    const auto id = windows::parse_webtag(webtag);
    std::shared_ptr<PageInstance> page;
    {
        // Both locks last to the end of this block; the copied shared pointer keeps the page alive
        // after they are released.
        auto state = app->lock_instance_state();
        auto pages = app->lock_page_session();
        for (const auto& [key, candidate] : pages->page_table) {
            if (candidate && candidate->webtag == webtag) {
                page = candidate;
                break;
            }
        }
        // The parsed id is tried only when no page carries the exact webtag. A null table entry
        // found this way ends as nullopt below.
        if (!page && id)
            if (auto found = pages->page_table.find(*id); found != pages->page_table.end()) page = found->second;
    }
    if (!page) return std::nullopt;
    return WebtagPage{std::move(app), std::move(page)};
}

std::expected<void, OvAppError> notify_app_visibility(const std::shared_ptr<OvApp>& app, bool visible) {
    const auto state = app->session_state();
    // An app that is closing or closed gets no event, and the caller still sees success.
    if (state == SessionState::Closed || state == SessionState::Closing) return {};
    if (visible)
        return dispatch_app_service_event(app, AppServiceEventKind::Show,
                                          app_service_event_json(false, AppServiceReason::Foreground));
    return dispatch_app_service_event(app, AppServiceEventKind::Hide,
                                      app_service_event_json(false, AppServiceReason::Background));
}

}  // namespace orvane::ovapp
