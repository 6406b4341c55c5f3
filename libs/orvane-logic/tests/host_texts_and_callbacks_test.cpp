// The host's keyed texts and their owner.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include "media/video/stream.h"
#include "orvane/logic/host_text_catalogue.h"
#include "orvane/logic/script_api.h"

namespace orvane::logic {
namespace {

// Covers the host's built-in texts and the lifetime of the slot they are installed in. A text is
// looked up by exact key and language tag, without shared state. Installing a catalogue puts it in
// the slot of the living ScriptApi; a nested owner hides the outer one's slot until it ends. The
// end of an owner also waits for the stream work handed to it.
TEST(HostTextCatalogue, ChineseExactlyForTheZhPrimarySubtag) {
    const HostTextCatalogue catalogue;
    const std::pair<const char*, const char*> cases[] = {
        {"zh-CN", "取消"}, {"zh", "取消"}, {"ZH-hk", "取消"}, {"zh_TW", "取消"}, {"zh-Hans-CN", "取消"},
        {"en-US", "Cancel"}, {"fr-FR", "Cancel"}, {"", "Cancel"}, {"zho", "Cancel"}, {"z", "Cancel"},
    };
    // The first subtag is compared whole and without regard to case, with '-' or '_' after it.
    // "zho" and "z" are therefore not "zh" and get English, as does an empty tag.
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
        // A miss gives nullopt, not the key or a default text, so the caller can tell.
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
    // One reference means that just the local variable is left.
    EXPECT_EQ(second.use_count(), 1) << "the refused catalogue is released";
}

TEST(ScriptApiOwner, TheCatalogueGoesWithItsOwner) {
    auto catalogue = std::make_shared<const HostTextCatalogue>();
    // Watches the catalogue without keeping it alive; the shared pointer is moved into the install
    // call below.
    std::weak_ptr<const HostTextCatalogue> installed = catalogue;
    {
        ScriptApi first;
        EXPECT_TRUE(install_host_text_catalogue(std::move(catalogue)));
        {
            ScriptApi inner;  // reached while it lives, empty
            EXPECT_EQ(host_text_catalogue(), nullptr);
        }
        // The end of `inner` uncovers the outer owner's slot with its catalogue intact.
        EXPECT_NE(host_text_catalogue(), nullptr);
    }
    EXPECT_TRUE(installed.expired()) << "the catalogue is freed with its owner";
    ScriptApi next;
    EXPECT_EQ(host_text_catalogue(), nullptr);
}

// The stop thread runs the owner's jobs; an owner that went before it ended
// would leave it on freed state.
TEST(ScriptApiOwner, ItsEndWaitsForTheStreamStopsHandedOver) {
    auto api = std::make_unique<ScriptApi>();
    std::promise<void> started, release;
    std::atomic<bool> ran{false};
    // The job holds the stop thread until `release` is set. A shared future is captured because,
    // unlike a plain one, it can be copied along with the job.
    ASSERT_TRUE(media::video::post_stream_work([&, go = release.get_future().share()] {
        started.set_value();
        go.wait();
        ran = true;
    }));
    // The job must be running before the owner ends, so that the end meets work in progress.
    started.get_future().wait();
    // reset() blocks until the job is done, so it needs a thread of its own; here it would keep
    // release.set_value() from being reached.
    auto ending = std::async(std::launch::async, [&] { api.reset(); });
    EXPECT_EQ(ending.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    release.set_value();
    ending.get();
    // ending.get() has returned, so the owner is gone, and the job finished before that.
    EXPECT_TRUE(ran);
    // Later stops go to the library's own thread.
    EXPECT_TRUE(media::video::post_stream_work([] {}));
    // No owner is left to wait for the job just posted, so the test waits itself.
    media::video::drain_stream_stops();
}

}  // namespace
}  // namespace orvane::logic
