#include "surfaces/surface_panels_host.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include <orvane/windows/contract_registries.h>
#include <orvane/windows/webtag.h>

#include "host/window_host.h"
#include "orvane/base/text.h"
#include "orvane/log/logging.h"
#include "orvane/messaging/blocking_pool.h"
#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/page_lookup.h"
#include "orvane/ovapp/session/surface_panels.h"
#include "orvane/ovapp/session/surface_publish.h"
#include "orvane/platform/host_exit.h"
#include "orvane/service/native_runtime.h"
#include "orvane/shell/runtime/aside_panel_menus.h"
#include "orvane/webview/session.h"
#include "orvane/webview/ui_thread.h"

namespace orvane::windows::detail {
namespace {

constexpr auto kPanelPagePoll = std::chrono::milliseconds(50);
constexpr auto kPanelPageWait = std::chrono::seconds(5);

bool panel_page_live(std::string_view webtag) { return webview::find_webview(webtag) != nullptr; }

// A page is ready for its window once its web view exists; the wait is the
// surface layer's, on the blocking pool. A stopping pool drops the wait, as
// it drops the jobs still queued.
void when_panel_page_ready(std::string_view webtag, std::function<void()> task) {
    if (panel_page_live(webtag)) return task();
    messaging::post_blocking([tag = std::string(webtag), task = std::move(task)] {
        const auto deadline = std::chrono::steady_clock::now() + kPanelPageWait;
        while (!panel_page_live(tag) && std::chrono::steady_clock::now() < deadline) {
            if (messaging::blocking_pool_stopping()) return;
            std::this_thread::sleep_for(kPanelPagePoll);
        }
        task();  // the task reports a web view that never came
    });
}

struct KeptPanelPages {
    std::mutex mutex;
    std::map<std::string, ovapp::PanelEntry, std::less<>> withdrawn;
};
std::shared_ptr<KeptPanelPages> kept_panel_pages() { return window_host()->own<KeptPanelPages>(); }

std::optional<std::string> panel_app_page_webtag(std::string_view app_id) {
    const auto app = ovapp::lookup_ovapp(app_id);
    if (!app) return std::nullopt;
    const auto page = ovapp::current_page_instance(*app);
    if (!page || !*page) return std::nullopt;
    return (*page)->webtag;
}

void show_kept_panel_entry(std::string_view panel_id, const ovapp::PanelEntry& entry) {
    ovapp::SurfaceShowRequest request{std::string(webtag_app_id(entry.webtag)), entry.panel_text, entry.webtag,
                                      std::string(panel_id), true};
    ovapp::show_surface_window(entry.webtag, request);
}

}  // namespace

void install_surface_panel_host() {
    auto services = std::make_shared<ovapp::SurfacePanelServices>();
    services->page_ready = &when_panel_page_ready;
    services->webview_live = &panel_page_live;
    services->live_webtags = [] { return webview::list_webview_keys(); };
    services->register_close_action = [](std::string_view webtag, std::function<void()> action) {
        register_surface_close_handler(webtag, std::move(action));
    };
    services->request_host_exit = [] {
        if (auto runtime = service::native_runtime()) (void)platform::request_host_exit(**runtime);
    };
    services->webview_history = [](std::string_view webtag,
                                   std::uint32_t kind) -> std::expected<void, windows::WebViewError> {
        // The commands wait for the web-view UI thread; from there they could never be answered.
        if (webview::on_webview_ui_thread())
            return std::unexpected(windows::WebViewError::web_view("history from the web-view UI thread"));
        auto view = webview::find_webview(webtag);
        if (!view) return std::unexpected(windows::WebViewError::web_view(fmt::format("no web view for {}", webtag)));
        const auto moved = kind == 8 ? view->go_back() : kind == 9 ? view->go_forward() : view->reload();
        if (!moved) return std::unexpected(moved.error());
        return {};
    };
    ovapp::install_surface_panel_services(std::move(services));
    ovapp::install_surface_window_command_sink(&ovapp::follow_surface_window_command);
}

bool present_session_panel(const ovapp::SurfacePresentation& request) {
    if (!request.aside || request.role != 0 || request.page_webtag.empty() || !request.content.empty() ||
        base::is_blank(request.surface_id))
        return false;
    const auto entry = ovapp::find_panel_entry(request.surface_id);
    if (entry && entry->webtag != request.page_webtag) {
        ovapp::navigate_surface(request.page_webtag, request.app_id, request.page_webtag, request.transition);
        return true;
    }
    ovapp::SurfaceShowRequest panel{request.app_id, request.display_name, request.page_webtag, request.surface_id, true};
    ovapp::show_surface_window(request.page_webtag, panel);
    return true;
}

void register_side_panel_page(std::string_view app_id, std::string_view title) {
    const auto webtag = panel_app_page_webtag(app_id);
    if (!webtag) return;
    ovapp::record_panel_entry(std::string(app_id), {*webtag, std::string(title)});
}

bool withdraw_side_panel_page(std::string_view app_id) {
    auto entry = ovapp::take_panel_entry(app_id);
    if (!entry) return false;
    const auto k = kept_panel_pages();
    std::lock_guard lock(k->mutex);
    k->withdrawn.insert_or_assign(std::string(app_id), std::move(*entry));
    return true;
}

void restore_side_panel_page(std::string_view app_id) {
    std::optional<ovapp::PanelEntry> entry;
    {
        const auto k = kept_panel_pages();
        std::lock_guard lock(k->mutex);
        if (auto found = k->withdrawn.find(app_id); found != k->withdrawn.end()) {
            entry = std::move(found->second);
            k->withdrawn.erase(found);
        }
    }
    if (entry) show_kept_panel_entry(app_id, *entry);
}

void remove_aside_panel_owner(std::string_view surface_id) {
    auto state = ovapp::lock_aside_panel_state();
    shell::runtime::AsideOrder order{std::move(state->owners), std::move(state->current)};
    shell::runtime::remove_aside_entry(order, surface_id);
    state->owners = std::move(order.ids);
    state->current = std::move(order.current);
    if (auto placed = state->placements.find(surface_id); placed != state->placements.end()) state->placements.erase(placed);
}

}  // namespace orvane::windows::detail
