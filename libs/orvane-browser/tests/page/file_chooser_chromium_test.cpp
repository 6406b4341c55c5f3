// The file chooser on a real headless browser: a trusted click on a tab's file
// input reaches the scripted dialog with the input's accept value and mode,
// and the chosen file lands in the input; a dismissed dialog leaves it empty.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "browser_tab_fixture.h"
#include "orvane/browser/browser_app.h"
#include "orvane/browser/control_authority.h"
#include "orvane/browser/file_chooser.h"
#include "orvane/browser/tab_webview.h"
#include "orvane/browser/tabs.h"
#include "orvane/ovapp/testing/running_app_fixture.h"
#include "orvane/webview/input.h"
#include "ostrel/testing/eventually.h"
#include "ostrel/testing/loopback_http_server.h"

namespace orvane::browser {
namespace {

namespace fs = std::filesystem;
using namespace orvane::webview::testing;

// Replaces the platform's file dialog with a scripted one and checks both directions: what the
// page's inputs ask for and what they receive. A native click on an input reaches the hook that
// SetUp installs; the hook records the request, copies next_answer and passes it to the done
// callback, and the test then reads the input through script. A test therefore sets next_answer
// before it clicks.
constexpr std::string_view kUploadPage = R"(<!doctype html><title>upload</title>
<input id="one" type="file" accept=".TXT, image/*" style="width:200px;height:40px">
<input id="many" type="file" multiple style="width:200px;height:40px">)";

std::string serve_upload_page(const std::string&) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(kUploadPage.size()) +
           "\r\nConnection: close\r\n\r\n" + std::string(kUploadPage);
}

class FileChooserChromium : public testing::BrowserTabChromium {
protected:
    void SetUp() override {
        BrowserTabChromium::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // The lock ends before done runs, so a callback that comes back to the fixture can't
        // deadlock on this non-recursive mutex. The answer is copied, so next_answer stays in
        // force for later dialogs until a test changes it.
        set_file_dialog_hook([this](platform::FileDialogRequest request, FileDialogDone done) {
            FileDialogOutcome answer;
            {
                std::lock_guard lock(mutex);
                asked.push_back(std::move(request));
                answer = next_answer;
            }
            done(std::move(answer));
        });
    }
    void TearDown() override {
        // The hook captures this fixture, so it is removed before the base class closes the tabs
        // and the object goes away.
        set_file_dialog_hook(nullptr);
        BrowserTabChromium::TearDown();
    }
    std::size_t asked_count() {
        std::lock_guard lock(mutex);
        return asked.size();
    }
    // A failed evaluation becomes a null JSON value, which equals none of the expected results, so
    // polling simply goes on.
    nlohmann::json eval(std::string_view script) {
        auto value = evaluate_script_blocking(view->address(), std::string(script));
        return value ? *value : nlohmann::json();
    }
    void click(std::string_view selector) {
        // Native input is needed here: a file input opens its chooser under user activation, which
        // a click() from page script doesn't supply by itself.
        auto clicked = run_awaitable(webview::click(view->address(), std::string(selector), std::nullopt, false));
        ASSERT_TRUE(clicked) << webview::to_string(clicked.error());
    }

    std::shared_ptr<webview::WebViewSession> view;
    std::mutex mutex;
    std::vector<platform::FileDialogRequest> asked;
    FileDialogOutcome next_answer;
};

TEST_F(FileChooserChromium, AClickedFileInputIsAnsweredThroughTheDialog) {
    const auto file = dir_.path() / "notes.txt";
    std::ofstream(file) << "some notes";

    ostrel::testing::LoopbackHttpServer server(serve_upload_page);
    auto tab = open_tab(server.origin() + "/");
    ASSERT_TRUE(tab) << tab.error().to_string();
    ASSERT_TRUE(ostrel::testing::eventually(
        [&] {
            // The view is looked up until it exists; eval dereferences it, so the null test comes
            // first. The many input is the page's last element, so finding it means both are
            // there.
            if (auto found = find_tab_webview(*tab)) view = *found;
            return view && eval("document.readyState === 'complete' && !!document.getElementById('many')") == true;
        },
        kPatience));

    // The portal answers with a file:// URI; the input gets the file.
    next_answer = std::optional(std::vector<std::string>{"file://" + file.string()});
    click("#one");
    ASSERT_TRUE(ostrel::testing::eventually([&] { return eval("document.getElementById('one').files.length") == 1; },
                                            kPatience));
    EXPECT_EQ(eval("document.getElementById('one').files[0].name"), "notes.txt");
    EXPECT_EQ(eval("document.getElementById('one').files[0].size"), 10);
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].mode, platform::FileDialogMode::Single);
        EXPECT_EQ(asked[0].title, "Choose file");
        ASSERT_EQ(asked[0].filters.size(), 1u);
        EXPECT_EQ(asked[0].filters[0].extensions,
                  (std::vector<std::string>{"bmp", "gif", "heic", "heif", "jpeg", "jpg", "png", "svg", "txt", "webp"}));
    }

    // A dismissed dialog of a multiple input sets nothing.
    next_answer = std::optional<std::vector<std::string>>();
    click("#many");
    // A dismissed dialog changes nothing in the page, so the second recorded request is what to
    // wait for.
    ASSERT_TRUE(ostrel::testing::eventually([&] { return asked_count() == 2; }, kPatience));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(asked[1].mode, platform::FileDialogMode::Multiple);
        EXPECT_TRUE(asked[1].filters.empty());
    }
    EXPECT_EQ(eval("document.getElementById('many').files.length"), 0);
}

}  // namespace
}  // namespace orvane::browser
