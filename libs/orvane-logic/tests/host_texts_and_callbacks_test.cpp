// The host's keyed texts, the script layer's once-set host callbacks and
// their owner.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include "media/video/stream.h"
#include "orvane/logic/host_text_catalogue.h"
#include "orvane/logic/script_api.h"
#include "orvane/logic/script_host_callbacks.h"

namespace orvane::logic {
namespace {

TEST(HostTextCatalogue, ChineseExactlyForTheZhPrimarySubtag) {
    const HostTextCatalogue catalogue;
    const std::pair<const char*, const char*> cases[] = {
        {"zh-CN", "取消"}, {"zh", "取消"}, {"ZH-hk", "取消"}, {"zh_TW", "取消"}, {"zh-Hans-CN", "取消"},
        {"en-US", "Cancel"}, {"fr-FR", "Cancel"}, {"", "Cancel"}, {"zho", "Cancel"}, {"z", "Cancel"},
    };
    for (const auto& [tag, text] : cases) EXPECT_EQ(catalogue.text("common.cancel", tag), text) << tag;
}

TEST(HostTextCatalogue, KeysMatchExactly) {
    const HostTextCatalogue catalogue;
    EXPECT_EQ(catalogue.text("common.exit", "en"), "Exit");
    EXPECT_EQ(catalogue.text("common.exit", "zh"), "退出");
    EXPECT_EQ(catalogue.text("file_chooser.select_folder", "en"), "Select folder");
    EXPECT_EQ(catalogue.text("file_chooser.select_folder", "zh"), "选择文件夹");
    EXPECT_EQ(catalogue.text("webview.load_error_title", "en"), "Couldn't load this page");
    for (const auto* key : {"Common.cancel", " common.cancel", "common.cancel.", "common", ""}) {
        EXPECT_EQ(catalogue.text(key, "en"), std::nullopt) << key;
    }
}

TEST(HostTextCatalogue, TheFirstInstalledCatalogueWins) {
    ScriptApi api;
    EXPECT_EQ(host_text_catalogue(), nullptr);
    EXPECT_FALSE(install_host_text_catalogue(nullptr));
    auto first = std::make_shared<const HostTextCatalogue>();
    auto second = std::make_shared<const HostTextCatalogue>();
    EXPECT_TRUE(install_host_text_catalogue(first));
    EXPECT_FALSE(install_host_text_catalogue(second));
    EXPECT_EQ(host_text_catalogue(), first);
    EXPECT_EQ(second.use_count(), 1) << "the refused catalogue is released";
}

TEST(ScriptHostCallbacks, EachSlotKeepsItsFirstFunction) {
    OnceSlot<int(int)> slot;
    EXPECT_EQ(slot.get(), nullptr);
    EXPECT_FALSE(slot.install(nullptr));
    EXPECT_EQ(slot.get(), nullptr);

    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> later_capture = held;
    EXPECT_TRUE(slot.install([](int x) { return x + 1; }));
    EXPECT_FALSE(slot.install([held = std::move(held)](int x) { return x + *held; }));
    EXPECT_TRUE(later_capture.expired()) << "the second function is released at once";
    ASSERT_NE(slot.get(), nullptr);
    EXPECT_EQ((*slot.get())(41), 42);
}

TEST(ScriptHostCallbacks, TheProcessSlotsAreFilledIndependently) {
    ScriptApi api;
    const auto callbacks = script_host_callbacks();
    EXPECT_EQ(&*callbacks, &*script_host_callbacks());
    auto published = std::make_shared<std::string>();
    EXPECT_TRUE(callbacks->surface_context_change.install([published](std::string_view id) { *published = id; }));
    EXPECT_TRUE(callbacks->pre_open.install([](std::string_view) {}));
    EXPECT_FALSE(callbacks->surface_context_change.install([](std::string_view) {}));

    (*callbacks->surface_context_change.get())("app.one");
    EXPECT_EQ(*published, "app.one");
    EXPECT_EQ(callbacks->surface_context_query.get(), nullptr);
    EXPECT_EQ(callbacks->page_lookup.get(), nullptr);
}

TEST(ScriptApiOwner, TheSlotsAndCatalogueGoWithTheirOwner) {
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> captured = held;
    {
        ScriptApi first;
        EXPECT_TRUE(script_host_callbacks()->pre_open.install([held = std::move(held)](std::string_view) {}));
        EXPECT_TRUE(install_host_text_catalogue(std::make_shared<const HostTextCatalogue>()));
        {
            ScriptApi inner;  // reached while it lives, empty
            EXPECT_EQ(script_host_callbacks()->pre_open.get(), nullptr);
        }
        EXPECT_NE(script_host_callbacks()->pre_open.get(), nullptr);
    }
    EXPECT_TRUE(captured.expired()) << "the installed function is freed with its owner";
    ScriptApi next;
    EXPECT_EQ(script_host_callbacks()->pre_open.get(), nullptr);
    EXPECT_EQ(host_text_catalogue(), nullptr);
}

// The stop thread runs the owner's jobs; an owner that went before it ended
// would leave it on freed state.
TEST(ScriptApiOwner, ItsEndWaitsForTheStreamStopsHandedOver) {
    auto api = std::make_unique<ScriptApi>();
    std::promise<void> started, release;
    std::atomic<bool> ran{false};
    ASSERT_TRUE(media::video::post_stream_work([&, go = release.get_future().share()] {
        started.set_value();
        go.wait();
        ran = true;
    }));
    started.get_future().wait();
    auto ending = std::async(std::launch::async, [&] { api.reset(); });
    EXPECT_EQ(ending.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    release.set_value();
    ending.get();
    EXPECT_TRUE(ran);
    // Later stops go to the library's own thread.
    EXPECT_TRUE(media::video::post_stream_work([] {}));
    media::video::drain_stream_stops();
}

}  // namespace
}  // namespace orvane::logic
