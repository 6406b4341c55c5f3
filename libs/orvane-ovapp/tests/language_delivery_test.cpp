// Display-language changes reaching apps, pages and tab bars in revision
// order, stale repaints dropped, and the confirmed UI update with its
// five-second limit.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include <ostrel/testing/run_awaitable.h>

#include "orvane/ovapp/core/display_language.h"
#include "orvane/ovapp/core/page_lookup.h"
#include "orvane/ovapp/page/page_host.h"
#include "orvane/ovapp/session/app_surfaces.h"
#include "orvane/ovapp/session/language_delivery.h"
#include "orvane/ovapp/session/page_launch.h"
#include "orvane/settings/settings.h"
#include "session_test_support.h"

using namespace orvane::ovapp;
using orvane::ovapp::test::eventually;

namespace {

// A window host that also records the UI-update hook.
class UiRecordingHost : public orvane::ovapp::test::RecordingSurfaceHost {
public:
    // Repaints run in tasks of their own while a test polls, so appending here and copying in
    // updates() take the same mutex.
    void post_ui_update(const std::string& text) override {
        std::lock_guard lock(mutex);
        ui_updates.push_back(text);
    }
    // Returns a copy made under the lock, so callers can search and count it while further updates
    // are still being appended.
    std::vector<std::string> updates() {
        std::lock_guard lock(mutex);
        return ui_updates;
    }
    std::vector<std::string> ui_updates;
};

// What the callbacks each test adds to its own runtime state saw.
struct LanguageRecord {
    // Guards `seen` alone. The two fields below are atomics so that a second callback entering at
    // the same time is noticed before this lock could make it wait.
    std::mutex mutex;
    std::vector<std::string> seen;
    std::atomic<int> in_flight{0};
    std::atomic<bool> overlapped{false};
};

class LanguageDelivery : public orvane::ovapp::test::SessionFixture {
protected:
    void SetUp() override {
        SessionFixture::SetUp();
        host_ = std::make_shared<UiRecordingHost>();
        install_surface_host(host_);
        // The callbacks are added after this call, so the initial language leaves no line in the
        // record. With no saved preference, the locale "en_US.UTF-8" makes "en-US" the effective
        // language the tests fall back to.
        ASSERT_TRUE(init_display_language(std::nullopt, "en_US.UTF-8"));
        // The lambda holds the shared record itself, not the fixture, so it stays valid however
        // long the runtime state keeps the callback.
        add_display_language_state_callback([record = record_](const DisplayLanguageState& state, std::uint64_t revision) {
            // fetch_add returns the count before the increment: 0 means this callback is alone,
            // anything else means another one is still inside. The flag is never cleared, so a
            // single overlap during the test is enough.
            if (record->in_flight.fetch_add(1) != 0) record->overlapped = true;
            // Stretches each callback, so that two delivering threads would almost surely meet
            // inside it; without the pause an overlap could pass unnoticed.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            {
                std::lock_guard lock(record->mutex);
                record->seen.push_back(fmt::format("state:{}:{}", revision, state.effective));
            }
            record->in_flight.fetch_sub(1);
        });
        add_display_language_callback([record = record_](const std::string& effective) {
            std::lock_guard lock(record->mutex);
            record->seen.push_back("language:" + effective);
        });
    }
    void TearDown() override {
        reset_display_language_override();
        // The tests' handlers hold their bodies' locals: none may run after them.
        install_ui_update_presenter(nullptr);
        install_ui_update_sleep(nullptr);
        install_live_webview_script_runner(nullptr);
        SessionFixture::TearDown();
    }

    LanguageRecord& language_record() { return *record_; }

    // "event:payload" of every display-language app event sent since the last call.
    std::vector<std::string> language_events() {
        std::vector<std::string> out;
        // Takes what is queued without waiting. Messages that are neither page creations nor
        // display-language events are consumed and dropped, so a call also clears the queue for
        // the next measurement.
        while (auto next = receiver_.try_receive()) {
            // Page-service requests stay pending, as a worker would keep them.
            if (auto* create = std::get_if<appservice::CreatePage>(&next->body)) {
                page_service_requests_.push_back(std::move(*create));
                continue;
            }
            const auto* bus = std::get_if<appservice::AppBusEvent>(&next->body);
            if (bus && bus->event.starts_with("DisplayLanguage"))
                out.push_back(fmt::format("{}@{}:{}", bus->event, bus->instance->app_id(), bus->payload_json));
        }
        return out;
    }

