// The surface window registry on a fake clock and a recording backend: waits
// for web views, closes announced once, first-content waits, sizes and edges,
// hide and show, and the page-visibility retries.
#include <gtest/gtest.h>
#include <ostrel/testing/eventually.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include <orvane/windows/host_backend.h>

#include "orvane/log/testing/log_capture.h"
#include "orvane/ovapp/session/platform_surfaces.h"
#include "orvane/ovapp/session/surface_panels.h"
#include "orvane/ovapp/session/surface_windows.h"
#include "orvane/ovapp/mini_apps.h"
#include "recording_host_backend.h"

using namespace orvane::ovapp;
using orvane::log::testing::LogCapture;
namespace ws = orvane::windows;
using orvane::ovapp::testing::RecordingBackend;

namespace {

constexpr auto kPatience = ostrel::testing::kWaitLimit;

// Time moves only when a waiter sleeps; a closed gate holds sleepers until opened.
class FakeClock final : public SurfaceClock {
public:
    std::chrono::steady_clock::time_point now() override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void sleep_for(std::chrono::milliseconds delay) override {
        std::unique_lock lock(mutex_);
        sleepers_.insert(std::this_thread::get_id());
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
        now_ += delay;
    }
    std::chrono::milliseconds elapsed() {
        std::lock_guard lock(mutex_);
        return std::chrono::duration_cast<std::chrono::milliseconds>(now_ - start_);
    }
    void close_gate() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    void open_gate() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    bool wait_for_sleepers(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kPatience, [&] { return sleepers_.size() >= count; });
    }
    std::size_t sleepers() {
        std::lock_guard lock(mutex_);
        return sleepers_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    const std::chrono::steady_clock::time_point start_{};
    std::chrono::steady_clock::time_point now_{};
    std::set<std::thread::id> sleepers_;
    bool open_ = true;
};

// What the layer told its neighbours, with waits for it.
struct Heard {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;

    void add(std::string event) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
        changed.notify_all();
    }
    std::vector<std::string> all() {
        std::lock_guard lock(mutex);
        return events;
    }
    bool wait_for(std::string_view event) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, kPatience, [&] { return std::ranges::find(events, event) != events.end(); });
    }
    std::size_t count(std::string_view event) {
        auto seen = all();
        return static_cast<std::size_t>(std::ranges::count(seen, event));
    }
};

class SurfaceWindows : public ::testing::Test {
protected:
    void SetUp() override { install(); }
    void TearDown() override { clock->open_gate(); }

    void install(bool mains_follow_shell = false) {
        auto s = std::make_shared<SurfaceWindowServices>();
        s->mains_follow_shell = mains_follow_shell;
        s->backend = backend;
        s->clock = clock;
        s->webview_live = [this](std::string_view webtag) {
            std::lock_guard lock(live_mutex);
            const auto found = live_after.find(std::string(webtag));
            return found != live_after.end() && clock->elapsed() >= found->second;
        };
        s->first_content = [this](std::string_view webtag) -> std::optional<bool> {
            heard->add(fmt::format("probe {}", webtag));
            std::lock_guard lock(live_mutex);
            const auto found = paints_after.find(std::string(webtag));
            return found != paints_after.end() && clock->elapsed() >= found->second;
        };
        s->destroy_webview = [this](std::string_view webtag) { heard->add(fmt::format("destroy {}", webtag)); };
        s->register_close_action = [this](std::string_view webtag, std::function<void()> action) {
            std::lock_guard lock(live_mutex);
            close_actions[std::string(webtag)] = std::move(action);
        };
        s->surface_close = [this](std::string_view page, std::string_view reason) {
            heard->add(fmt::format("dispose {} {}", page, reason));
        };
        s->session_event = [this](std::string_view id, std::string_view reason) {
            heard->add(fmt::format("session {} {}", id, reason));
        };
        s->page_visibility = [this](std::string_view page, bool visible) {
            heard->add(fmt::format("visible {} {}", page, visible));
            return visibility_taken_after-- <= 0;
        };
        install_surface_window_services(std::move(s));
    }

