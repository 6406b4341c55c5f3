// The file dialog's parent on a real X server (our own Xvfb): the program's
// window as the presenter shows it is the window the portal is told about.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "orvane/platform/testing/fake_file_portal.h"
#include "orvane/platform/file_dialog.h"
#include "ostrel/testing/eventually.h"
#include "presented_display.h"

namespace orvane::platform {
namespace {

namespace ws = ostrel::winsys;

class FileDialogX11 : public testing::PresentedDisplayTest {
protected:
    // The portal's parent for one dialog of a page that no shown surface holds.
    std::string parent_told() {
        testing::FakePortal portal(1, {});
        if (!portal.ready()) return "no portal";
        std::promise<PickOutcome> delivered;
        auto outcome = delivered.get_future();
        pick_paths(prepare_file_dialog({{}, std::nullopt, std::nullopt, "app:pages/none", FileDialogMode::Single}),
                   [&delivered](PickOutcome answer) { delivered.set_value(std::move(answer)); });
        const auto answer = outcome.get();
        if (!answer) return "error " + answer.error().text;
        return portal.parent();
    }
};

TEST_F(FileDialogX11, TheLargestShownWindowOfTheProgramIsTheParent) {
    EXPECT_EQ(parent_told(), "") << "no window yet";
    make_window({0, 0, 300, 200});
    const ws::Hwnd large = make_window({100, 50, 1100, 750});
    std::uint32_t x = 0;
    ASSERT_TRUE(ostrel::testing::eventually([&] {
        presenter->flush();
        x = presenter->x_window(large);
        return x != 0;
    }, std::chrono::seconds(60)));
    EXPECT_EQ(ws::x11::presented_x_window(large), x);
    EXPECT_EQ(parent_told(), fmt::format("x11:{:x}", x));
    presenter.reset();
    EXPECT_EQ(ws::x11::presented_x_window(large), 0u) << "no presenter runs";
}

}  // namespace
}  // namespace orvane::platform
