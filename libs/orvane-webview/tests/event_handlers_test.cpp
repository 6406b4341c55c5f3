// New windows, downloads, accelerator keys and the context menu.
#include <orvane/webview/context_menu.h>
#include <orvane/webview/engine.h>
#include <orvane/webview/session.h>
#include <orvane/webview/url_callbacks.h>

#include <orvane/webview/testing/webview_fixture.h>

#include <gtest/gtest.h>

namespace orvane::webview {
namespace {

using testing::unique_webtag;

class EventHandlers : public testing::WebViewTest {};

TEST_F(EventHandlers, NewWindowsStayInTheHost) {
    const auto tag = unique_webtag();
    std::vector<std::string> offered;
    auto view = create_view(std::move(WebViewBuilder(tag).on_new_window([&](std::string_view url) {
        offered.emplace_back(url);
        return url.find("taken") != std::string_view::npos;
    })));
    ASSERT_TRUE(view);
    const auto request = [&](std::string url) {
        return RecordingEngine::inject_and_wait(tag, view->native_identity(), EngineNewWindowRequested{std::move(url)});
    };

    auto declined = request("https://declined.test/");
    EXPECT_TRUE(declined.handled);
    EXPECT_EQ(declined.navigate, "https://declined.test/");  // loaded in the same web view
    auto taken = request("https://taken.test/");
    EXPECT_TRUE(taken.handled);
    EXPECT_EQ(taken.navigate, std::nullopt);

    auto watch = register_url_callback("https://cb.test/done");
    ASSERT_TRUE(watch);
    auto intercepted = request("https://cb.test/done?code=1");
    EXPECT_TRUE(intercepted.handled);
    EXPECT_EQ(intercepted.navigate, std::nullopt);
    EXPECT_EQ(watch->urls.try_receive().value(), "https://cb.test/done?code=1");
    unregister_url_callback(watch->id);
    EXPECT_EQ(offered, (std::vector<std::string>{"https://declined.test/", "https://taken.test/"}));

    // No handler, or a web view that is no longer current: swallowed.
    const auto plain_tag = unique_webtag();
    auto plain = create_view(WebViewBuilder(plain_tag));
    ASSERT_TRUE(plain);
    EXPECT_EQ(RecordingEngine::inject_and_wait(plain_tag, plain->native_identity(), EngineNewWindowRequested{"https://x.test/"}),
              (EngineEventReply{false, true, std::nullopt, std::nullopt}));
    EXPECT_TRUE(RecordingEngine::inject_and_wait(tag, view->native_identity() + 1000, EngineNewWindowRequested{"https://x.test/"}).handled);
    destroy_webview(tag, view);
    destroy_webview(plain_tag, plain);
}

TEST_F(EventHandlers, DownloadsGoToTheHandlerWhenThereIsOne) {
    const auto tag = unique_webtag();
    std::vector<DownloadRequest> seen;
    auto view = create_view(std::move(WebViewBuilder::browser(tag).on_download([&](const DownloadRequest& r) { seen.push_back(r); })));
    ASSERT_TRUE(view);
    EngineDownloadStarting download{"https://files.test/a.zip", "attachment", "application/zip",
                                    "/home/u/Downloads/a (1).zip", 2048, std::nullopt};
    EXPECT_TRUE(RecordingEngine::inject_and_wait(tag, view->native_identity(), download).cancel);
    download.total_bytes = 0;
    download.result_file_path.reset();
    EXPECT_TRUE(RecordingEngine::inject_and_wait(tag, view->native_identity(), download).cancel);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].total_bytes, 2048u);
    EXPECT_EQ(seen[0].url, "https://files.test/a.zip");
    EXPECT_EQ(seen[0].content_disposition, "attachment");
    EXPECT_EQ(seen[0].mime_type, "application/zip");
    EXPECT_EQ(seen[0].suggested_file_name, "a (1).zip");
    EXPECT_EQ(seen[1].total_bytes, std::nullopt);
    EXPECT_EQ(seen[1].suggested_file_name, std::nullopt);

    const auto plain_tag = unique_webtag();
    auto plain = create_view(WebViewBuilder(plain_tag));
    ASSERT_TRUE(plain);
    EXPECT_FALSE(RecordingEngine::inject_and_wait(plain_tag, plain->native_identity(), download).cancel);
    destroy_webview(tag, view);
    destroy_webview(plain_tag, plain);
}