    void web_view_appears(std::string webtag, std::chrono::milliseconds after) {
        std::lock_guard lock(live_mutex);
        live_after[std::move(webtag)] = after;
    }
    void first_content_after(std::string webtag, std::chrono::milliseconds after) {
        std::lock_guard lock(live_mutex);
        paints_after[std::move(webtag)] = after;
    }
    void painted_at_once(const std::string& webtag) {
        web_view_appears(webtag, std::chrono::milliseconds(0));
        first_content_after(webtag, std::chrono::milliseconds(0));
    }
    bool wait_for_backend(std::string_view prefix) {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (backend->count_starting(prefix) == 0) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::yield();
        }
        return true;
    }

    static PlatformSurfaceRequest page_request(std::string id, std::string webtag, SurfaceWindowRole role) {
        PlatformSurfaceRequest request;
        request.surface_id = std::move(id);
        request.content = std::move(webtag);
        request.app_id = "app.one";
        request.role = role;
        return request;
    }

    static PlatformSurfaceRequest url_request(std::string id, std::string url, std::uint64_t instance,
                                              SurfaceWindowRole role) {
        auto request = page_request(std::move(id), std::move(url), role);
        request.web = true;
        request.instance = instance;
        return request;
    }

    std::shared_ptr<RecordingBackend> backend = std::make_shared<RecordingBackend>();
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<Heard> heard = std::make_shared<Heard>();
    std::mutex live_mutex;
    std::map<std::string, std::chrono::milliseconds> live_after;
    std::map<std::string, std::chrono::milliseconds> paints_after;
    std::map<std::string, std::function<void()>> close_actions;
    std::atomic<int> visibility_taken_after{0};
    // Its own surface tables and services; last, so the services that reach
    // this fixture go before the rest of it.
    MiniApps mini_apps_;
};

TEST_F(SurfaceWindows, AWebViewThatAppearsLaterGetsOneWindowAndOneWaiter) {
    clock->close_gate();
    web_view_appears("app.one:pages/a#3", std::chrono::milliseconds(200));
    auto request = page_request("s.main", "app.one:pages/a#3", SurfaceWindowRole::Main);
    request.size = {640.4, 0.0, 0.0, 0.0};
    request.close_button = true;
    request.dismiss = SurfaceDismiss::TapOutside;
    ASSERT_TRUE(register_platform_surface(request, "app.one"));
    ASSERT_TRUE(clock->wait_for_sleepers(1));
    // A second request while the first waits only replaces the pending entry.
    ASSERT_TRUE(register_platform_surface(request, "app.one"));
    clock->open_gate();
    ASSERT_TRUE(wait_for_backend("configure_surface_interaction"));
    ASSERT_TRUE(heard->wait_for("visible app.one:pages/a#3 true"));
    EXPECT_EQ(clock->sleepers(), 1U);
    EXPECT_EQ(backend->calls(), (std::vector<std::string>{
                                    "present_standalone_window_styled app.one:pages/a#3 app.one true 640xnone frameless=false",
                                    "configure_surface_interaction app.one:pages/a#3 true true false"}));
    EXPECT_GE(clock->elapsed(), std::chrono::milliseconds(200));
    EXPECT_LT(clock->elapsed(), std::chrono::milliseconds(400));
    EXPECT_EQ(heard->count("session s.main user"), 0U);
}

// A host whose shell picks what its main area shows (the app's main or a
// browser tab): a registered main draws nothing until the shell shows its
// page, another page is left to the shell, and the session's close takes the
// record without announcing a close.
TEST_F(SurfaceWindows, AMainFollowingTheShellIsPresentedOnlyWhenTheShellShowsItsPage) {
    install(true);
    painted_at_once("app.one:pages/a#3");
    auto request = page_request("app.one", "app.one:pages/a#3", SurfaceWindowRole::Main);
    request.kind = SurfaceKind::Overlay;
    ASSERT_TRUE(register_platform_surface(request, "app.one"));
    ASSERT_TRUE(find_surface_window_record("app.one"));
    EXPECT_TRUE(backend->calls().empty());

    EXPECT_FALSE(present_main_surface_window("app.orvane.browser:/tabs/tab-1#1").has_value());
    const auto shown = present_main_surface_window("app.one:pages/a#3");
    ASSERT_TRUE(shown.has_value());
    EXPECT_TRUE(shown->has_value());
    EXPECT_EQ(backend->calls(), (std::vector<std::string>{"present_group_main app.one:pages/a#3",
                                                          "configure_surface_interaction app.one:pages/a#3 false false false"}));
    EXPECT_TRUE(heard->wait_for("visible app.one:pages/a#3 true"));

    close_session_surface_windows("app.other", 3);
    EXPECT_TRUE(find_surface_window_record("app.one"));
    close_session_surface_windows("app.one", 3);
    EXPECT_FALSE(find_surface_window_record("app.one"));
    EXPECT_FALSE(present_main_surface_window("app.one:pages/a#3").has_value());
    EXPECT_TRUE(std::ranges::none_of(heard->all(), [](const std::string& e) { return e.starts_with("session "); }));

    // Its close is announced, but the page is the app's main and stays with the app's session.
    ASSERT_TRUE(register_platform_surface(request, "app.one"));
    ASSERT_TRUE(close_platform_surface("app.one", "unavailable"));
    EXPECT_EQ(heard->count("session app.one unavailable"), 1U);
    EXPECT_EQ(heard->count("dispose app.one:pages/a#3 unavailable"), 0U);
}

