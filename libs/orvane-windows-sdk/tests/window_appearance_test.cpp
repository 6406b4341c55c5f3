// The appearance-change hook as the host installs it: a preference change
// turns the chrome dark or light, tells every live web view its colour scheme,
// makes later web views start with it and restyles the host windows' frames.
#include "orvane/shell/runtime/testing/not_there_services.h"
#include "chrome_ui/window_appearance.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include <ostrel/winsys/window_system.h>

#include "eventually.h"
#include "host_shell_services.h"
#include "host_webview_fixture.h"
#include "host/host_window.h"
#include "orvane/ovapp/common/platform_handle.h"
#include "orvane/ovapp/session/host_appearance.h"
#include "orvane/ovapp/mini_apps.h"
#include "orvane/webview/app_color_schemes.h"
#include "orvane/windows/chrome/theme.h"
#include "ostrel/testing/temp_dir.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;
using testing::eventually;

struct SchemesSent {
    std::mutex mutex;
    std::vector<std::uint8_t> schemes;
};

class WindowAppearance : public HostWebViewTest {
protected:
    void SetUp() override {
        HostWebViewTest::SetUp();
        engine->clear();
        engine->set_responder(webview::WebViewCommandKind::SetColorScheme, [sent = sent_](webview::WebViewCommand& c) {
            auto& command = std::get<webview::command::SetColorScheme>(c);
            {
                std::lock_guard lock(sent->mutex);
                sent->schemes.push_back(command.scheme);
            }
            command.reply.send(webview::UnitResult{});
        });
        // A light desktop, whatever the machine's portal says.
        chrome::install_theme_reader([] { return chrome::ThemeInputs{}; });
        (void)chrome::refresh_chrome_theme();
        auto platform = std::make_shared<ovapp::PlatformHandle>();
        platform->data_dir = state_.path();
        ovapp::install_platform_handle(platform);
        ASSERT_TRUE(install_as_shell_services(std::make_shared<HostShellServices>()));
        install_appearance_change_hook();
    }
    void TearDown() override {
        ovapp::install_appearance_hook(nullptr);
        shell::runtime::testing::install_not_there_shell_services();
        chrome::install_theme_reader(nullptr);
        webview::record_applied_host_appearance(webview::HostAppearance::NotApplied);
        HostWebViewTest::TearDown();
    }

    std::vector<std::uint8_t> schemes_sent() {
        std::lock_guard lock(sent_->mutex);
        return sent_->schemes;
    }
    static bool frame_dark(WindowHandle window) {
        const auto frame = ws::window_frame(to_hwnd(window));
        return frame && frame->dark;
    }

    std::shared_ptr<SchemesSent> sent_ = std::make_shared<SchemesSent>();
    ostrel::testing::TempDir state_;
    // The test's own: the platform handle and the appearance go with it.
    ovapp::MiniApps mini_apps_;
};

TEST_F(WindowAppearance, APreferenceChangeRestylesTheChromeTheWebViewsAndTheWindows) {
    const auto view = open("app.look:pages/index#1");
    ASSERT_TRUE(view);
    const auto window = view->host_window();
    // Shown as a presentation would (only the first web view's window shows by itself).
    ASSERT_TRUE(post_window_task(window, [h = to_hwnd(window)] { ws::show_window(h, ws::SW_SHOW); }));
    ASSERT_TRUE(eventually([&] { return ws::is_window_visible(to_hwnd(window)); }));
    const auto light = chrome::chrome_palette();
    ASSERT_FALSE(chrome::chrome_is_dark());

    struct Step {
        std::uint8_t preference;
        bool dark;
        webview::HostAppearance for_new_views;
    };
    for (const auto& step : {Step{2, true, webview::HostAppearance::Dark}, Step{1, false, webview::HostAppearance::Light},
                             Step{0, false, webview::HostAppearance::System}}) {
        SCOPED_TRACE(int(step.preference));
        const auto sent_before = schemes_sent().size();
        auto changed = ovapp::set_host_appearance(step.preference);
        ASSERT_TRUE(changed) << ovapp::to_string(changed.error());
        // The change reaches the shell from the preference host's thread: wait for its last step.
        ASSERT_TRUE(eventually([&] { return schemes_sent().size() > sent_before; })) << "the live web view is told";
        EXPECT_TRUE(eventually([&] { return webview::applied_host_appearance() == step.for_new_views; }))
            << "web views made from now on";
        EXPECT_EQ(chrome::chrome_is_dark(), step.dark);
        EXPECT_EQ(chrome::chrome_palette() != light, step.dark) << "the chrome paints with the dark palette";
        EXPECT_EQ(schemes_sent().back(), step.preference);
        EXPECT_TRUE(eventually([&] { return frame_dark(window) == step.dark; })) << "the host window's frame";
    }
}

}  // namespace
}  // namespace orvane::windows
