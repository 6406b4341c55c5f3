/*
 * Clicks the static Settings entry with its ports faked and checks where each kind of destination
 * leads: a native action, a browser control page or a page of the control app. Two records are
 * compared, the ports' own calls and the calls to the shell services, since one click can touch
 * both. The ports start out working, and a test changes a field to take one thing away. A failure
 * is seen from two sides: the click logs a generic warning, while the direct call returns the
 * precise error.
 */
#include "orvane/shell/runtime/static_settings.h"

#include <gtest/gtest.h>

#include "runtime_fixture.h"

namespace orvane::shell::runtime::test {
namespace {

using sjson = nlohmann::ordered_json;

constexpr std::string_view kSettingsHome = "app.home";
constexpr std::string_view kWarning = "WARN static Settings action 'orvane:static-settings' failed";

// Everything installed and working; the tests take pieces away.
class FakeSettingsPorts : public StaticSettingsPorts {
public:
    // The destination starts empty, so a test has to choose one before a click can succeed. The
    // list at the end holds the declared native actions; an id outside it is turned down before
    // the port is called.
    StaticSettingsTargetsView targets{std::nullopt, std::string(kSettingsHome), {"open-prefs"}};
    bool targets_installed = true;
    bool browser_runtime = true;
    bool authority_live = true;
    bool host_authority = true;
    // Has three states: empty means no running instance, false an instance without a control
    // session, true a control session.
    std::optional<bool> session;  // running_control_session
    std::expected<void, ShellError> ready{};
    std::expected<void, ShellError> opened{};
    std::expected<void, ShellError> native_result{};
    std::string opened_tab = "tab-7";
    // Shared with the code under test, so a test can try the lock after a click and see whether it
    // was given back.
    std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
    std::vector<std::string> calls;