    // A running app whose current page is pages/home; nulls when that fails.
    std::pair<std::shared_ptr<OvApp>, std::shared_ptr<PageInstance>> app_on_home(std::string_view app_id) {
        auto app = start_app(app_id);
        if (!app) return {};
        app->set_session_state(SessionState::Opened);
        auto page = open_page_instance(app, "pages/home");
        if (!push_page_instance(*app, page)) return {};
        return {app, page};
    }

    std::shared_ptr<UiRecordingHost> host_;
    // Created with the fixture object, because SetUp copies this pointer into the callbacks.
    std::shared_ptr<LanguageRecord> record_ = std::make_shared<LanguageRecord>();
};

// Follows one override along every route: events to two apps, the script in a page's web view, tab
// texts, the callbacks and the repaint. Only the shop gets a surface and a tab bar.
TEST_F(LanguageDelivery, AChangeReachesAppsPagesAndTabBarsInOrder) {
    auto shop = start_app("lang.shop");
    auto other = start_app("lang.other");
    ASSERT_TRUE(shop && other);
    shop->set_session_state(SessionState::Opened);
    SurfaceOpenRequest request;
    request.surface_id = "lang.popover";
    request.content.target = "pages/home";
    auto opened = open_app_surface_default(shop, request);
    ASSERT_TRUE(opened) << to_string(opened.error());
    auto page = find_page_instance(*shop, *opened->page_instance_id);
    ASSERT_TRUE(page);
    // The web view is attached some time after the surface opens and the handle is null until
    // then, so the cast below has to wait for it.
    ASSERT_TRUE(eventually([&] { return page_webview_handle(*page) != nullptr; }));
    auto view = std::dynamic_pointer_cast<orvane::ovapp::test::ScriptRecorder>(page_webview_handle(*page));
    ASSERT_TRUE(view);
    {
        // The lock is confined to this block because the language change further down has to
        // update the same tab bar.
        auto state = shop->lock_instance_state();
        TabBar bar;
        for (const auto* name : {"home", "detail"}) {
            TabBarItem item;
            item.page = name;
            // The default text is "home" and the zh-CN text "zh-home". The test sets no
            // display_text, so finding "zh-home" there later shows that the delivery resolved it.
            item.text = LocalizedText{LanguageMap{std::string(name), {{"zh-CN", std::string("zh-") + name}}}};
            bar.items.push_back(item);
        }
        // This tab has both a translation, "zh-detail", and an explicit text, so the result tells
        // which of them takes precedence.
        bar.items[1].text_override = "Mine";
        state->tab_bar = bar;
    }
    (void)language_events();

    // The queue has just been emptied, so every event counted below belongs to the override. One
    // change must raise the revision by exactly one: from 4, say, the payloads would have to carry
    // 5.
    const auto [before, revision_before] = current_display_language_state();
    set_display_language_session_override("zh-CN");
    const auto revision = revision_before + 1;
    EXPECT_EQ(current_display_language_state().second, revision);

    // One delivery: every app hears the state, then every app the language.
    const auto events = language_events();
    // Two running apps times two events each. Entries 0 and 1 must be the state events and 2 and 3
    // the language events, while the order of the apps within a pair is left open.
    ASSERT_EQ(events.size(), 4u) << fmt::format("{}", fmt::join(events, "\n"));
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_TRUE(events[i].starts_with("DisplayLanguageStateChange@")) << events[i];
        // Doubled braces print as single ones. The preference stays "auto" although zh-CN is in
        // effect: an override changes the effective language and its source, not the preference.
        EXPECT_TRUE(events[i].ends_with(fmt::format(
            R"(:{{"revision":{},"state":{{"preference":"auto","effective":"zh-CN","effectiveSource":"sessionOverride"}}}})",
            revision)))
            << events[i];
        EXPECT_TRUE(events[i + 2].starts_with("DisplayLanguageChange@")) << events[i + 2];
        EXPECT_TRUE(events[i + 2].ends_with(fmt::format(R"(:{{"revision":{},"effective":"zh-CN"}})", revision)));
    }
    const auto scripts = view->scripts();
    // The script tests for the function first, so a page that has not defined it ignores the
    // change. The revision goes along as the second argument.
    EXPECT_NE(std::ranges::find(scripts, fmt::format("var f = window.__orvaneApplyDisplayLanguage; if (f) f(\"zh-CN\", {});",
                                                      revision)),
              scripts.end());
    {
        auto state = shop->lock_instance_state();
        EXPECT_EQ(state->tab_bar->items[0].display_text, "zh-home");
        EXPECT_EQ(state->tab_bar->items[1].display_text, "Mine") << "the explicit text wins";
    }
    {
        std::lock_guard lock(language_record().mutex);
        EXPECT_EQ(language_record().seen,
                  (std::vector<std::string>{fmt::format("state:{}:zh-CN", revision), "language:zh-CN"}));
    }
    // The shop's chrome is repainted in a task of its own.
    EXPECT_TRUE(eventually([&] { return std::ranges::count(host_->updates(), "lang.shop") >= 1; }));

    // Only the source changes: the state is published, the language is not.
    reset_display_language_override();
    // The preference "en-US" names the language the system locale gives anyway. Clearing it again
    // therefore moves only the source, and the effective language stays "en-US".
    set_display_language_preference(std::string("en-US"));
    (void)language_events();
    set_display_language_preference(std::nullopt);
    const auto source_only = language_events();
    // One state event per app. Had the language been announced as well, there would be four.
    ASSERT_EQ(source_only.size(), 2u);
    EXPECT_TRUE(source_only[0].starts_with("DisplayLanguageStateChange@"));
}