TEST_F(SurfaceWindows, AWebViewThatNeverAppearsClosesTheSurfaceAsUnavailableOnce) {
    LogCapture log;
    ASSERT_TRUE(register_platform_surface(page_request("s.gone", "app.one:pages/gone#1", SurfaceWindowRole::Main), "app.one"));
    ASSERT_TRUE(heard->wait_for("session s.gone unavailable"));
    ASSERT_TRUE(heard->wait_for("dispose app.one:pages/gone#1 unavailable"));
    EXPECT_EQ(heard->count("session s.gone unavailable"), 1U);
    EXPECT_EQ(log.count("Timed out waiting for surface WebView app.one:pages/gone#1; closing surface s.gone"), 1U);
    EXPECT_GE(clock->elapsed(), std::chrono::seconds(5));
    EXPECT_FALSE(find_surface_window_record("s.gone"));
    EXPECT_FALSE(take_pending_window("s.gone"));
    EXPECT_TRUE(backend->calls().empty());
}

TEST_F(SurfaceWindows, ASurfaceClosedWhileItWaitsGetsNoWindowAndNoTimeout) {
    LogCapture log;
    clock->close_gate();
    ASSERT_TRUE(register_platform_surface(page_request("s.wait", "app.one:pages/w#1", SurfaceWindowRole::Float), "app.one"));
    ASSERT_TRUE(clock->wait_for_sleepers(1));
    ASSERT_TRUE(close_platform_surface("s.wait", "programmatic"));
    clock->open_gate();
    web_view_appears("app.one:pages/w#1", std::chrono::milliseconds(0));
    ASSERT_TRUE(heard->wait_for("session s.wait programmatic"));
    EXPECT_EQ(heard->count("session s.wait programmatic"), 1U);
    EXPECT_EQ(log.count_containing("Timed out waiting"), 0U);
    EXPECT_EQ(backend->count_starting("present"), 0U);
}

// A surface closed while its window was being presented (its web view already
// gone) is no failure of the presentation; a refusal while it is open still is.
TEST_F(SurfaceWindows, APresentationRefusedAfterTheSurfaceClosedIsNoFailure) {
    for (const bool closes : {true, false}) {
        SCOPED_TRACE(closes ? "closed meanwhile" : "still open");
        LogCapture log;
        const std::string id = closes ? "s.closing" : "s.open";
        const std::string webtag = closes ? "app.one:pages/closing#1" : "app.one:pages/open#1";
        painted_at_once(webtag);
        backend->on_float = [&, id](std::string_view tag) -> ws::BackendResult {
            if (closes) (void)close_platform_surface(id, "programmatic");
            return std::unexpected(ws::WebViewError::web_view(fmt::format("WebView handler not found for {}", tag)));
        };
        ASSERT_TRUE(register_platform_surface(page_request(id, webtag, SurfaceWindowRole::Float), "app.one"));
        ASSERT_TRUE(wait_for_backend("present_float_surface " + webtag));
        EXPECT_EQ(log.count_containing("Failed to present surface " + webtag), closes ? 0U : 1U);
        EXPECT_EQ(find_surface_window_record(id).has_value(), !closes);
        if (closes) {
            EXPECT_EQ(heard->count("session s.closing programmatic"), 1U);
        }
    }
}