TEST_F(EventHandlers, AFileChooserGoesToTheHandlerOrIsCancelledAtOnce) {
    const auto tag = unique_webtag();
    std::vector<FileChooserRequest> seen;
    auto view = create_view(std::move(WebViewBuilder::browser(tag).on_file_chooser(
        [&](const FileChooserRequest& r, FileChooserAnswer answer) {
            seen.push_back(r);
            answer(FileChooserResult{FileChooserResult::Kind::Selected, {}, {{"/tmp/a", std::nullopt}}});
        })));
    ASSERT_TRUE(view);
    std::vector<FileChooserResult> answers;
    const EngineFileChooserOpened opened{{{".txt"}, "https://x.test/", true, false, false},
                                         [&](FileChooserResult r) { answers.push_back(std::move(r)); }};
    EXPECT_TRUE(RecordingEngine::inject_and_wait(tag, view->native_identity(), opened).handled);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].accept_types, std::vector<std::string>{".txt"});
    EXPECT_TRUE(seen[0].allow_multiple);

    const auto plain_tag = unique_webtag();
    auto plain = create_view(WebViewBuilder(plain_tag));
    ASSERT_TRUE(plain);
    EXPECT_FALSE(RecordingEngine::inject_and_wait(plain_tag, plain->native_identity(), opened).handled);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].kind, FileChooserResult::Kind::Selected);
    EXPECT_EQ(answers[1].kind, FileChooserResult::Kind::Cancelled) << "without a handler nobody chooses";
    destroy_webview(tag, view);
    destroy_webview(plain_tag, plain);
}

TEST_F(EventHandlers, KeysTheHostDoesNotTakeReachThePage) {
    // The headless host has no accelerators.
    const auto tag = unique_webtag();
    auto view = create_view(WebViewBuilder(tag));
    ASSERT_TRUE(view);
    EXPECT_FALSE(RecordingEngine::inject_and_wait(tag, view->native_identity(), EngineAcceleratorKey{true, 0x74}).handled);
    EXPECT_FALSE(RecordingEngine::inject_and_wait(tag, view->native_identity(), EngineAcceleratorKey{false, 0x74}).handled);
    destroy_webview(tag, view);
}

// ---------------------------------------------------------------- context menu

ContextMenuItem item(std::string name) { return {ContextMenuItem::Kind::Command, name, name, false}; }
ContextMenuItem separator() { return {ContextMenuItem::Kind::Separator, {}, {}, false}; }
ContextMenuItem host(std::string label) { return {ContextMenuItem::Kind::Command, {}, std::move(label), true}; }

TEST(ContextMenu, KeepsTheEditingCommandsAndTidiesSeparators) {
    install_context_menu_hook(nullptr, nullptr);
    struct Case {
        std::vector<ContextMenuItem> in, out;
    };
    const Case cases[] = {
        {{item("back"), separator(), item("copy"), separator(), separator(), item("selectAll"), separator()},
         {item("copy"), separator(), item("selectAll")}},
        {{separator(), item("reload"), item("inspectElement"), separator()}, {}},
        {{item("cut"), item("copy"), item("paste"), item("pasteAsPlainText"), item("selectAll"), item("undo"),
          item("redo"), item("Copy")},
         {item("cut"), item("copy"), item("paste"), item("pasteAsPlainText"), item("selectAll"), item("undo"),
          item("redo")}},
        {{{ContextMenuItem::Kind::Submenu, "copy", "Copy as", false}, separator(), item("undo")}, {item("undo")}},
    };
    for (const auto& c : cases) EXPECT_EQ(build_context_menu(c.in, "app:p#1"), c.out);
}

TEST(ContextMenu, HostItemLeadsWithASeparatorOnlyWhenOthersRemain) {
    std::vector<std::string> selected;
    install_context_menu_hook(
        [](std::string_view webtag) -> std::optional<std::string> {
            if (webtag == "app:plain#1") return std::nullopt;
            return "Pin page";
        },
        [&](std::string_view webtag) { selected.emplace_back(webtag); });
    EXPECT_EQ(build_context_menu({item("back")}, "app:p#1"), std::vector<ContextMenuItem>{host("Pin page")});
    EXPECT_EQ(build_context_menu({item("copy"), item("print")}, "app:p#1"),
              (std::vector<ContextMenuItem>{host("Pin page"), separator(), item("copy")}));
    EXPECT_EQ(build_context_menu({item("copy")}, "app:plain#1"), std::vector<ContextMenuItem>{item("copy")});

    // Through the engine seam, with the hook replaced after the menu was shown.
    auto reply = RecordingEngine::inject_and_wait("app:p#1", 0, EngineContextMenuRequested{{item("paste")}});
    EXPECT_EQ(reply.menu, (std::vector<ContextMenuItem>{host("Pin page"), separator(), item("paste")}));
    std::vector<std::string> replaced;
    install_context_menu_hook([](std::string_view) { return std::optional<std::string>("x"); },
                              [&](std::string_view webtag) { replaced.emplace_back(webtag); });
    RecordingEngine::inject_and_wait("app:p#1", 0, EngineContextMenuHostItemSelected{});
    EXPECT_TRUE(selected.empty());
    EXPECT_EQ(replaced, std::vector<std::string>{"app:p#1"});
    install_context_menu_hook(nullptr, nullptr);
}

}  // namespace
}  // namespace orvane::webview
