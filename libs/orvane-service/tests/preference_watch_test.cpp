// The preference watch streams: first item, later changes without backlog,
// cancellation, a receiving end that is gone, and the route answering with a
// live stream.
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "orvane/ovapp/bridge/bridge_routes.h"
#include "orvane/ovapp/common/platform_handle.h"
#include "orvane/ovapp/core/appearance.h"
#include "orvane/ovapp/core/display_language.h"
#include "orvane/ovapp/mini_apps.h"
#include "orvane/ovapp/session/host_appearance.h"
#include "orvane/service/host_services.h"
#include "orvane/service/native_runtime.h"
#include "orvane/service/preference_methods.h"
#include "orvane/service/preference_watch.h"
#include "preference_fixture.h"

namespace orvane::service {
namespace {

using Items = std::vector<std::string>;  // item texts, "error:<message>" for an error

// One stream's consumer; `open` false makes every later send fail.
struct Receiver {
    Items items;
    bool open = true;
    PreferenceStreamSink sink() {
        return PreferenceStreamSink{[this](std::string json) {
                                        if (!open) return false;
                                        items.push_back(std::move(json));
                                        return true;
                                    },
                                    [this](ovapp::OvAppError error) { items.push_back("error:" + error.message); }};
    }
};

class PreferenceWatchTest : public PreferenceHostTest {
protected:
    void SetUp() override {
        PreferenceHostTest::SetUp();
        // Through real changes, so the published values follow the preference.
        ovapp::set_system_prefers_dark(false);
        set_appearance(2);
        set_appearance(0);
        ASSERT_TRUE(ovapp::save_display_language_preference(std::nullopt));
    }
    static void set_appearance(std::uint8_t preference) { ASSERT_TRUE(ovapp::set_host_appearance(preference)); }
    // Runs every step the tasks have ready.
    void settle() {
        io_.restart();
        io_.poll();
    }