TEST_F(SurfaceWindows, ClosesAreAnnouncedOnceAndEndWhatTheSurfaceOwns) {
    // No record: only the announcement.
    ASSERT_TRUE(close_platform_surface("s.none", "reclaimed"));
    EXPECT_EQ(heard->all(), std::vector<std::string>{"session s.none reclaimed"});
    heard->events.clear();

    // A page surface asks for its page's disposal, with the reason unchanged.
    web_view_appears("app.one:pages/p#2", std::chrono::milliseconds(0));
    ASSERT_TRUE(register_platform_surface(page_request("s.page", "app.one:pages/p#2", SurfaceWindowRole::Float), "app.one"));
    ASSERT_TRUE(close_platform_surface("s.page", "owner_closed"));
    EXPECT_EQ(heard->count("session s.page owner_closed"), 1U);
    EXPECT_EQ(heard->count("dispose app.one:pages/p#2 owner_closed"), 1U);
    EXPECT_EQ(heard->count("destroy app.one:pages/p#2"), 0U);
    // The page layer's own close of a page surface disposes of the page once,
    // with its reason, and leaves the announcement to the page layer.
    ASSERT_TRUE(register_platform_surface(page_request("s.page", "app.one:pages/p#2", SurfaceWindowRole::Float), "app.one"));
    ASSERT_TRUE(forget_platform_surface("s.page", "programmatic"));
    EXPECT_FALSE(forget_platform_surface("s.page", "programmatic"));
    ASSERT_TRUE(close_platform_surface("s.page", "user"));
    EXPECT_EQ(heard->count("dispose app.one:pages/p#2 programmatic"), 1U);
    EXPECT_EQ(heard->count("dispose app.one:pages/p#2 user"), 0U) << "the record was ended already";
    EXPECT_EQ(heard->count("session s.page programmatic"), 0U);

    // A URL surface runs its close action and destroys its own web view.
    auto url = url_request("s.url", "https://example.com/x", 4, SurfaceWindowRole::Aside);
    ASSERT_TRUE(register_platform_surface(url, "ignored"));
    auto record = take_surface_window_record("s.url");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->webtag, "app.one:https://example.com/x#4");
    EXPECT_EQ(record->group_key, "https://example.com/x");
    EXPECT_FALSE(record->page_instance_id);
    auto ran = std::make_shared<int>(0);
    record->on_close = std::make_shared<const std::function<void()>>([ran] { ++*ran; });
    record->owner = "tab-1";
    insert_surface_window_record("s.url", *record);
    EXPECT_EQ(find_aside_url_owner("s.url"), "tab-1");
    EXPECT_FALSE(find_aside_url_owner("s.page"));
    close_surface_by_user("s.url");
    EXPECT_EQ(*ran, 1);
    EXPECT_EQ(heard->count("session s.url user"), 1U);
    EXPECT_EQ(heard->count("destroy app.one:https://example.com/x#4"), 1U);
    EXPECT_EQ(heard->count("dispose app.one:https://example.com/x#4 user"), 0U);
    // Closed twice: announced again, nothing else happens.
    close_surface_by_user("s.url");
    EXPECT_EQ(heard->count("session s.url user"), 2U);
    EXPECT_EQ(*ran, 1);

    // The page layer's own close ends what the surface owns without telling anyone.
    insert_surface_window_record("s.url", *record);
    ASSERT_TRUE(forget_platform_surface("s.url", "programmatic"));
    EXPECT_EQ(*ran, 2);
    EXPECT_EQ(heard->count("destroy app.one:https://example.com/x#4"), 2U);
    EXPECT_EQ(heard->count("session s.url user"), 2U);
    EXPECT_FALSE(forget_platform_surface("s.url", "programmatic"));
}