TEST_F(LanguageDelivery, TheHostsRunnerTakesTheScriptToEveryLiveWebView) {
    auto [app, page] = app_on_home("lang.runner");
    ASSERT_TRUE(app && page);
    ASSERT_TRUE(eventually([&] { return page_webview_handle(*page) != nullptr; }));
    auto view = std::dynamic_pointer_cast<orvane::ovapp::test::ScriptRecorder>(page_webview_handle(*page));
    ASSERT_TRUE(view);
    std::mutex mutex;
    std::vector<std::string> run;
    // The runner receives only the script and no view, so reaching the live web views is left to
    // the host.
    install_live_webview_script_runner([&](const std::string& script) {
        std::lock_guard lock(mutex);
        run.push_back(script);
    });

    set_display_language_session_override("ko-KR");
    const auto revision = current_display_language_state().second;
    const auto script = fmt::format("var f = window.__orvaneApplyDisplayLanguage; if (f) f(\"ko-KR\", {});", revision);
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(run, std::vector<std::string>{script}) << "once, for browser tabs and pages alike";
    }
    EXPECT_EQ(std::ranges::count(view->scripts(), script), 0) << "the page's web view is among the live ones";

    // Only the source changes: no script.
    reset_display_language_override();
    set_display_language_preference(std::string("en-US"));
    set_display_language_preference(std::nullopt);
    std::lock_guard lock(mutex);
    // The first script is the switch to ko-KR, the second the return to en-US when the override
    // ended. Setting and clearing the "en-US" preference afterwards adds none.
    EXPECT_EQ(run.size(), 2u) << "the override's end changed the language once more";
}

TEST_F(LanguageDelivery, ConcurrentChangesAreDeliveredByOneThreadInRevisionOrder) {
    const auto start = current_display_language_state().second;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            // Threads 0 and 2 set fr-FR, 1 and 3 de-DE. How many of the 40 calls produce a
            // revision is not assumed; the test compares with the difference between `end` and
            // `start`.
            for (int i = 0; i < 10; ++i) set_display_language_session_override(t % 2 ? "de-DE" : "fr-FR");
        });
    }
    // Nothing below waits any further, so the test also requires that all deliveries are finished
    // once every setter has returned.
    for (auto& thread : threads) thread.join();
    const auto end = current_display_language_state().second;
    ASSERT_GT(end, start);

    std::lock_guard lock(language_record().mutex);
    std::vector<std::uint64_t> revisions;
    for (const auto& line : language_record().seen) {
        if (!line.starts_with("state:")) continue;
        // The number starts at index 6, after "state:". In "state:12:fr-FR" the next colon is at
        // index 8, so two characters are cut out and give 12.
        revisions.push_back(std::stoull(line.substr(6, line.find(':', 6) - 6)));
    }
    ASSERT_EQ(revisions.size(), end - start) << "every revision delivered once";
    // The lines are in the order of delivery, so a gap, a repeat or a swap shows here: with
    // `start` at 3 the list must run 4, 5, 6 and so on.
    for (std::size_t i = 0; i < revisions.size(); ++i) EXPECT_EQ(revisions[i], start + 1 + i);
    EXPECT_FALSE(language_record().overlapped) << "one delivering thread at a time";
}

