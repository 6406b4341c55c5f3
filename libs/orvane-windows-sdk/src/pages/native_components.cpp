/*
 * Connects the native component library, which draws videos and other components for mini-app
 * pages, to this host's windows, apps and web views. install_native_components builds the
 * component host over the services defined here and returns a forwarder; a page's message goes
 * through that forwarder to the component host, which calls back into the services for geometry,
 * media files and replies. The adapters find apps and pages by id or webtag at the time of the
 * call, so one that has ended yields an empty, false or "gone" result. Video commands and decoded
 * stream frames take a separate way in, through dispatchers registered with the platform.
 */
#include "pages/native_components.h"

#include <orvane/windows/components/video_host.h>
#include <orvane/windows/components/video_menus.h>

#include <algorithm>
#include <string>
#include <utility>

#include <asio/post.hpp>
#include <ostrel/winsys/window_system.h>

#include "host/host_window.h"
#include "chrome_ui/native_popup_menu.h"
#include "orvane/ovapp/common/async_runtime.h"
#include "orvane/ovapp/page/page_host.h"
#include "orvane/windows/chrome/support.h"
#include "orvane/ovapp/bridge/page_delegate.h"
#include "orvane/base/text.h"
#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/ovapp/core/network_access.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/ov_uri.h"
#include "orvane/ovapp/core/page_instance.h"
#include "orvane/ovapp/core/page_lookup.h"
#include "orvane/ovapp/core/teardown.h"
#include "orvane/logic/video_player_events.h"
#include "orvane/platform/native_video.h"
#include "orvane/webview/session.h"
#include "host/placement.h"
#include "host/visibility_worker.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;
namespace nc = components;

nc::ComponentError refused(std::string text) { return {nc::ComponentError::Kind::Refused, std::move(text)}; }

// Holds no state of its own: each answer is looked up afresh in the app, page and web-view
// registries, so nothing here has to be updated when an app or page ends.
class HostComponentServices final : public nc::ComponentServices {
public:
    std::optional<nc::PageGeometry> page_geometry(std::string_view webtag) override {
        const auto window = window_for_key(webtag);
        if (!window) return std::nullopt;
        ws::Rect rect = surface_rect_in_window(*window, webtag);
        // A surface whose right or bottom edge lies before its left or top is collapsed to zero
        // size, so callers don't see a negative width or height.
        rect.right = std::max(rect.left, rect.right);
        rect.bottom = std::max(rect.top, rect.bottom);
        const auto dpi = ws::dpi_for_window(to_hwnd(*window));
        // 96 DPI is scale 1.0, so 144 gives 1.5; a DPI of 0 means it could not be read and falls
        // back to 1.0.
        return nc::PageGeometry{to_hwnd(*window), dpi == 0 ? 1.0 : dpi / 96.0, rect};
    }

    bool page_is_current(const nc::NativeComponentPage& page) override {
        const auto app = ovapp::lookup_ovapp(page.app_id);
        if (!app) return false;
        const auto current = ovapp::current_page_instance(*app);
        // Compares instance ids, so another instance of the same page path does not count as
        // current.
        return current && *current && (*current)->instance_id == page.instance_id;
    }

    // A page can end at several stages, and the app, the instance, its web view and the session
    // are checked in turn. Any of them missing is the normal outcome PageGone; only a failed send
    // to a live session is reported as an error.
    std::expected<nc::PostOutcome, nc::ComponentError> post_to_page(const nc::NativeComponentPage& page,
                                                             std::string message) override {
        const auto app = ovapp::lookup_ovapp(page.app_id);
        if (!app) return nc::PostOutcome::PageGone;
        const auto instance = ovapp::find_page_instance(*app, page.instance_id);
        if (!instance || !ovapp::page_webview_handle(*instance)) return nc::PostOutcome::PageGone;
        const auto session = webview::find_webview(instance->webtag);
        if (!session) return nc::PostOutcome::PageGone;
        if (auto posted = session->post_message(std::move(message)); !posted)
            return std::unexpected(nc::ComponentError{nc::ComponentError::Kind::PostFailed, to_string(posted.error())});
        return nc::PostOutcome::Posted;
    }

    // The source is trimmed first, then split by form: a file URL must name an absolute path
    // within the app's locations, while other text goes straight to the app's path resolver.
    // Failures come back as AppNotRunning or as Refused with the reason.
    std::expected<std::filesystem::path, nc::ComponentError> resolve_media_file(std::string_view app_id,
                                                                        std::string_view source) override {
        const auto app = ovapp::lookup_ovapp(app_id);
        if (!app) return std::unexpected(nc::ComponentError{nc::ComponentError::Kind::AppNotRunning, "app not running"});
        const auto text = base::trim_white_space(source);
        if (text.starts_with("file://")) {
            // A file URL names an absolute path: only the app's own locations.
            const auto path = ovapp::percent_decode_path(text.substr(7));
            if (!ovapp::is_absolute_app_path(*app, path)) return std::unexpected(refused("outside the app's locations"));
            auto resolved = ovapp::resolve_api_path(*app, path);
            if (!resolved) return std::unexpected(refused(resolved.error().message));
            return *resolved;
        }
        // This text is not percent-decoded, so a '%' in it reaches the resolver as written.
        auto resolved = ovapp::resolve_api_path(*app, text);
        if (!resolved) return std::unexpected(refused(resolved.error().message));
        return *resolved;
    }