TEST_F(SurfaceWindows, AUrlSurfaceShowsTheWebViewItsProviderGivesAndRunsItsCloseAction) {
    std::vector<UrlSurfaceRequest> asked;
    auto closed = std::make_shared<int>(0);
    install_url_surface_content_provider([&](const UrlSurfaceRequest& request) -> std::optional<UrlSurfaceWebView> {
        asked.push_back(request);
        if (request.url != "https://tab.example/") return std::nullopt;
        return UrlSurfaceWebView{"app.orvane.browser", "/tabs/t1", "t1", 9, [closed] { ++*closed; }};
    });
    auto url = url_request("s.tab", "https://tab.example/", 3, SurfaceWindowRole::Float);
    url.browser_tab_id = "t1";
    url.ephemeral = true;
    painted_at_once("app.orvane.browser:/tabs/t1#9");
    ASSERT_TRUE(register_platform_surface(url, ""));
    ASSERT_EQ(asked.size(), 1U);
    EXPECT_EQ(asked[0].content_kind, SurfaceContentKind::Url);
    EXPECT_EQ(asked[0].owner_app_id, "app.one");
    EXPECT_EQ(asked[0].owner_session_id, 3U);
    EXPECT_EQ(asked[0].browser_tab_id, "t1");
    EXPECT_TRUE(asked[0].ephemeral);
    EXPECT_FALSE(asked[0].local_files);
    ASSERT_TRUE(wait_for_backend("configure_surface_interaction app.orvane.browser:/tabs/t1#9"));
    const auto record = find_surface_window_record("s.tab");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->owner, "app.one");
    EXPECT_EQ(record->group_key, "https://tab.example/");

    close_surface_by_user("s.tab");
    EXPECT_EQ(*closed, 1);
    EXPECT_EQ(heard->count("session s.tab user"), 1U);
    EXPECT_EQ(heard->count("destroy app.orvane.browser:/tabs/t1#9"), 1U);

    // No answer: the webtag comes from the request, with no owner or action.
    url.surface_id = "s.own";
    url.content = "https://own.example/";
    painted_at_once("app.one:https://own.example/#3");
    ASSERT_TRUE(register_platform_surface(url, ""));
    ASSERT_TRUE(wait_for_backend("configure_surface_interaction app.one:https://own.example/#3"));
    const auto own = find_surface_window_record("s.own");
    ASSERT_TRUE(own);
    EXPECT_FALSE(own->owner);
    EXPECT_FALSE(own->on_close);
    install_url_surface_content_provider(nullptr);
}

TEST_F(SurfaceWindows, AFloatUrlSurfaceWaitsForItsFirstContentOrRevealsItAfterThreeSeconds) {
    LogCapture log;
    PlatformSurfaceRequest url;
    url.web = true;
    url.app_id = "app.one";
    url.role = SurfaceWindowRole::Float;
    url.size = {300, -1, 0.5, PlatformSurfaceRequest::kNaN};
    url.position = 1;

    url.surface_id = "s.paints";
    url.content = "https://paints.example";
    web_view_appears("app.one:https://paints.example#0", std::chrono::milliseconds(0));
    first_content_after("app.one:https://paints.example#0", std::chrono::milliseconds(100));
    ASSERT_TRUE(register_platform_surface(url, ""));
    ASSERT_TRUE(wait_for_backend("configure_surface_interaction app.one:https://paints.example#0"));
    EXPECT_EQ(backend->calls().front(), "present_float_surface app.one:https://paints.example#0 300 0 0.5 0 at=1");
    EXPECT_EQ(log.count_containing("no first-content signal"), 0U);

    url.surface_id = "s.blank";
    url.content = "https://blank.example";
    web_view_appears("app.one:https://blank.example#0", std::chrono::milliseconds(0));
    ASSERT_TRUE(register_platform_surface(url, ""));
    ASSERT_TRUE(wait_for_backend("configure_surface_interaction app.one:https://blank.example#0"));
    EXPECT_EQ(log.count("float surface s.blank had no first-content signal before presentation; revealing it anyway"), 1U);
    EXPECT_GE(heard->count("probe app.one:https://blank.example#0"), 60U);
}

TEST_F(SurfaceWindows, SizesAndEdgesReachTheBackendAsWholeNumbersAndEdges) {
    struct Size {
        double value;
        std::optional<std::int32_t> whole;
    };
    for (const auto& [value, whole] : std::vector<Size>{{0, std::nullopt},
                                                        {-3, std::nullopt},
                                                        {std::numeric_limits<double>::infinity(), std::nullopt},
                                                        {PlatformSurfaceRequest::kNaN, std::nullopt},
                                                        {0.4, 1},
                                                        {2.5, 3},
                                                        {3000000000.0, 2147483647}})
        EXPECT_EQ(whole_surface_size(value), whole) << value;

    struct Edge {
        std::uint8_t position;
        SurfacePlacementHint hint;
        std::string call;
    };
    SurfaceWindowRecord record;
    record.webtag = "app.one:pages/side#1";
    record.group_key = "app.one";
    record.role = SurfaceWindowRole::Aside;
    record.dismiss = SurfaceDismiss::Manual;
    const std::vector<Edge> cases{
        {4, {}, "present_surface_with_edge app.one:pages/side#1 app.one s.side edge=2 width=0"},
        {0, {}, "present_surface_with_edge app.one:pages/side#1 app.one s.side edge=1 width=0"},
        {1, {SurfacePlacementHint::Kind::Sized, 319.5, true, 4},
         "present_surface_with_edge app.one:pages/side#1 app.one ov.aside-panel edge=3 width=320"},
        {0, {SurfacePlacementHint::Kind::AtEdge, std::nullopt, false, 0},
         "present_aside_surface app.one:pages/side#1 s.side edge=0"},
    };
    for (const auto& [position, hint, call] : cases) {
        record.position = position;
        ASSERT_TRUE(present_through_backend("s.side", record, hint));
        const auto calls = backend->calls();
        ASSERT_GE(calls.size(), 2U);
        EXPECT_EQ(calls[calls.size() - 2], call);
        EXPECT_EQ(calls.back(), "configure_surface_interaction app.one:pages/side#1 false false false");
    }
}

