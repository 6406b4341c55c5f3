/*
 * Turns the showing or hiding of a web view into page and app visibility events for a running
 * ovapp. The webtag is split into app id and path, the page instance gets its new view state, and
 * the path is then entered in or removed from a shared set of visible pages. That set is kept per
 * app and instance, and the app is notified just when it goes from empty to non-empty or back. The
 * lock covers the set update alone and is released before the app is looked up and notified.
 */
#include "orvane/host/visibility.h"

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "orvane/log/logging.h"
#include "orvane/ovapp/manager/manager.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/page/page_lifecycle.h"
#include "orvane/ovapp/session/page_launch.h"
#include "orvane/ovapp/session/visibility_events.h"
#include "orvane/webview/webtag.h"
#include "process_state.h"

namespace orvane::host {
namespace {

constexpr std::string_view kVisibilityLogTarget = "orvane::visibility";

using VisibilityKey = detail::VisibilityMap::Key;

std::string not_running(std::string_view app_id) {
    return ovapp::to_string(ovapp::OvAppError::resource_not_found(fmt::format("running ovapp {}", app_id)));
}

bool closed_or_closing(const ovapp::OvApp& app) {
    const auto state = app.session_state();
    return state == ovapp::SessionState::Closed || state == ovapp::SessionState::Closing;
}

// Applies the page event; whether the page's view state was set.
bool apply_page_event(std::string_view webtag, const std::string& app_id, const std::string& path, bool exact,
                      bool visible) {
    auto app = ovapp::lookup_ovapp(app_id);
    if (!app) {
        log::debug(kVisibilityLogTarget, "Windows page visibility event ignored for {} visible={}: {}", webtag, visible,
                   not_running(app_id));
        return false;
    }
    // A closing session takes no more page events, and the false result also keeps an exact show
    // from being counted as a visible page.
    if (closed_or_closing(*app)) return false;
    // A page web view's own key names its instance; other keys go by path.
    std::shared_ptr<ovapp::PageInstance> page;
    if (auto named = ovapp::ovapp_for_webtag(webtag)) {
        page = std::move(named->page);
    } else if (!exact) {
        page = ovapp::find_page_instance_by_path(*app, path);
    }
    if (!page) {
        log::debug(kVisibilityLogTarget, "Windows page visibility event ignored for {} visible={}: {}", webtag, visible,
                   ovapp::to_string(ovapp::OvAppError::resource_not_found(fmt::format("page {}", path))));
        return false;
    }
    ovapp::apply_page_view_state(*page, visible ? ovapp::PageVisibility::Visible : ovapp::PageVisibility::Hidden);
    // A page web view named exactly that another app's main covered, or that
    // came back when it went, is a page left and shown again: its logic hears
    // onHide and onShow (each at most once in a row).
    if (exact)
        ovapp::apply_page_view_state(*page, visible ? ovapp::PageLifecycleEvent::OnShow : ovapp::PageLifecycleEvent::OnHide);
    return true;
}

}  // namespace

void on_webview_visibility(std::string_view webtag, bool visible) {
    const auto [app_id, path] = webview::split_webtag_parts(webtag);
    if (app_id.empty() || path.empty()) return;

    const bool exact = webview::parse_webtag(webtag).has_value();
    const bool applied = apply_page_event(webtag, app_id, path, exact, visible);
    // A show that reached no page must not count as visible. A hide goes on regardless, so an
    // entry made earlier is still erased once the app or page has gone.
    if (visible && exact && !applied) return;

    const auto instance = webview::parse_webtag_instance(webtag);
    bool shown = false;
    bool hidden = false;
    {
        const detail::StateRef state;
        auto& map = state->visibility;
        std::lock_guard lock(map.mutex);
        // The lookup creates an empty set for a new key, so a hide for an unknown page is empty
        // before and after, and the entry is erased again.
        auto& pages = map.visible_pages[VisibilityKey{app_id, instance}];
        const bool was_empty = pages.empty();
        if (visible) {
            pages.insert(path);
        } else {
            pages.erase(path);
        }
        const bool now_empty = pages.empty();
        if (now_empty) map.visible_pages.erase(VisibilityKey{app_id, instance});
        // Showing a second page while one is visible changes neither flag; hiding the last one
        // sets hidden.
        shown = was_empty && !now_empty;
        hidden = !was_empty && now_empty;
    }
    if (!shown && !hidden) return;

    auto app = ovapp::lookup_ovapp(app_id);
    if (!app) {
        log::debug(kVisibilityLogTarget, "Windows app visibility event ignored for {} visible={}: {}", webtag, visible,
                   not_running(app_id));
        return;
    }
    // A webtag that names an instance speaks for that session alone, so a late event from an
    // earlier session does not reach the current one.
    if (instance && *instance != app->session_id()) return;
    if (auto sent = ovapp::notify_app_visibility(app, shown); !sent)
        log::debug(kVisibilityLogTarget, "Windows app visibility event ignored for {} visible={}: {}", webtag, visible,
                   ovapp::to_string(sent.error()));
}

}  // namespace orvane::host