    std::optional<StaticSettingsTargetsView> static_settings_targets() override {
        if (!targets_installed) return std::nullopt;
        return targets;
    }
    bool native_browser_runtime_installed() override { return browser_runtime; }
    bool settings_control_authority_live() override { return authority_live; }
    std::optional<std::string> configured_home_app_id() override { return std::string(kSettingsHome); }
    // The call is recorded before the answer, so failed attempts show up too. Empty means the id
    // is unknown, which differs from an action that ran and failed.
    std::optional<std::expected<void, ShellError>> run_native_settings_action(std::string_view id) override {
        calls.push_back(fmt::format("native {}", id));
        if (id != "open-prefs") return std::nullopt;
        return native_result;
    }
    bool manager_available() override { return true; }
    std::expected<void, ShellError> check_opening_allowed(std::string_view app) override {
        calls.push_back(fmt::format("check {}", app));
        return {};
    }
    std::shared_ptr<std::mutex> per_app_lock(std::string_view) override { return lock; }
    void per_app_lock_remove(std::string_view app) override { calls.push_back(fmt::format("lock_remove {}", app)); }
    std::optional<bool> running_control_session(std::string_view) override { return session; }
    // Clearing the session makes the app look stopped, so it has to be made ready again before a
    // page can open.
    void remove_instance(std::string_view app) override {
        calls.push_back(fmt::format("remove {}", app));
        session.reset();
    }
    std::expected<void, ShellError> ensure_control_app_ready(std::string_view app) override {
        calls.push_back(fmt::format("ensure_ready {}", app));
        // Success leaves a control session behind, which later clicks in the same test find and
        // reuse; a failure leaves the state as it was.
        if (ready) session = true;
        return ready;
    }
    std::expected<void, ShellError> open_ovapp_session(std::string_view app, ovapp::StartupOptions o) override {
        // Getting the lock shows that it is free when the page is opened. It is released at once,
        // and the result becomes part of the recorded text.
        const bool unlocked = lock->try_lock();
        if (unlocked) lock->unlock();
        calls.push_back(fmt::format("open {} page={} query={} unlocked={}", app, o.page_name.value_or("-"), o.query,
                                    unlocked));
        return opened;
    }
    bool native_host_holds_authority() override { return host_authority; }
    // Just this one URL is known as a route, and the comparison is exact, so the caller has to
    // trim the configured route first.
    bool trusted_control_route(std::string_view url) override {
        calls.push_back(fmt::format("route {}", url));
        return url == "orvane://settings";
    }
    std::expected<std::string, ShellError> open_control_tab(std::string_view url, const QueryPairs& pairs) override {
        std::string text;
        // Flattens the pairs in the order received, so {"tab", "privacy"} is recorded as
        // "tab=privacy;".
        for (const auto& [k, v] : pairs) text += fmt::format("{}={};", k, v);
        calls.push_back(fmt::format("open_tab {} {}", url, text));
        return opened_tab;
    }
    bool trusted_control_tab(std::string_view tab) override { return tab == opened_tab; }
};

class StaticSettings : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        services->apps.emplace(kSettingsHome, running(std::string(kSettingsHome)));
        windows::chrome::set_home_control_app_id(std::string(kSettingsHome));
        // Kind 0 gives the shell a Settings entry; the failure test switches to 3, under which
        // there is none.
        set_settings_entry_kind(0);
        ports = std::make_shared<FakeSettingsPorts>();
        // The test keeps the same object that is installed, so changes made through ports take
        // effect on the next click.
        install_static_settings_ports(ports);
    }
    void TearDown() override {
        install_static_settings_ports(nullptr);
        RuntimeTest::TearDown();
    }
    // The services' calls of one click.
    std::vector<std::string> click(sjson payload = {{"panel_id", "orvane:static-settings"}}) {
        // Returns the service calls and empties them. The port calls pile up instead, so a test
        // with several clicks clears those itself.
        dispatch_chrome_event(kSettingsHome, event("static-settings.click", std::move(payload)));
        return services->take();
    }
    std::vector<std::string> warnings() {
        auto lines = log_lines();
        // Keeps the warnings and drops other log lines, so the tests do not depend on those.
        std::erase_if(lines, [](const std::string& l) { return !l.starts_with("WARN"); });
        return lines;
    }

    std::shared_ptr<FakeSettingsPorts> ports;
};

TEST(StaticSettingsUrl, RouteTrimmedOfSpaceThenSlashesAndQueryAsPairs) {
    // Spaces go first, then slashes: "  /settings/ " becomes "/settings/" and then "settings". A
    // slash inside the route stays, as the next check shows.
    EXPECT_EQ(settings_route_url("  /settings/ "), "orvane://settings");
    EXPECT_EQ(settings_route_url("settings/privacy"), "orvane://settings/privacy");
    // Null values are dropped, booleans and numbers become plain text, and an object is written as
    // JSON. The pairs come out sorted by key, so "o" stands before "s" although it was added last.
    const app_context::QueryMap query{
        {"b", true}, {"f", false}, {"n", 3}, {"s", "x y"}, {"z", nullptr}, {"o", nlohmann::json::object()}};
    EXPECT_EQ(settings_query_pairs(query),
              (QueryPairs{{"b", "true"}, {"f", "false"}, {"n", "3"}, {"o", "{}"}, {"s", "x y"}}));
}

TEST_F(StaticSettings, BrowserRouteOpensTheTabAndActivatesItForTheHomeApp) {
    ports->targets.destination = app_context::BrowserControlPage{" /settings/ ", app_context::QueryMap{{"tab", "privacy"}}};
    // The port returns the tab id "tab-7", and the shell services then restore that tab and make
    // it active before the relayout.
    EXPECT_EQ(click(), (std::vector<std::string>{"restore_tab tab-7", "set_active tab-7", "relayout app.home"}));
    EXPECT_EQ(ports->calls,
              (std::vector<std::string>{"route orvane://settings", "open_tab orvane://settings tab=privacy;"}));
    EXPECT_TRUE(warnings().empty());
}