TEST_F(SurfaceWindows, HidingKeepsTheRecordSoTheSurfaceCanBeShownAgain) {
    EXPECT_EQ(hide_platform_surface("s.x").error().text, "unknown surface: s.x");
    EXPECT_EQ(show_platform_surface("s.x").error().kind, orvane::platform::PlatformError::Kind::InvalidParameter);
    web_view_appears("app.one:pages/h#1", std::chrono::milliseconds(0));
    ASSERT_TRUE(register_platform_surface(page_request("s.h", "app.one:pages/h#1", SurfaceWindowRole::Main), "app.one"));
    ASSERT_TRUE(hide_platform_surface("s.h"));
    ASSERT_TRUE(heard->wait_for("visible app.one:pages/h#1 false"));
    ASSERT_TRUE(find_surface_window_record("s.h"));
    ASSERT_TRUE(show_platform_surface("s.h"));
    EXPECT_EQ(backend->count_starting("present_standalone_window_styled"), 2U);
    EXPECT_EQ(backend->count_starting("hide_surface_window app.one:pages/h#1"), 1U);
    // The user's close of the window closes the surface.
    std::function<void()> action;
    {
        std::lock_guard lock(live_mutex);
        action = close_actions["app.one:pages/h#1"];
    }
    ASSERT_TRUE(action);
    action();
    EXPECT_EQ(heard->count("session s.h user"), 1U);
    EXPECT_FALSE(find_surface_window_record("s.h"));
}

TEST_F(SurfaceWindows, FloatsNotListedInAPublicationAreHiddenAndListedOnesShown) {
    for (const auto* tag : {"app.one:pages/f1#1", "app.one:pages/f2#1", "app.one:pages/m#1"})
        web_view_appears(tag, std::chrono::milliseconds(0));
    ASSERT_TRUE(register_platform_surface(page_request("f1", "app.one:pages/f1#1", SurfaceWindowRole::Float), "app.one"));
    ASSERT_TRUE(register_platform_surface(page_request("f2", "app.one:pages/f2#1", SurfaceWindowRole::Float), "app.one"));
    ASSERT_TRUE(register_platform_surface(page_request("m", "app.one:pages/m#1", SurfaceWindowRole::Main), "app.one"));
    const auto before = backend->calls().size();
    follow_published_floats({"f1"});
    const auto calls = backend->calls();
    const std::vector<std::string> after(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end());
    EXPECT_EQ(after, (std::vector<std::string>{"present_float_surface app.one:pages/f1#1 0 0 0 0 at=0",
                                               "configure_surface_interaction app.one:pages/f1#1 false false false",
                                               "hide_surface_window app.one:pages/f2#1"}));
    ASSERT_TRUE(heard->wait_for("visible app.one:pages/f2#1 false"));
    EXPECT_TRUE(find_surface_window_record("f2"));
}

TEST_F(SurfaceWindows, AVisibilityThePageCannotTakeYetIsRetriedEveryFiftyMillisecondsAtMostAHundredTimes) {
    visibility_taken_after = 3;
    set_surface_page_visible("app.one:pages/v#1", true);
    ASSERT_TRUE(heard->wait_for("visible app.one:pages/v#1 true"));
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (heard->count("visible app.one:pages/v#1 true") < 4 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(heard->count("visible app.one:pages/v#1 true"), 4U);
    EXPECT_EQ(clock->elapsed(), std::chrono::milliseconds(150));

    visibility_taken_after = 1000;
    set_surface_page_visible("app.one:pages/never#1", false);
    while (heard->count("visible app.one:pages/never#1 false") < 101 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(heard->count("visible app.one:pages/never#1 false"), 101U);
}

}  // namespace