    void video_player_event(std::string_view app_id, std::string_view component_id, std::string event_json) override {
        logic::publish_video_player_event(app_id, component_id, std::move(event_json));
    }

    bool media_url_allowed(std::string_view app_id, std::string_view url) override {
        const auto app = ovapp::lookup_ovapp(app_id);
        const auto host = nc::media_url_host(url);
        // Refuses when the app is not running or the URL yields no host; the app's network rules
        // are asked only after both are known.
        return app && host && ovapp::check_network_access(*app, *host);
    }
};

class ComponentForwarder final : public ComponentForwarding {
public:
    explicit ComponentForwarder(std::shared_ptr<nc::NativeComponentHost> host) : host_(std::move(host)) {}

    // The page layer passes the page's own delegate, which outlives the call.
    void forward(const void* delegate, std::string payload) override {
        // The cast from void* is unchecked, so the caller must pass a pointer to exactly a
        // PageDelegate. A null delegate, or one without a page, drops the message silently.
        if (!delegate) return;
        const auto& page = static_cast<const ovapp::bridge::PageDelegate*>(delegate)->page();
        if (!page) return;
        host_->handle_component_message({page->webtag, page->app_id, page->path, page->instance_id}, payload);
    }

    // A page record ended: its components go with it.
    void release_page_components(std::string_view webtag) override { host_->dispose_page_components(webtag); }

private:
    std::shared_ptr<nc::NativeComponentHost> host_;
};

class HostFirstFrameWindow final : public nc::FirstFrameWindowHost {
public:
    // The app's page in front: a page the home app went to at once has its own
    // window over the app window, which the reveal must not raise above it.
    std::optional<ws::Hwnd> usable_main_window() override {
        const auto window = front_app_window();
        // A window that was destroyed or is minimised counts as unusable, since the handle alone
        // does not show either.
        if (!window || !ws::is_window(to_hwnd(*window)) || ws::is_iconic(to_hwnd(*window))) return std::nullopt;
        return to_hwnd(*window);
    }
    std::optional<std::string> owner_key(ws::Hwnd window) override { return window_owner_key(to_handle(window)); }
    void set_surface_visibility(std::string_view key, bool shown) override {
        // The windows:: qualifier selects the free function; without it the member would call
        // itself without end.
        windows::set_surface_visibility(key, shown);
    }
};

// Shares ownership of the page, so its record stays valid for as long as the component library
// keeps this object, even after the app has let go of it.
class HostPageWebView final : public nc::PageWebViewState {
public:
    explicit HostPageWebView(std::shared_ptr<ovapp::PageInstance> page) : page_(std::move(page)) {}

    std::optional<nc::WebViewReadiness> readiness() override {
        using State = ovapp::PageWebViewReadyChannel::State;
        // Empty while creation is pending; a caller that wants the later result subscribes through
        // on_readiness. Ready and Failed are both final answers here.
        switch (page_->webview_ready.state()) {
        case State::Pending: return std::nullopt;
        case State::Ready: return nc::WebViewReadiness{};
        case State::Failed: break;
        }
        // The failure text lives in the page's mutable state, so it is copied out under the mutex;
        // a failure without a recorded text gives an empty one.
        std::lock_guard lock(page_->state_mutex);
        return nc::WebViewReadiness{page_->state.webview_failure.value_or(std::string())};
    }
    bool has_webview() override { return ovapp::page_webview_handle(*page_) != nullptr; }
    bool creates_on_demand() override { return page_->webview_discarded.load() == 1; }
    void start_webview_creation() override { ovapp::start_page_webview_creation(page_); }
    void on_readiness(std::function<void(nc::WebViewReadiness)> done) override {
        // The waiter holds no reference to the page: a page dropped first fails it.
        page_->webview_ready.subscribe([done = std::move(done)](ovapp::PageWebViewReadyChannel::Outcome ready) {
            done(ready ? nc::WebViewReadiness{} : nc::WebViewReadiness{std::move(ready.error().text)});
        });
    }

private:
    std::shared_ptr<ovapp::PageInstance> page_;
};

class HostPageWebViewSource final : public nc::PageWebViewSource {
public:
    std::shared_ptr<nc::PageWebViewState> find_page(std::string_view app_id, std::uint64_t instance,
                                                    std::string_view webtag) override {
        const auto app = ovapp::lookup_ovapp(app_id);
        // The app id alone is not enough: an app found under the same id but with another session
        // number is treated as gone, so a stale request can't reach its pages.
        if (!app || app->session_id() != instance) return nullptr;
        for (auto& page : ovapp::app_page_snapshot(*app))
            if (page && page->webtag == webtag) return std::make_shared<HostPageWebView>(std::move(page));
        return nullptr;
    }
    // asio::post does not run the task inside this call, so a caller that holds a lock is not
    // re-entered by it.
    void spawn(std::function<void()> task) override { asio::post(ovapp::shared_runtime(), std::move(task)); }
};

