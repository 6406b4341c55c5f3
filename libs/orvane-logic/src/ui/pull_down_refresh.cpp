/*
 * Starts and stops the refresh indicator on the web view of the calling app's current page. Both
 * operations find the page through current_page_of and then call the platform with that page's
 * webtag. They run to the end within the script's call and return undefined or an error, with no
 * promise involved.
 */
#include "ui/pull_down_refresh.h"

#include "orvane/log/logging.h"
#include "orvane/logic/api_error.h"
#include "orvane/logic/ov_operations.h"
#include "orvane/ovapp/appservice/runtime_context.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/page_instance.h"
#include "orvane/ovapp/core/page_lookup.h"
#include "orvane/ovapp/instance/automation_lookups.h"
#include "orvane/platform/pull_down_refresh.h"

namespace orvane::logic::ui {
namespace {

// The calling app's current page; the page error itself is not the script's concern.
std::expected<std::shared_ptr<ovapp::PageInstance>, ApiError> current_page_of(const vesk::CallInfo& call,
                                                                               std::string_view no_page) {
    auto instance = ovapp::appservice::ovapp_from_js_context(call.context);
    if (!instance) return std::unexpected(std::move(instance.error()));
    // An instance that is not an OvApp gives a null pointer here and is then treated like an app
    // without a page.
    const auto app = std::dynamic_pointer_cast<ovapp::OvApp>(*instance);
    auto page = app ? ovapp::current_page_instance(*app)
                    : std::expected<std::shared_ptr<ovapp::PageInstance>, ovapp::OvAppError>(nullptr);
    // A failed lookup and an empty result both end in the caller's `no_page` text.
    if (!page || !*page) return std::unexpected(js_error_invalid_state(no_page));
    return std::move(*page);
}

}  // namespace

void register_pull_down_refresh_operations() {
    register_ov_operation("startPullDownRefresh", [](const vesk::CallInfo& call) -> vesk::Result<vesk::Value> {
        auto page = current_page_of(call, "No current page found.");
        if (!page) return std::unexpected(std::move(page.error()));
        // The page's config is checked before the platform is asked, so a page that did not enable
        // the gesture never shows the indicator through this call.
        if (!ovapp::page_pull_down_refresh_enabled(**page))
            return std::unexpected(js_error_with_code(
                4004, "ov.startPullDownRefresh requires enablePullDownRefresh: true in the current page config"));
        // The platform's own error text goes to the log, while the script gets the converted
        // error.
        if (auto started = platform::start_pull_down_refresh((*page)->webtag); !started) {
            log::error("Native", "start_pull_down_refresh failed: {}", platform::to_string(started.error()));
            return std::unexpected(platform_error_to_js_error(started.error()));
        }
        return call.context.undefined();
    });
    // Stopping does not look at the page's config, so it asks the platform even on a page that has
    // not enabled refresh.
    register_ov_operation("stopPullDownRefresh", [](const vesk::CallInfo& call) -> vesk::Result<vesk::Value> {
        auto page = current_page_of(call, "No current page found");
        if (!page) return std::unexpected(std::move(page.error()));
        // Whether the indicator is shown is the platform's business.
        if (auto stopped = platform::stop_pull_down_refresh((*page)->webtag); !stopped) {
            log::error("Native", "stop_pull_down_refresh failed: {}", platform::to_string(stopped.error()));
            return std::unexpected(platform_error_to_js_error(stopped.error()));
        }
        return call.context.undefined();
    });
}

}  // namespace orvane::logic::ui