TEST_F(LanguageDelivery, AStaleRepaintIsDropped) {
    auto [app, page] = app_on_home("lang.stale");
    ASSERT_TRUE(app && page);
    set_display_language_session_override("ja-JP");
    const auto revision = current_display_language_state().second;
    // Waiting for the change's own repaint first keeps it from arriving late and blurring the
    // counts below.
    ASSERT_TRUE(eventually([&] { return std::ranges::count(host_->updates(), "lang.stale") == 1; }));

    ostrel::testing::run_awaitable(refresh_app_chrome_for_language(app, revision - 1, true, false));
    EXPECT_EQ(std::ranges::count(host_->updates(), "lang.stale"), 1) << "an older revision repaints nothing";
    // The same call with the current revision repaints although that revision has been painted
    // before: only older ones are dropped, not equal ones.
    ostrel::testing::run_awaitable(refresh_app_chrome_for_language(app, revision, true, false));
    EXPECT_EQ(std::ranges::count(host_->updates(), "lang.stale"), 2);
}

TEST_F(LanguageDelivery, APreferenceSavedDuringAnOverrideWaitsForItsEnd) {
    // An override of nullopt is still an override: it pins the language to the automatic choice,
    // here en-US, and so holds back the preference saved next.
    set_display_language_session_override(std::nullopt);
    orvane::ovapp::test::LogCapture log;
    ASSERT_TRUE(save_display_language_preference(std::string("de-DE")));
    auto [state, revision] = current_display_language_state();
    EXPECT_EQ(state.effective, "en-US");
    EXPECT_EQ(state.preference, std::optional<std::string>("de-DE"));
    EXPECT_EQ(log.count("Display language preference saved as 'de-DE', but a dev session override pins the effective "
                        "language to 'en-US'; end the dev session to see it apply"),
              1u);
    // Reads the settings back from disk, which shows that the save reached the file and not just
    // the state in memory.
    EXPECT_EQ(orvane::settings::load_settings(platform_->data_dir)->display_language,
              std::optional<std::string>("de-DE"));
    reset_display_language_override();
    // Ending the override is enough for the stored preference to take effect; no second save is
    // needed.
    EXPECT_EQ(current_display_language_state().first.effective, "de-DE");
    ASSERT_TRUE(save_display_language_preference(std::nullopt));
}

TEST_F(LanguageDelivery, ConfirmedUiUpdates) {
    // No presenter: the hook gets the payload, success at once.
    EXPECT_TRUE(ostrel::testing::run_awaitable(confirm_ui_update("app.none")));
    EXPECT_EQ(host_->updates(), std::vector<std::string>{"app.none"});

    struct Case {
        std::string name;
        UiUpdatePresenter presenter;
        std::optional<orvane::platform::PlatformError> error;
    };
    // Keeps unanswered confirm callbacks alive for the timeout part below, since a callback that
    // is destroyed unanswered counts as dropped.
    std::vector<std::function<void(bool)>> kept;
    const std::vector<Case> cases = {
        {"confirmed", [](const std::string&, std::function<void(bool)> confirm) { confirm(true); }, std::nullopt},
        {"failed", [](const std::string&, std::function<void(bool)> confirm) { confirm(false); },
         orvane::platform::PlatformError::business_error(1000)},
        {"callback dropped", [](const std::string&, std::function<void(bool)>) {},
         orvane::platform::PlatformError::callback_dropped()},
        {"answered twice", [](const std::string&, std::function<void(bool)> confirm) {
             // The first answer decides: true followed by false still counts as success.
             confirm(true);
             confirm(false);
         }, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        install_ui_update_presenter(c.presenter);
        auto result = ostrel::testing::run_awaitable(confirm_ui_update("app.x"));
        if (c.error) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), *c.error);
        } else {
            EXPECT_TRUE(result);
        }
    }

    // A presenter that never answers: the five seconds pass on the injected
    // clock and the update counts as done.
    orvane::ovapp::test::LogCapture log;
    std::vector<std::chrono::milliseconds> waited;
    // Records the requested duration and returns at once, so the timeout elapses without real
    // waiting.
    install_ui_update_sleep([&](std::chrono::milliseconds duration) -> asio::awaitable<void> {
        waited.push_back(duration);
        co_return;
    });
    // Storing a copy is what makes this a silent presenter. If the callback were let go, the
    // result would be the callback_dropped error from the table above instead of a timeout.
    install_ui_update_presenter([&](const std::string&, std::function<void(bool)> confirm) { kept.push_back(confirm); });
    EXPECT_TRUE(ostrel::testing::run_awaitable(confirm_ui_update("app.slow")));
    EXPECT_EQ(waited, std::vector<std::chrono::milliseconds>{std::chrono::seconds(5)});
    EXPECT_EQ(log.count("UI update confirmation timed out after 5s; resolving"), 1u);
    ASSERT_EQ(kept.size(), 1u);
    kept.front()(true);  // a late answer goes nowhere
}

}  // namespace
