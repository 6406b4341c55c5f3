// Pull-down refresh as the app start wires it: F5 / Ctrl+R in a page, the
// platform's start and stop, and the web-view menu's refresh item reach the
// refresh bar and the page's logic only for pages that enable it.
#include "chrome_ui/pull_refresh.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <ostrel/winsys/testing/winsys_fixture.h>
#include <ostrel/winsys/window_system.h>

#include <orvane/windows/contract_registries.h>

#include "host/host_window.h"
#include "orvane/ovapp/appservice/service_message.h"
#include "orvane/ovapp/appservice/worker_registry.h"
#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/page_instance.h"
#include "orvane/platform/pull_down_refresh.h"
#include "orvane/webview/context_menu.h"
#include "host/refresh_bar.h"
#include "host/shortcuts.h"
#include "own_window_host.h"

namespace orvane::windows {
namespace pull_refresh_tests {

namespace ws = ostrel::winsys;
constexpr std::uint32_t kF5 = ws::VK_F1 + 4;

class StillView final : public ovapp::PageWebView {
public:
    std::expected<void, ovapp::OvAppError> execute_script(std::string_view) override { return {}; }
    std::expected<void, ovapp::OvAppError> load_html(std::string_view) override { return {}; }
    void close(std::string_view) override {}
};

// A running app whose two pages (one enabling pull-down refresh) have web
// views in one host window, with the hooks the app start installs.
class PullRefreshTest : public ws::testing::WinsysTest {
protected:
    void SetUp() override {
        WinsysTest::SetUp();
        auto [sender, receiver] = ovapp::appservice::service_channel();
        receiver_.emplace(std::move(receiver));
        pool_ = std::make_shared<ovapp::WorkerPoolHandle>(
            ovapp::WorkerPoolHandle{std::move(sender), ovapp::appservice::WorkerRegistry::create()});
        app_ = ovapp::construct_ovapp("app.refresh", nullptr, pool_, false, ovapp::OvAppKind::Regular);
        app_->bind_self(app_);
        host_ = make_window(ws::Rect{0, 0, 400, 300}, ws::WS_POPUP | ws::WS_VISIBLE);
        refreshing_ = add_page("pages/index", true);
        plain_ = add_page("pages/plain", false);
        auto map = std::make_shared<ovapp::InstanceMap>();
        ovapp::insert_instance_if_absent(*map, app_->app_id(), app_);
        ovapp::publish_instance_map(map);

        install_pull_down_refresh_hooks();
        ShortcutActions actions;
        add_refresh_shortcuts(actions);
        install_shortcut_actions(std::move(actions));
    }
    void TearDown() override {
        install_shortcut_actions({});
        install_pull_down_refresh_action({});
        platform::install_pull_down_refresh_presenter({});
        webview::install_context_menu_hook({}, {});
        remove_refresh_bars(host_window_of(host_));
        for (const auto& page : {refreshing_, plain_}) remove_host_window_key(key_of(*page));
        ovapp::publish_instance_map(nullptr);
        app_->lock_page_session()->page_table.clear();
        WinsysTest::TearDown();
    }
    static std::string key_of(const ovapp::PageInstance& page) { return page.webtag; }
    std::shared_ptr<ovapp::PageInstance> add_page(std::string_view path, bool refresh) {
        auto page = ovapp::build_page(app_, path);
        EXPECT_TRUE(page);
        ovapp::page_bind_webview(*page, std::make_shared<StillView>());  // resets the document state
        {
            std::lock_guard lock(page->state_mutex);
            page->state.config.enable_pull_down_refresh = refresh;
            page->state.document_load_state = ovapp::DocumentLoadState::Started;
        }
        app_->lock_page_session()->page_table[page->instance_id] = page;
        register_window_for_key(key_of(*page), to_handle(host_));
        return page;
    }
    // The page events the app's logic received so far.
    std::vector<std::string> logic_events() {
        std::vector<std::string> kinds;
        while (auto message = receiver_->try_receive())
            if (auto* event = std::get_if<ovapp::appservice::PageEvent>(&message->body)) kinds.push_back(event->kind);
        return kinds;
    }
    bool key_in(const ovapp::PageInstance& page, std::uint32_t vk, bool ctrl = false) {
        if (ctrl) ws::inject_key({ws::VK_CONTROL, true});
        ws::pump_pending();
        const bool consumed = handle_webview_accelerator(key_of(page), vk);
        if (ctrl) ws::inject_key({ws::VK_CONTROL, false});
        ws::pump_pending();
        return consumed;
    }

