// A page in headless Chromium mounts a text input through the native-component
// bridge: the field is placed over the page's web view, clicks and keys on it
// reach the page as "focus", "input" and "confirm" events in order, a flood of
// typing starts no thread per event, and unmounting removes the field.
#include <ostrel/winsys/testing/browser.h>
#include <ostrel/winsys/testing/winsys_fixture.h>

#include <orvane/windows/components/host.h>

#include <ostrel/winsys/compositor.h>
#include <ostrel/winsys/edit.h>
#include <ostrel/winsys/webview_content.h>

#include "field_page.h"
#include "host_state.h"

#include <filesystem>
#include <iostream>

namespace orvane::windows::components {
namespace bridge_tests {

namespace ws = ostrel::winsys;
namespace wv = orvane::webview;
using namespace std::chrono_literals;

constexpr std::int32_t kViewWidth = 640;
constexpr std::int32_t kViewHeight = 400;
const ws::Rect kViewRect = ws::Rect::from_xywh(50, 60, kViewWidth, kViewHeight);

// The page: a slot for the field on a blue background.
const std::string kPageHtml = std::string(R"html(<!doctype html><html><body style="margin:0;background:#2f6fd0">
<div id="slot" style="position:absolute;left:40px;top:100px;width:300px;height:40px;background:#2f6fd0"></div>
<script>)html") + testing::kFieldPageScript + "</script></body></html>";

const NativeComponentPage kPage{"app:index#1", "app", "index", "1"};

// The window host's part: where the page's web view sits, and posting to it.
class PageServices final : public ComponentServices {
public:
    PageServices(ws::Hwnd window, std::shared_ptr<wv::WebViewSession> view) : window_(window), view_(std::move(view)) {}
    std::optional<PageGeometry> page_geometry(std::string_view) override { return PageGeometry{window_, 1.0, kViewRect}; }
    bool page_is_current(const NativeComponentPage&) override { return true; }
    std::expected<PostOutcome, ComponentError> post_to_page(const NativeComponentPage&, std::string message) override {
        auto posted = wv::webview_post_message(view_->address(), std::move(message));
        if (!posted) return std::unexpected(ComponentError{ComponentError::Kind::PostFailed, to_string(posted.error())});
        return PostOutcome::Posted;
    }

private:
    ws::Hwnd window_;
    std::shared_ptr<wv::WebViewSession> view_;
};

// The page's delegate: native-component messages go to the host.
class BridgeDelegate final : public wv::PageWebViewDelegate {
public:
    void on_web_message(const wv::WebMessage& message) override {
        if (auto payload = native_component_payload(message.message)) on_native_component_message(*payload);
    }
    void on_native_component_message(std::string_view payload) override {
        if (auto h = std::atomic_load(&host)) h->handle_component_message(kPage, payload);
    }
    std::shared_ptr<NativeComponentHost> host;
};

class TextFieldBridgeTest : public ws::testing::WinsysTest {
protected:
    static void TearDownTestSuite() { ws::testing::stop_browser(); }
};

TEST_F(TextFieldBridgeTest, APageMountsTypesIntoAndUnmountsATextInput) {
    if (!ws::testing::browser(kViewWidth, kViewHeight)) GTEST_SKIP() << "Chromium is not installed";
    auto delegate = std::make_shared<BridgeDelegate>();
    wv::WebViewBuilder builder(kPage.webtag);
    builder.register_scheme("ov", std::make_shared<ws::testing::FixedPage>(kPageHtml));
    builder.set_delegate(delegate);
    auto pending = builder.create();
    auto created = wv::wait_webview_ready(pending);
    ASSERT_TRUE(created) << to_string(created.error());
    auto view = *created;
    ASSERT_TRUE(view->load_url("ov://page/index.html"));
    ASSERT_TRUE(ws::testing::wait_for_script(view, "document.readyState === 'complete' && typeof mountField", "function"));

    const ws::Hwnd window = make_window(ws::Rect::from_xywh(0, 0, 760, 520));
    auto host = make_native_component_host(std::make_shared<PageServices>(window, view));
    std::atomic_store(&delegate->host, host);
    auto state = host_state_of(*host);
    const std::string key = component_key(kPage.webtag, "name");
    auto field = [&] {
        std::lock_guard lock(state->components.mutex);
        auto it = state->components.value.find(key);
        return it == state->components.value.end() ? NativeComponent{} : it->second;
    };

    // Mount: the field lands over the page's slot, offset by where the web view sits.
    ASSERT_TRUE(wv::evaluate_script_blocking(view->address(), "mountField()"));
    ASSERT_TRUE(ws::pump_until([&] { return field().ready && ws::is_window_visible(field().container); }, 60s));
    const auto c = field();
    EXPECT_EQ(ws::window_rect(c.container), ws::Rect::from_xywh(50 + 40, 60 + 100, 300, 40));
    EXPECT_EQ(ws::class_name(c.inner), "EDIT");

    // The composed window shows the field's white box over the blue page.
    auto content = std::make_shared<ws::WebViewContent>(view->address(), window);
    ASSERT_TRUE(content->refresh());
    ASSERT_TRUE(ws::set_content_layer(window, 1, ws::ContentLayer{kViewRect, {}, true, content}));
    ws::pump_pending();
    auto frame = ws::compose_window(window);
    ASSERT_TRUE(frame);
    const auto inside = frame->at(90 + 290, 160 + 3), beside = frame->at(90 + 310, 160 + 20);
    EXPECT_EQ(ws::pixel_r(inside), 255);
    EXPECT_EQ(ws::pixel_b(inside), 255);
    EXPECT_EQ(ws::pixel_r(beside), 0x2f);
    EXPECT_EQ(ws::pixel_b(beside), 0xd0);

    // A click focuses the field; typed keys and Enter come back to the page in order.
    const ws::Point at = ws::client_to_screen(c.inner, {20, 10});
    ws::inject_pointer({ws::PointerInput::Kind::Down, ws::PointerButton::Left, at});
    ws::inject_pointer({ws::PointerInput::Kind::Up, ws::PointerButton::Left, at});
    ws::pump_pending();
    EXPECT_EQ(ws::focus(), c.inner);
    for (std::uint32_t vk : {std::uint32_t('H'), std::uint32_t('I'), ws::VK_RETURN}) {
        ws::inject_key({vk, true, 0});
        ws::inject_key({vk, false, 0});
        ws::pump_pending();
    }
    EXPECT_TRUE(ws::testing::wait_for_script(view, "seen()", "name focus |name input h|name input hi|name confirm hi"))
        << wv::evaluate_script_blocking(view->address(), "seen()").value_or("?").dump();

    // 10,000 rapid edits: every one reaches the page, in order, and no thread is started per event.
    ASSERT_TRUE(wv::evaluate_script_blocking(view->address(), "(window.events = [], true)"));
    const auto before = testing::thread_count();
    std::size_t most = before;
    for (int i = 0; i < 10'000; ++i) {
        const std::uint32_t vk = i % 2 == 0 ? std::uint32_t('X') : ws::VK_BACK;
        ws::inject_key({vk, true, 0});
        ws::inject_key({vk, false, 0});
        ws::pump_pending();
        if (i % 250 == 0) most = std::max(most, testing::thread_count());
    }
    EXPECT_TRUE(ws::testing::wait_for_script(view, "window.events.length", 10'000, 240s));
    most = std::max(most, testing::thread_count());
    std::cout << "threads before the edits: " << before << ", at most during them: " << most << "\n";
    EXPECT_LE(most, before + testing::kEventWorkersAtOnce);
    // The first event out of order, if any.
    EXPECT_EQ(wv::evaluate_script_blocking(view->address(),
                                           "window.events.findIndex(function (e, i) {"
                                           "  return e.event !== 'input' || e.detail.value !== (i % 2 ? 'hi' : 'hix'); })")
                  .value_or("no answer"),
              -1);

    // Unmount removes the field.
    ASSERT_TRUE(wv::evaluate_script_blocking(view->address(), "unmountField()"));
    ASSERT_TRUE(ws::pump_until([&] { return !ws::is_window(c.container); }, 60s));
    EXPECT_FALSE(ws::is_window(c.inner));
    EXPECT_EQ(ws::children(window).size(), 0u);

    std::atomic_store(&delegate->host, std::shared_ptr<NativeComponentHost>{});
    ws::remove_content_layer(window, 1);
    content.reset();
    wv::destroy_webview(kPage.webtag, view);
}

}  // namespace bridge_tests
}  // namespace orvane::windows::components
