// The native-component host as the running host installs it: a page's
// component messages reach it through the page's web-view delegate and the
// page layer's slot, and its services read the window host's registries and
// the running mini-apps.
#include "pages/native_components.h"

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <ostrel/testing/eventually.h>
#include <orvane/platform/native_video.h>
#include <ostrel/winsys/window_system.h>

#include <orvane/windows/components/video_menus.h>
#include <ostrel/winsys/testing/winsys_fixture.h>

#include "eventually.h"
#include "chrome_ui/native_popup_menu.h"
#include "host/host_window.h"
#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/page_instance.h"
#include "pages/page_view_delegate.h"
#include "host/placement.h"
#include "host/visibility_worker.h"

namespace orvane::windows {
namespace native_components_tests {

namespace ws = ostrel::winsys;
namespace nc = components;
using namespace std::chrono_literals;

using testing::eventually;

class NoView final : public ovapp::PageWebView {
public:
    std::expected<void, ovapp::OvAppError> execute_script(std::string_view) override { return {}; }
    std::expected<void, ovapp::OvAppError> load_html(std::string_view) override { return {}; }
    void close(std::string_view) override {}
};

// A running app with one page, which is its current page.
class NativeComponentsHost : public ::testing::Test {
protected:
    void SetUp() override {
        app_ = ovapp::construct_ovapp("app.components", nullptr, nullptr, false, ovapp::OvAppKind::Regular);
        page_ = ovapp::build_page(app_, "pages/index");
        ASSERT_TRUE(page_);
        {
            auto session = app_->lock_page_session();
            session->page_table[page_->instance_id] = page_;
            session->page_stack.push_back(page_->instance_id);
        }
        auto map = std::make_shared<ovapp::InstanceMap>();
        ovapp::insert_instance_if_absent(*map, app_->app_id(), app_);
        ovapp::publish_instance_map(map);
    }
    void TearDown() override {
        ovapp::bridge::install_native_component_host(nullptr);
        ovapp::publish_instance_map(nullptr);
        if (app_) app_->lock_page_session()->page_table.clear();
    }
    nc::NativeComponentPage component_page() const {
        return {page_->webtag, page_->app_id, page_->path, page_->instance_id};
    }