    std::optional<ovapp::appservice::ServiceReceiver> receiver_;
    std::shared_ptr<ovapp::WorkerPoolHandle> pool_;
    std::shared_ptr<ovapp::OvApp> app_;
    std::shared_ptr<ovapp::PageInstance> refreshing_, plain_;
    ws::Hwnd host_{};
    OwnWindowHost own_windows_;
};

TEST_F(PullRefreshTest, F5InAPageThatEnablesItStartsTheBarAndDeliversTheEventOnce) {
    EXPECT_TRUE(key_in(*refreshing_, kF5));
    EXPECT_TRUE(refresh_bar_running(key_of(*refreshing_)));
    EXPECT_EQ(logic_events(), std::vector<std::string>{"onPullDownRefresh"});

    // Running already: Ctrl+R is consumed and nothing more happens.
    EXPECT_TRUE(key_in(*refreshing_, 'R', true));
    EXPECT_EQ(logic_events(), std::vector<std::string>{});

    // The page ends it through the platform's stop: the bar completes.
    EXPECT_FALSE(platform::stop_pull_down_refresh(key_of(*refreshing_)));
    EXPECT_FALSE(refresh_bar_running(key_of(*refreshing_)));
    EXPECT_TRUE(refresh_bar_window(key_of(*refreshing_))) << "completing before it goes";

    // Ctrl+R starts the next refresh.
    EXPECT_TRUE(key_in(*refreshing_, 'R', true));
    EXPECT_TRUE(refresh_bar_running(key_of(*refreshing_)));
    EXPECT_EQ(logic_events(), std::vector<std::string>{"onPullDownRefresh"});
}

TEST_F(PullRefreshTest, F5InAPageWithoutItIsNotConsumed) {
    EXPECT_FALSE(key_in(*plain_, kF5));
    EXPECT_FALSE(key_in(*plain_, 'R', true));
    EXPECT_FALSE(refresh_bar_window(key_of(*plain_)));
    EXPECT_EQ(logic_events(), std::vector<std::string>{});
}

TEST_F(PullRefreshTest, ThePlatformsStartReachesOnlyAPageThatEnablesIt) {
    // Not enabled: the bar starts, the action finds no page to refresh, the bar stops again.
    EXPECT_FALSE(platform::start_pull_down_refresh(key_of(*plain_)));
    EXPECT_TRUE(refresh_bar_window(key_of(*plain_)));
    EXPECT_FALSE(refresh_bar_running(key_of(*plain_)));
    EXPECT_EQ(logic_events(), std::vector<std::string>{});

    EXPECT_TRUE(platform::start_pull_down_refresh(key_of(*refreshing_)));
    EXPECT_TRUE(refresh_bar_running(key_of(*refreshing_)));
    EXPECT_EQ(logic_events(), std::vector<std::string>{"onPullDownRefresh"});

    // The action checks the app: a page of another app is no page to refresh.
    EXPECT_FALSE(run_page_pull_down_refresh("app.other", key_of(*refreshing_)));
    EXPECT_EQ(logic_events(), std::vector<std::string>{});
}

// A refresh goes out every time, unlike the visibility events that wait for
// the document; twice pulled is twice delivered.
TEST_F(PullRefreshTest, ARefreshIsDeliveredEvenBeforeTheDocumentStarted) {
    {
        std::lock_guard lock(refreshing_->state_mutex);
        refreshing_->state.document_load_state = ovapp::DocumentLoadState::NotStarted;
    }
    EXPECT_TRUE(run_page_pull_down_refresh(app_->app_id(), key_of(*refreshing_)));
    EXPECT_TRUE(run_page_pull_down_refresh(app_->app_id(), key_of(*refreshing_)));
    EXPECT_EQ(logic_events(), (std::vector<std::string>{"onPullDownRefresh", "onPullDownRefresh"}));
    std::lock_guard lock(refreshing_->state_mutex);
    EXPECT_TRUE(refreshing_->state.pending_events.empty());
}

TEST_F(PullRefreshTest, TheWebViewMenuOffersRefreshOnlyWhereThePageEnablesIt) {
    const auto with = webview::build_context_menu({}, key_of(*refreshing_));
    ASSERT_EQ(with.size(), 1u);
    EXPECT_TRUE(with.front().host_item);
    EXPECT_EQ(with.front().label, "Refresh");
    EXPECT_TRUE(webview::build_context_menu({}, key_of(*plain_)).empty());

    webview::context_menu_host_item_selected(key_of(*refreshing_));
    EXPECT_TRUE(refresh_bar_running(key_of(*refreshing_)));
    EXPECT_EQ(logic_events(), std::vector<std::string>{"onPullDownRefresh"});
}

}  // namespace pull_refresh_tests
}  // namespace orvane::windows