    asio::io_context io_;
};

TEST_F(PreferenceWatchTest, AppearanceStreamStartsWithTheValueAndSkipsWhatWasUndone) {
    set_appearance(2);
    Receiver r;
    auto cancel = std::make_shared<ovapp::bridge::Signal>();
    start_appearance_watch(r.sink(), cancel, io_.get_executor());
    settle();
    EXPECT_EQ(r.items, (Items{R"("dark")"}));
    // "light" and back before the task runs: nothing to say.
    set_appearance(1);
    set_appearance(2);
    settle();
    EXPECT_EQ(r.items, (Items{R"("dark")"}));
    set_appearance(1);
    settle();
    set_appearance(1);  // the same word again publishes nothing
    settle();
    set_appearance(0);
    settle();
    // A system theme change under "auto" changes only what is in force.
    ovapp::set_system_prefers_dark(true);
    ovapp::refresh_host_appearance();
    settle();
    EXPECT_EQ(r.items, (Items{R"("dark")", R"("light")", R"("auto")"}));
    ovapp::set_system_prefers_dark(false);
    ovapp::refresh_host_appearance();
    cancel->fire();
    settle();
}

TEST_F(PreferenceWatchTest, CancelEndsQuietlyAndAGoneReceiverEndsWithStreamClosed) {
    const auto watchers = appearance_preference_value().watcher_ids().size();
    Receiver quiet;
    Receiver gone;
    auto cancel_quiet = std::make_shared<ovapp::bridge::Signal>();
    auto cancel_gone = std::make_shared<ovapp::bridge::Signal>();
    start_appearance_watch(quiet.sink(), cancel_quiet, io_.get_executor());
    start_appearance_watch(gone.sink(), cancel_gone, io_.get_executor());
    settle();
    ASSERT_EQ(appearance_preference_value().watcher_ids().size(), watchers + 2);
    cancel_quiet->fire();
    settle();
    EXPECT_EQ(appearance_preference_value().watcher_ids().size(), watchers + 1);
    gone.open = false;
    set_appearance(1);  // the gone receiver learns it at the next value
    settle();
    EXPECT_EQ(quiet.items, (Items{R"("auto")"}));
    EXPECT_EQ(gone.items, (Items{R"("auto")", "error:Stream closed"}));
    EXPECT_EQ(appearance_preference_value().watcher_ids().size(), watchers);
}

TEST_F(PreferenceWatchTest, DisplayLanguageStreamsAreIndependentAndIgnoreEffectiveOnlyChanges) {
    Receiver first;
    auto cancel_first = std::make_shared<ovapp::bridge::Signal>();
    start_display_language_watch(first.sink(), cancel_first, io_.get_executor());
    settle();
    ASSERT_TRUE(ovapp::save_display_language_preference("de-DE"));
    settle();
    Receiver second;
    auto cancel_second = std::make_shared<ovapp::bridge::Signal>();
    start_display_language_watch(second.sink(), cancel_second, io_.get_executor());
    settle();
    const auto system = ovapp::display_language_snapshot().system_language;
    // A new system language and the same tag again change no preference.
    ovapp::set_system_language("fr-FR");
    ASSERT_TRUE(ovapp::save_display_language_preference("de-DE"));
    settle();
    ASSERT_TRUE(ovapp::save_display_language_preference(std::nullopt));
    ovapp::set_system_language("it-IT");  // under "auto" only the effective language moves
    settle();
    ovapp::set_system_language(system.value_or("en-US"));
    EXPECT_EQ(first.items, (Items{R"("auto")", R"("de-DE")", R"("auto")"}));
    EXPECT_EQ(second.items, (Items{R"("de-DE")", R"("auto")"}));
    cancel_first->fire();
    cancel_second->fire();
    settle();
}

// Each HostServices feeds its streams from the mini-app owner of its time: a
// pair built later in the process follows that owner's changes, not the
// values the first pair's streams saw.
TEST_F(PreferenceWatchTest, AnOwnerBuiltLaterFollowsItsOwnMiniAppOwner) {
    Receiver first;
    auto cancel_first = std::make_shared<ovapp::bridge::Signal>();
    start_appearance_watch(first.sink(), cancel_first, io_.get_executor());
    settle();
    EXPECT_EQ(first.items, (Items{R"("auto")"}));
    cancel_first->fire();
    settle();

    ovapp::MiniApps mini_apps;
    HostServices services;
    PreferenceHostTest::SetUp();  // the runtime records, into the new pair
    set_appearance(2);
    Receiver second;
    auto cancel_second = std::make_shared<ovapp::bridge::Signal>();
    start_appearance_watch(second.sink(), cancel_second, io_.get_executor());
    settle();
    set_appearance(1);
    settle();
    EXPECT_EQ(second.items, (Items{R"("dark")", R"("light")"}));
    cancel_second->fire();
    settle();
}

TEST_F(PreferenceWatchTest, TheWatchRouteAnswersWithALiveStream) {
    const auto route = ovapp::find_host_method("app.watchAppearancePreference");
    ASSERT_TRUE(route && route->method);
    EXPECT_EQ(route->mode, ovapp::HostRouteMode::Stream);
    EXPECT_EQ(route->audience, ovapp::BridgeRouteAudience::ControlAppOrBrowserOnly);

    std::mutex mutex;
    std::condition_variable changed;
    Items seen;
    auto cancel = std::make_shared<ovapp::bridge::Signal>();
    std::shared_ptr<ovapp::HostStream> stream;
    route->method->call({}, std::string("not json"), cancel, [&](std::expected<ovapp::HostResponse, ovapp::OvAppError> r) {
        ASSERT_TRUE(r.has_value());
        auto* held = std::get_if<std::shared_ptr<ovapp::HostStream>>(&*r);
        ASSERT_TRUE(held && *held);
        stream = *held;
    });
    ASSERT_TRUE(stream);
    stream->consume([&](ovapp::HostStream::Event event) {
        std::lock_guard lock(mutex);
        if (auto* item = std::get_if<ovapp::HostStreamItem>(&event)) seen.push_back(item->value);
        else seen.push_back(std::holds_alternative<std::monostate>(event) ? "end" : "error");
        changed.notify_all();
    });
    const auto wait_for = [&](std::size_t n) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return seen.size() >= n; });
    };
    wait_for(1);
    set_appearance(2);
    wait_for(2);
    cancel->fire();  // the caller closed it: the task ends and drops the last sender
    wait_for(3);
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen, (Items{R"("auto")", R"("dark")", "end"}));
}

}  // namespace
}  // namespace orvane::service