// The bar gives the point the menu's bottom edge sits on; the popup windows
// open downward from theirs, so the menu is raised by its own height.
std::optional<std::size_t> pick_with_popup_menu(ws::Hwnd owner, ws::Point bottom_left,
                                                const std::vector<std::string>& labels,
                                                std::optional<std::size_t> checked) {
    shell::runtime::PopupMenuRequest request;
    request.window = to_handle(owner);
    for (std::size_t i = 0; i < labels.size(); ++i)
        request.items.push_back({labels[i], true, checked == i, false, shell::runtime::kNoChromeIcon});
    std::int32_t height = 0;
    {
        // Monitor lookup and menu layout both run within the owner's DPI scope, so the height is
        // measured at the owner window's scale. The scope closes before the menu is shown.
        chrome::WindowDpiScope dpi(owner);
        const auto monitor = ws::monitor_from_point(bottom_left, ws::MONITOR_DEFAULTTONEAREST);
        // If no monitor is found, a 1920 by 1080 area stands in so the layout can still be
        // measured.
        const ws::Rect work = monitor ? monitor->work : ws::Rect{0, 0, 1920, 1080};
        height = popup_menu_layout(request.items, bottom_left, work).window.height();
    }
    request.screen_x = bottom_left.x;
    // With the bottom edge wanted at y 900 and a measured height of 120, the menu opens at y 780.
    request.screen_y = bottom_left.y - height;
    return track_native_popup_menu(request);
}

}  // namespace

std::shared_ptr<nc::PageWebViewSource> make_page_webview_source() {
    return std::make_shared<HostPageWebViewSource>();
}

void install_video_menu_picker() { nc::set_menu_picker(&pick_with_popup_menu); }

std::shared_ptr<nc::ComponentServices> make_host_component_services() {
    return std::make_shared<HostComponentServices>();
}

std::shared_ptr<ovapp::bridge::NativeComponentHost> make_component_forwarder(
    std::shared_ptr<nc::NativeComponentHost> host) {
    return std::make_shared<ComponentForwarder>(std::move(host));
}

std::shared_ptr<nc::FirstFrameWindowHost> make_first_frame_window_host() {
    return std::make_shared<HostFirstFrameWindow>();
}

// May be called again: the component host slot accepts one host, and a later call discards the one
// it has just built and forwards to the installed one. Video host, command dispatcher and frame
// sink are set up only by the call whose host was accepted, so they all work on that same host.
std::shared_ptr<ComponentForwarding> install_native_components() {
    install_video_menu_picker();
    (void)nc::install_page_webview_source(make_page_webview_source());
    auto host = nc::make_native_component_host(make_host_component_services());
    if (nc::install_native_component_host(host)) {
        // The script API for media commands page videos through it.
        auto videos = nc::make_video_host(host);
        (void)nc::install_video_host(videos);
        (void)platform::register_native_video_dispatcher(std::make_shared<const platform::NativeVideoDispatcher>(
            [videos](std::string_view id, const platform::VideoCommand& command) -> std::optional<std::string> {
                // The number is checked before it is cast to the enum, with ExitFullscreen as the
                // highest accepted value. For the dispatcher a returned string is an error text
                // and an empty optional means success.
                if (command.kind > std::uint64_t(nc::VideoCommand::ExitFullscreen))
                    return "unknown video command " + std::to_string(command.kind);
                // The lambda's copy of the video host pointer keeps that host alive for as long as
                // the dispatcher is registered.
                auto done = videos->control_video(command.app_id, id, nc::VideoCommand(command.kind), command.value);
                if (!done) return std::move(done.error().text);
                return std::nullopt;
            }));
        // Stream decoders hand their pictures to the component they play on.
        (void)platform::register_stream_frame_sink(std::make_shared<const platform::StreamFrameSink>(
            [videos](std::string_view app_id, std::string_view id, std::shared_ptr<platform::StreamFrame> frame) {
                // A null frame is ignored and leaves the component's current picture as it is.
                if (!frame) return;
                auto image = std::make_shared<ws::Image>();
                image->width = frame->width, image->height = frame->height;
                // Moving the pixels avoids copying a whole picture for each decoded frame.
                image->pixels = std::move(frame->pixels);  // the frame is ours alone
                videos->show_stream_frame(app_id, id, std::move(image));
            }));
    } else {
        // The slot was already taken, so the pointer is switched to the host in use; otherwise
        // messages would go to one that the video parts don't know.
        host = nc::installed_native_component_host();
    }
    return std::make_shared<ComponentForwarder>(std::move(host));
}

}  // namespace orvane::windows