    std::shared_ptr<ovapp::OvApp> app_;
    std::shared_ptr<ovapp::PageInstance> page_;
};

TEST_F(NativeComponentsHost, APageDelegatesMountLandsOverItsWebViewAndFollowsTheCurrentPage) {
    auto created = create_host_window(page_->webtag);
    ASSERT_TRUE(created) << created.error();
    const ws::Hwnd window = to_hwnd(*created);
    ASSERT_TRUE(post_window_task(*created, [window] { ws::show_window(window, ws::SW_SHOW); }));
    ASSERT_TRUE(eventually([&] { return ws::is_window_visible(window); }));
    auto host = nc::make_native_component_host(make_host_component_services());
    ovapp::bridge::install_native_component_host(make_component_forwarder(host));

    PageViewDelegate delegate(page_);
    delegate.on_native_component_message(
        R"({"action":"component.mount","id":"name","type":"input.native",)"
        R"("rect":{"x":40,"y":100,"width":300,"height":40},"props":{"fontSize":16}})");
    delegate.on_native_component_message(R"({"action":"component.ready","id":"name"})");
    ws::Hwnd container = ws::Hwnd::Null;
    ASSERT_TRUE(eventually([&] {
        const auto kids = ws::children(window);
        container = kids.size() == 1 ? kids[0] : ws::Hwnd::Null;
        return container != ws::Hwnd::Null && ws::is_window_visible(container);
    }));
    // Placed at the page's slot inside the rectangle the window host gives the page's web view.
    const ws::Rect view = surface_rect_in_window(*created, page_->webtag);
    const ws::Point origin = ws::client_to_screen(window, {view.left + 40, view.top + 100});
    EXPECT_EQ(ws::window_rect(container), ws::Rect::from_xywh(origin.x, origin.y, 300, 40));
    EXPECT_EQ(ws::children(container).size(), 1u);

    // Another page on top: the next layout (a scroll) hides the field.
    app_->lock_page_session()->page_stack.push_back("another");
    delegate.on_native_component_message(R"({"action":"page.scroll","x":0,"y":10})");
    EXPECT_TRUE(eventually([&] { return !ws::is_window_visible(container); }));
    app_->lock_page_session()->page_stack.pop_back();
    delegate.on_native_component_message(R"({"action":"page.scroll","x":0,"y":20})");
    EXPECT_TRUE(eventually([&] { return ws::is_window_visible(container); }));
    EXPECT_EQ(ws::window_rect(container).top, origin.y - 20);

    delegate.on_native_component_message(R"({"action":"component.unmount","id":"name"})");
    EXPECT_TRUE(eventually([&] { return !ws::is_window(container); }));
    destroy_host_window(*created);
    EXPECT_TRUE(eventually([&] { return !ws::is_window(window); }));
}

TEST_F(NativeComponentsHost, ServicesAnswerForPagesTheHostDoesNotKnow) {
    auto services = make_host_component_services();
    EXPECT_FALSE(services->page_geometry("app.components:nowhere#1"));
    EXPECT_TRUE(services->page_is_current(component_page()));

    // Not current: another instance on top, another app id, or no app running.
    auto other = component_page();
    other.instance_id += "x";
    EXPECT_FALSE(services->page_is_current(other));
    other = component_page();
    other.app_id = "app.elsewhere";
    EXPECT_FALSE(services->page_is_current(other));
    EXPECT_EQ(services->post_to_page(other, "{}"), nc::PostOutcome::PageGone);

    // The page without a web view, then with one the web-view host does not hold.
    EXPECT_EQ(services->post_to_page(component_page(), "{}"), nc::PostOutcome::PageGone);
    ovapp::page_bind_webview(*page_, std::make_shared<NoView>());
    EXPECT_EQ(services->post_to_page(component_page(), "{}"), nc::PostOutcome::PageGone);

    ovapp::publish_instance_map(nullptr);
    EXPECT_FALSE(services->page_is_current(component_page()));
}

TEST_F(NativeComponentsHost, MediaSourcesStayInsideTheAppsLocationsAndNetworkGrants) {
    auto services = make_host_component_services();
    // A path of the app is one of its bundle; so is an absolute one outside its locations.
    EXPECT_EQ(services->resolve_media_file("app.components", " img/photo.png"), app_->bundle_dir() / "img/photo.png");
    EXPECT_EQ(services->resolve_media_file("app.components", "/etc/hostname"), app_->bundle_dir() / "etc/hostname");
    // A file URL outside the app's locations, one that climbs, a path of an app that is not running.
    EXPECT_FALSE(services->resolve_media_file("app.components", "file:///etc/hostname"));
    EXPECT_FALSE(services->resolve_media_file("app.components", "file://img/../../etc/hostname"));
    EXPECT_FALSE(services->resolve_media_file("app.elsewhere", "photo.png"));
    // An app without network grants reaches no host.
    EXPECT_FALSE(services->media_url_allowed("app.components", "https://example.com/a.png"));
    EXPECT_FALSE(services->media_url_allowed("app.elsewhere", "https://example.com/a.png"));
}

// The page web-view hook over the running app's pages: a page of the app's
// current session, by its exact webtag, answered at once when its web view is
// ready, else once its readiness is published, or with nothing.
TEST_F(NativeComponentsHost, PageWebViewSourceAnswersFromThePagesReadiness) {
    // Pages of the running session; their webtags end in its number.
    const auto session_page = [&](std::string_view path) {
        auto page = ovapp::build_page(app_, path);
        app_->lock_page_session()->page_table[page->instance_id] = page;
        return page;
    };
    // Each call's answer as "ready", "error <text>" or "nothing", and whether it came at once.
    struct Answer {
        std::promise<std::string> promise;
        std::future<std::string> future = promise.get_future();
        nc::PageWebViewCallback callback() {
            return [this](std::optional<nc::PageWebViewReady> r) {
                promise.set_value(!r ? "nothing" : r->readiness.error ? "error " + *r->readiness.error : "ready");
            };
        }
        std::string wait() { return future.wait_for(ostrel::testing::kWaitLimit) == std::future_status::ready ? future.get() : "no answer"; }
        bool at_once() { return future.wait_for(0s) == std::future_status::ready; }
    };
    const auto source = make_page_webview_source();

    const auto ready = session_page("pages/ready");
    ovapp::page_bind_webview(*ready, std::make_shared<NoView>());
    ready->webview_ready.publish(ovapp::PageWebViewReadyChannel::State::Ready);
    Answer at_once;
    nc::when_page_webview_ready(source, ready->webtag, at_once.callback());
    EXPECT_TRUE(at_once.at_once());
    EXPECT_EQ(at_once.wait(), "ready");

    // Another session's instance number, and the page's webtag without one.
    Answer other_session, unnumbered;
    nc::when_page_webview_ready(source, ready->webtag + "1", other_session.callback());
    nc::when_page_webview_ready(source, ready->webtag.substr(0, ready->webtag.rfind('#')), unnumbered.callback());
    EXPECT_EQ(other_session.wait(), "nothing");
    EXPECT_EQ(unnumbered.wait(), "nothing");

    // Still being made: the failure is still an answer "ready", with its text.
    const auto failing = session_page("pages/failing");
    Answer failed;
    nc::when_page_webview_ready(source, failing->webtag, failed.callback());
    EXPECT_FALSE(failed.at_once());
    failing->webview_ready.publish(ovapp::PageWebViewReadyChannel::State::Failed, "renderer failed");
    EXPECT_EQ(failed.wait(), "error renderer failed");

    // Gone from its app before its web view was ready.
    const auto leaving = session_page("pages/leaving");
    Answer gone;
    nc::when_page_webview_ready(source, leaving->webtag, gone.callback());
    app_->lock_page_session()->page_table.erase(leaving->instance_id);
    leaving->webview_ready.publish(ovapp::PageWebViewReadyChannel::State::Ready);
    EXPECT_EQ(gone.wait(), "nothing");
}

// The host start fills the video bar's menus with the host's popup menu
// windows (raised above the bar) and the page web-view hook's source.
class NativeComponentsStart : public ws::testing::WinsysTest {};

TEST_F(NativeComponentsStart, FillsTheVideoMenuPickerAndThePageWebViewSource) {
    install_native_components();
    EXPECT_TRUE(nc::installed_page_webview_source());
    const ws::Hwnd owner = make_window({0, 0, 800, 600});
    std::optional<ws::Rect> shown;
    ws::post_thread_task(ws::current_thread_id(), [&] {
        const auto menu = shown_popup_menu();
        ASSERT_TRUE(menu);
        shown = ws::window_rect(*menu);
        for (int i = 0; i < 3; ++i) ws::send_message(*menu, ws::WM_KEYDOWN, ws::VK_DOWN, 0);
        ws::send_message(*menu, ws::WM_KEYDOWN, ws::VK_RETURN, 0);
    });
    EXPECT_EQ(nc::pick_from_menu(owner, {300, 500}, {"0.5x", "1x", "2x"}, 1), 2u);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->left, 300);
    EXPECT_EQ(shown->bottom, 496);  // 4 pixels above the bar's point
    EXPECT_FALSE(shown_popup_menu());
    nc::set_menu_picker(nullptr);
}

// A script's video context reaches the host's page videos through the
// platform's command path once the host started: a play of a video nobody
// shows is a no-op, a seek names the missing component, an unknown kind fails.
TEST_F(NativeComponentsStart, ScriptVideoCommandsReachTheHostsVideoComponents) {
    install_native_components();
    auto handle = platform::create_native_video_handle("v1");
    ASSERT_TRUE(handle) << handle.error().text;
    EXPECT_TRUE(platform::send_video_command(*handle, {0, 0, "app.some"}));
    auto seek = platform::send_video_command(*handle, {4, 2.5, "app.some"});
    ASSERT_FALSE(seek);
    EXPECT_EQ(seek.error().text, "no native video component 'v1'");
    auto unknown = platform::send_video_command(*handle, {99, 0, "app.some"});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().text, "unknown video command 99");
}

TEST(NativeComponentsFirstFrame, TheWindowHostsViewAndAFirstFrameWithoutAMainWindow) {
    const std::string key = "app.first:pages/index#1";
    auto created = create_host_window(key);
    ASSERT_TRUE(created) << created.error();
    const ws::Hwnd window = to_hwnd(*created);
    auto host = make_first_frame_window_host();
    EXPECT_EQ(host->owner_key(window), key);
    host->set_surface_visibility(key, true);
    EXPECT_EQ(surface_visibility_recorded(key), true);

    // A host window that never showed its web view is not the main window: the
    // first frame sets the flag and shows nothing.
    ASSERT_FALSE(main_window_handle());
    EXPECT_FALSE(host->usable_main_window());
    nc::on_first_frame(host);
    EXPECT_TRUE(nc::first_frame_started());
    std::this_thread::sleep_for(300ms);  // past the hook's own wait: nothing may show
    EXPECT_FALSE(ws::is_window_visible(window));
    destroy_host_window(*created);
    EXPECT_TRUE(eventually([&] { return !ws::is_window(window); }));
}

}  // namespace native_components_tests
}  // namespace orvane::windows
