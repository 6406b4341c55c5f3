// A mini-app page in a real browser drives a text field through the host as
// the running program wires it: the page's web-view delegate, the page layer's
// native-component slot, the component host with the window host's services,
// and events posted back to the page's web view.
#include "pages/native_components.h"

#include <ostrel/winsys/testing/browser.h>
#include <ostrel/winsys/window_system.h>

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <string>

#include "../eventually.h"
#include "field_page.h"
#include "host/host_window.h"
#include "orvane/ovapp/bridge/endpoint.h"
#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/page_instance.h"
#include "pages/page_view_delegate.h"
#include "host/placement.h"

namespace {

namespace ws = ostrel::winsys;
using namespace std::chrono_literals;
using namespace orvane;

// The field's slot at (40, 100), 300 × 40.
const std::string kPageHtml = std::string(R"html(<!doctype html><html><body style="margin:0">
<div id="slot" style="position:absolute;left:40px;top:100px;width:300px;height:40px"></div>
<script>)html") + orvane::windows::components::testing::kFieldPageScript + "</script></body></html>";

// Answers any request with the same page, whatever the URL.
class PageFile final : public webview::CustomSchemeHandler {
public:
    std::optional<webview::SchemeResponse> handle(const webview::SchemeRequest&) override {
        webview::SchemeResponse r;
        r.headers = {{"Content-Type", "text/html; charset=utf-8"}};
        r.body = kPageHtml;
        return r;
    }
};

// Stands in as the page object's own view and accepts calls without acting on them. The real
// browser view is built separately, further down.
class NoView final : public ovapp::PageWebView {
public:
    std::expected<void, ovapp::OvAppError> execute_script(std::string_view) override { return {}; }
    std::expected<void, ovapp::OvAppError> load_html(std::string_view) override { return {}; }
    void close(std::string_view) override {}
};

// The page's bridge frames go nowhere: only its component messages matter here.
class NoPoster final : public ovapp::bridge::PagePoster {
public:
    // Reports success, so the sender sees a delivered frame although the message is dropped.
    std::expected<void, ovapp::OvAppError> post(const std::optional<ovapp::bridge::BridgeRoute>&, std::string) override {
        return {};
    }
};

using orvane::windows::testing::eventually;
constexpr std::chrono::milliseconds kPatience = 60s;

class NativeComponentsChromium : public ::testing::Test {
protected:
    // Runs once after the suite's last test, since the browser is shared by the suite and not
    // started per test.
    static void TearDownTestSuite() { ws::testing::stop_browser(); }
    void SetUp() override {
        if (!ws::testing::browser(800, 600)) GTEST_SKIP() << "Chromium is not installed";
    }
};

TEST_F(NativeComponentsChromium, APageMountsTypesIntoAndUnmountsATextFieldThroughTheInstalledHost) {
    // A running app whose current page is ours.
    auto app = ovapp::construct_ovapp("app.fields", nullptr, nullptr, false, ovapp::OvAppKind::Regular);
    auto page = ovapp::build_page(app, "pages/index");
    ASSERT_TRUE(page);
    {
        // The block ends the lock before the calls below use the app and page again. The page goes
        // into the table under its id and onto the end of the stack, which makes it the current
        // one.
        auto session = app->lock_page_session();
        session->page_table[page->instance_id] = page;
        session->page_stack.push_back(page->instance_id);
    }
    // The map is published for the whole process, so the end of the test withdraws it by
    // publishing null.
    auto instances = std::make_shared<ovapp::InstanceMap>();
    ovapp::insert_instance_if_absent(*instances, app->app_id(), app);
    ovapp::publish_instance_map(instances);
    ovapp::page_bind_webview(*page, std::make_shared<NoView>());
    // The page's web messages (components among them) need its bridge endpoint.
    asio::io_context io;
    // The endpoint gets the page's identity, the app, a poster that drops frames and a logic
    // handler that accepts every message. The test never runs io, which is there to supply an
    // executor.
    ovapp::page_set_bridge_endpoint(
        *page, ovapp::bridge::PageBridgeEndpoint::create(
                   {{page->instance_id, page->app_id, page->path}, app, std::make_shared<NoPoster>(),
                    [](ovapp::bridge::LogicBridgeMessage) -> std::expected<void, ovapp::OvAppError> { return {}; },
                    io.get_executor()}));

    // The page's webtag ties things together: the host window, the web view built below and the
    // lookup of the view's rectangle all use it.
    auto created_window = windows::create_host_window(page->webtag);
    ASSERT_TRUE(created_window) << created_window.error();
    const ws::Hwnd window = windows::to_hwnd(*created_window);
    // The window belongs to another thread, so showing it is posted there as a task.
    ASSERT_TRUE(windows::post_window_task(*created_window, [window] { ws::show_window(window, ws::SW_SHOW); }));
    {
        // One forwarding object goes to both places, so a page's component messages and the
        // release of its components reach the same host. It is installed before the page loads,
        // ahead of the first mount.
        auto forwarding = windows::install_native_components();
        ovapp::install_page_component_release(forwarding);
        ovapp::bridge::install_native_component_host(forwarding);
    }

    auto delegate = std::make_shared<windows::PageViewDelegate>(page);
    webview::WebViewBuilder builder(page->webtag);
    builder.register_scheme("ov", std::make_shared<PageFile>());
    builder.set_delegate(delegate);
    auto pending = builder.create();
    auto created = webview::wait_webview_ready(pending);
    ASSERT_TRUE(created) << to_string(created.error());
    auto view = *created;
    ASSERT_TRUE(view->load_url("ov://ovapp/app.fields/pages/index.html"));
    // A complete document alone is not enough: the page's script must also have defined mountField
    // before the test calls it.
    ASSERT_TRUE(ws::testing::wait_for_script(view, "document.readyState === 'complete' && typeof mountField", "function"));

    // Mount: the field's container lands in the page's host window over the web view's rectangle.
    ASSERT_TRUE(webview::evaluate_script_blocking(view->address(), "mountField()"));
    ws::Hwnd container = ws::Hwnd::Null;
    // The script call can return before the native windows exist, so the test polls until the host
    // window has exactly one child, visible, with one child of its own. The last poll leaves the
    // handle in container for the checks below.
    ASSERT_TRUE(eventually([&] {
        const auto kids = ws::children(window);
        container = kids.size() == 1 ? kids[0] : ws::Hwnd::Null;
        return container != ws::Hwnd::Null && ws::is_window_visible(container) && ws::children(container).size() == 1;
    }, kPatience)) << [&] {
        // Built only if the wait fails, to show which child windows were there instead.
        std::string kids;
        for (auto kid : ws::children(window))
            kids += ws::class_name(kid) + (ws::is_window_visible(kid) ? " shown; " : " hidden; ");
        return kids;
    }();
    const ws::Rect rect = windows::surface_rect_in_window(*created_window, page->webtag);
    // The slot's place in the page is added to the web view's place in the window, then turned
    // into screen coordinates, which is what window_rect reports.
    const ws::Point origin = ws::client_to_screen(window, {rect.left + 40, rect.top + 100});
    EXPECT_EQ(ws::window_rect(container), ws::Rect::from_xywh(origin.x, origin.y, 300, 40));
    const ws::Hwnd edit = ws::children(container).at(0);
    EXPECT_EQ(ws::class_name(edit), "EDIT");

    // Focus and keys on the window's thread: the page gets focus, input and confirm, in order.
    ASSERT_TRUE(windows::post_window_task(*created_window, [edit] { ws::set_focus(edit); }));
    // Injected keys go to the focused window, so typing must wait until the posted focus change
    // has taken effect.
    ASSERT_TRUE(eventually([&] { return ws::focus() == edit; }, kPatience));
    for (std::uint32_t vk : {std::uint32_t('H'), std::uint32_t('I'), ws::VK_RETURN}) {
        ws::inject_key({vk, true, 0});
        ws::inject_key({vk, false, 0});
    }
    EXPECT_TRUE(ws::testing::wait_for_script(view, "seen()", "name focus |name input h|name input hi|name confirm hi"))
        << webview::evaluate_script_blocking(view->address(), "seen()").value_or("?").dump();

    // 10,000 rapid edits through the installed host (1,000 under the thread
    // sanitizer, which slows each past the wait): every "input" reaches the
    // page, in order, and no thread is started per event.
#if defined(__SANITIZE_THREAD__)
    constexpr int kEdits = 1'000;
#else
    constexpr int kEdits = 10'000;
#endif
    // Emptying the list makes event i belong to edit i in the order check below. The comma
    // expression returns true rather than the array.
    ASSERT_TRUE(webview::evaluate_script_blocking(view->address(), "(window.events = [], true)"));
    // Counted with the field already mounted and in use, so threads started for that are part of
    // the baseline.
    const auto before = orvane::windows::components::testing::thread_count();
    std::size_t most = before;
    for (int i = 0; i < kEdits; ++i) {
        // Even steps type x and odd steps delete it, so the value alternates between "hix" and
        // "hi" and never grows.
        const std::uint32_t vk = i % 2 == 0 ? std::uint32_t('X') : ws::VK_BACK;
        ws::inject_key({vk, true, 0});
        ws::inject_key({vk, false, 0});
        // Sampled once per 250 edits, 40 times for 10,000 edits, and once more after all events
        // have arrived.
        if (i % 250 == 0) most = std::max(most, orvane::windows::components::testing::thread_count());
    }
    EXPECT_TRUE(ws::testing::wait_for_script(view, "window.events.length", kEdits, 240s));
    most = std::max(most, orvane::windows::components::testing::thread_count());
    std::cout << "threads before the edits: " << before << ", at most during them: " << most << "\n";
    // The limit is a fixed number of workers above the baseline and does not grow with the number
    // of edits.
    EXPECT_LE(most, before + orvane::windows::components::testing::kEventWorkersAtOnce);
    // Finds the first event of the wrong kind or value: even indexes must hold "hix", odd ones
    // "hi". -1 means all were right; any other number tells where the order broke, and a failed
    // call gives text that cannot equal -1.
    EXPECT_EQ(webview::evaluate_script_blocking(view->address(),
                                                "window.events.findIndex(function (e, i) {"
                                                "  return e.event !== 'input' || e.detail.value !== (i % 2 ? 'hi' : 'hix'); })")
                  .value_or("no answer"),
              -1);

    // Unmount removes the field.
    ASSERT_TRUE(webview::evaluate_script_blocking(view->address(), "unmountField()"));
    // Removal is also polled for, and both the container and the edit inside it must be gone.
    EXPECT_TRUE(eventually([&] { return !ws::is_window(container) && !ws::is_window(edit); }, kPatience));

    // The web view goes before the host window that holds it. Clearing the page table last drops
    // the app's reference to the page, whose endpoint was in turn given the app.
    webview::destroy_webview(page->webtag, view);
    windows::destroy_host_window(*created_window);
    ovapp::publish_instance_map(nullptr);
    app->lock_page_session()->page_table.clear();
}

}  // namespace