// Each failure ends in the one generic warning and the relayout; the reason is
// not logged. What is missing (Unavailable) is told apart from what is not the
// Settings target (Refused) and from the port's own failure.
TEST_F(StaticSettings, FailuresLogOnlyTheGenericWarningAndRelayout) {
    // Each case changes fresh ports and names the error that the direct call must return. An empty
    // port_calls means the click has to stop before any recorded port call.
    struct Case {
        std::string name;
        std::function<void(FakeSettingsPorts&)> setup;
        ShellError error;
        std::string panel_id = "orvane:static-settings";
        std::vector<std::string> port_calls = {};
    };
    using S = ShellError;
    const std::vector<Case> cases = {
        {"other panel", [](FakeSettingsPorts& p) { p.targets.destination = app_context::NativeAction{"open-prefs"}; },
         S::refused("not the static Settings entry"), "orvane:other"},
        {"no destination", [](FakeSettingsPorts&) {}, S::unavailable("no Settings destination")},
        {"targets not installed", [](FakeSettingsPorts& p) { p.targets_installed = false; },
         S::unavailable("static Settings targets are not installed")},
        {"no browser runtime",
         [](FakeSettingsPorts& p) {
             // A destination that would otherwise work, so the missing runtime is the sole cause
             // of the failure.
             p.targets.destination = app_context::NativeAction{"open-prefs"};
             p.browser_runtime = false;
         },
         S::unavailable("native browser runtime authority is not installed")},
        {"authority not live",
         [](FakeSettingsPorts& p) {
             p.targets.destination = app_context::NativeAction{"open-prefs"};
             p.authority_live = false;
         },
         S::unavailable("native Settings control authority is not live")},
        {"handler error",
         [](FakeSettingsPorts& p) {
             p.targets.destination = app_context::NativeAction{"open-prefs"};
             // This text may appear in the returned error but not in the log, which the exact
             // comparison of the warnings checks.
             p.native_result = std::unexpected(ShellError::failed("secret reason"));
         },
         S::failed("secret reason"), "orvane:static-settings", {"native open-prefs"}},
        {"undeclared action",
         [](FakeSettingsPorts& p) { p.targets.destination = app_context::NativeAction{"format-disk"}; },
         S::not_found("native Settings action is not declared")},
        {"control app mismatch touches no mini-app",
         [](FakeSettingsPorts& p) { p.targets.destination = app_context::ControlAppPage{"app.other", "settings", {}}; },
         S::refused("Settings page is not a page of the control app")},
        {"unknown route",
         [](FakeSettingsPorts& p) { p.targets.destination = app_context::BrowserControlPage{"nowhere", {}}; },
         S::refused("no trusted browser control route for orvane://nowhere"), "orvane:static-settings",
         {"route orvane://nowhere"}},
        {"no host authority",
         [](FakeSettingsPorts& p) {
             // No route lookup is expected, although the port records each one, so the host
             // authority has to be checked before the route.
             p.targets.destination = app_context::BrowserControlPage{"settings", {}};
             p.host_authority = false;
         },
         S::unavailable("trusted browser control operation requires live native host authority")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        *ports = FakeSettingsPorts{};
        // The ports were reset by assignment into the same object, so the installed pointer stays
        // valid and nothing carries over from the case before.
        c.setup(*ports);
        // The relayout follows a failed click too, and no tab is restored or activated.
        EXPECT_EQ(click({{"panel_id", c.panel_id}}), (std::vector<std::string>{"relayout app.home"}));
        EXPECT_EQ(warnings(), (std::vector<std::string>{fmt::format("WARN static Settings action '{}' failed",
                                                                    c.panel_id)}));
        // Compared before the direct call below, which goes through the ports again and may add to
        // the list.
        EXPECT_EQ(ports->calls, c.port_calls);
        // A click has no way to return its error, so the same request is made directly to see the
        // reason.
        EXPECT_EQ(open_static_settings(c.panel_id), std::unexpected(c.error));
    }

    // With no Settings entry nothing is tried either.
    *ports = FakeSettingsPorts{};
    ports->targets.destination = app_context::NativeAction{"open-prefs"};
    // The destination is valid, yet no port call is made: the missing entry is found first.
    set_settings_entry_kind(3);
    EXPECT_EQ(click(), (std::vector<std::string>{"relayout app.home"}));
    EXPECT_EQ(warnings(), (std::vector<std::string>{std::string(kWarning)}));
    EXPECT_TRUE(ports->calls.empty());
    EXPECT_EQ(open_static_settings(kStaticSettingsPanelId), std::unexpected(S::unavailable("no Settings entry")));
}

TEST_F(StaticSettings, MissingPanelIdStopsWithoutRelayout) {
    ports->targets.destination = app_context::NativeAction{"open-prefs"};
    // Without a panel id the event is dropped before Settings is tried, so even the relayout that
    // follows a failed click is absent.
    EXPECT_TRUE(click(sjson::object()).empty());
    EXPECT_TRUE(ports->calls.empty());
}

TEST_F(StaticSettings, NativeActionRuns) {
    ports->targets.destination = app_context::NativeAction{"open-prefs"};
    EXPECT_EQ(click(), (std::vector<std::string>{"relayout app.home"}));
    EXPECT_EQ(ports->calls, (std::vector<std::string>{"native open-prefs"}));
    EXPECT_TRUE(warnings().empty());
}

// A running instance without a ControlApp session is replaced; the page opens after the lock is released.
TEST_F(StaticSettings, ControlAppPageReplacesANonControlInstanceAndOpensThePage) {
    ports->targets.destination =
        app_context::ControlAppPage{std::string(kSettingsHome), "settings", app_context::QueryMap{{"section", "about"}}};
    // An instance is running, but not as a control session. It is removed and made ready again,
    // and the lock entry is dropped before the page opens.
    ports->session = false;
    EXPECT_EQ(click(), (std::vector<std::string>{"relayout app.home"}));
    EXPECT_EQ(ports->calls, (std::vector<std::string>{"check app.home", "remove app.home", "ensure_ready app.home",
                                                      "lock_remove app.home",
                                                      "open app.home page=settings query=section=about unlocked=true"}));
    EXPECT_TRUE(warnings().empty());

    // A running ControlApp session is used as it is; a failed open is accepted while it still runs as one.
    ports->calls.clear();
    // The first click left a control session, so nothing is removed or made ready. Opening then
    // fails, but the session is still there and the click counts as a success.
    ports->opened = std::unexpected(ShellError::refused("page busy"));
    EXPECT_EQ(click(), (std::vector<std::string>{"relayout app.home"}));
    EXPECT_EQ(ports->calls, (std::vector<std::string>{"check app.home", "lock_remove app.home",
                                                      "open app.home page=settings query=section=about unlocked=true"}));
    EXPECT_TRUE(warnings().empty());

    // A failed make-ready fails the click and leaves no lock held.
    ports->calls.clear();
    // With no instance running there is nothing to remove, so the failing step comes right after
    // the check. The page is not opened, yet the lock entry is still dropped.
    ports->session.reset();
    ports->ready = std::unexpected(ShellError::failed("install failed"));
    EXPECT_EQ(click(), (std::vector<std::string>{"relayout app.home"}));
    EXPECT_EQ(ports->calls,
              (std::vector<std::string>{"check app.home", "ensure_ready app.home", "lock_remove app.home"}));
    EXPECT_EQ(warnings(), (std::vector<std::string>{std::string(kWarning)}));
    // Taking the lock proves that the failed click gave it back. It has to be released again,
    // because a mutex must not be destroyed while locked.
    EXPECT_TRUE(ports->lock->try_lock());
    ports->lock->unlock();
}

}  // namespace
}  // namespace orvane::shell::runtime::test
