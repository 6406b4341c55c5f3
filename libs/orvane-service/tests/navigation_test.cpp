/*
 * Follows a navigation target from its JSON form to its opening. Reading checks the shape of the
 * target, resolving checks it against the installed routes and pages, and opening hands it to an
 * installed handler. Activations dispatched before the host is ready wait in a queue, until the
 * drain opens them or a waiter gives up on them. Notification taps add a step in front: a token is
 * looked up in the intent store, and it waits in a queue of its own until the routes are
 * installed. Replaced handlers and hand-set times let the tests run without sleeping.
 */
#include "orvane/service/navigation.h"

#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/log/logging.h"
#include "orvane/log/testing/log_capture.h"
#include "orvane/service/app_link.h"
#include "orvane/service/navigation_intents.h"
#include "orvane/service/navigation_routes.h"
#include "orvane/service/host_services.h"
#include "ostrel/testing/temp_dir.h"

namespace orvane::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::ordered_json;

// Drops, openings and unavailable targets are logged under this name. The merging of repeated taps
// uses another one, so it does not show up in these comparisons.
constexpr std::string_view kDispatch = "orvane_service::navigation::dispatch";

// Every test starts before start-up: no handlers, no routes, host not ready.
class Navigation : public ::testing::Test {
protected:
    // A new object for each test brings back the state before start-up. The tests depend on this,
    // because routes can be installed once and the drain works once.
    HostServices services_;

    // Records every opening through the app opener and the App Link handler.
    void install_recorders() {
        // Only the app id is recorded. Targets that name a page need a separate page opener, which
        // is not installed here.
        install_app_opener([this](const std::string& app_id, const ordered_json&) -> std::expected<void, NavigationError> {
            opened.push_back("app " + app_id);
            return {};
        });
        install_app_link_handler([this](const AppLink& link) {
            opened.push_back("link " + link.app_id.value_or(""));
            return AppLinkOutcome::Handled;
        });
        install_unavailable_notice([this](const NavigationError& error) { notices.push_back(error.message); });
        // The waiters' 45 s sleep is the test's to end.
        set_activation_waiter_starter([this](std::uint64_t sequence) {
            // No real waiter runs. A test plays the part of one by passing a recorded number to
            // expire_pending_activation.
            waiters.push_back(sequence);
            return true;
        });
    }

    std::vector<std::string> opened;
    std::vector<std::string> notices;
    std::vector<std::uint64_t> waiters;
};

// Four activations are queued with ages of 46, 45, 46 and 0 seconds. The limit is inclusive, so
// those of 45 and 0 seconds open, in the order in which they were queued.
TEST_F(Navigation, DrainOpensActivationsUpTo45SecondsOldAndDropsOlderOnes) {
    install_recorders();
    // One fixed time is used both for queuing and for draining. With a second clock reading the
    // activation of 45 seconds would already be slightly too old.
    const auto now = std::chrono::steady_clock::now();
    using S = ActivationSource;
    ASSERT_EQ(dispatch_activation({AppTarget{"app.early", std::nullopt, {}}, S::Tray}, now - 46s), DispatchOutcome::Queued);
    ASSERT_EQ(dispatch_activation({AppTarget{"app.in-time", std::nullopt, {}}, S::Menu}, now - 45s),
              DispatchOutcome::Queued);
    ASSERT_EQ(dispatch_activation({AppLinkTarget{"https://h/ovapp/open?appId=app.link"}, S::AppLink}, now - 46s),
              DispatchOutcome::Queued);
    ASSERT_EQ(dispatch_activation({AppLinkTarget{"https://h/ovapp/open?appId=app.link2"}, S::Banner}, now),
              DispatchOutcome::Queued);
    EXPECT_TRUE(opened.empty()) << "nothing opens before the host is ready";
    EXPECT_EQ(waiters, (std::vector<std::uint64_t>{0, 1, 2, 3})) << "one waiter per queued activation";
    log::testing::LogCapture logs;

    drain_pending_activations(now);

    EXPECT_EQ(opened, (std::vector<std::string>{"app app.in-time", "link app.link2"}));
    // The log names an app target by its id, with the page after a slash if there is one, and ends
    // in parentheses that are empty when there is no query. For an App Link only the kind is
    // logged, so the URL stays out of the log.
    EXPECT_EQ(logs.messages(kDispatch),
              (std::vector<std::string>{"dropping tray activation for app app.early(): the host was not ready in time",
                                        "navigation from menu opened app app.in-time()",
                                        "dropping appLink activation for appLink: the host was not ready in time",
                                        "navigation from banner opened appLink"}));
    EXPECT_TRUE(notices.empty()) << "drops are only logged";
    EXPECT_TRUE(pending_activations()->empty());
    // A waiter that wakes after the drain finds nothing to do.
    EXPECT_FALSE(expire_pending_activation(1));

    // Once per process: afterwards activations open at once and a second drain does nothing.
    EXPECT_EQ(dispatch_activation({AppTarget{"app.late", std::nullopt, {}}, S::Devtool}), DispatchOutcome::Opened);
    // Put into the queue by hand, since dispatching would open it at once now that the host is
    // ready. It stays there because the second drain does not touch the queue.
    pending_activations()->push_back({{AppTarget{"app.stray", std::nullopt, {}}, S::Tray}, 99, now});
    drain_pending_activations(now);
    EXPECT_EQ(opened.back(), "app app.late");
    EXPECT_EQ(pending_activations()->size(), 1u);
    EXPECT_EQ(waiters.size(), 4u) << "no waiter once the host is ready";
}

// The expiry carries no time of its own: the call itself means that the patience is over. It
// removes just the activation with the given number and leaves the tray one for the drain.
TEST_F(Navigation, AWaiterGivesUpOnAnActivationAfterItsPatience) {
    install_recorders();
    const auto now = std::chrono::steady_clock::now();
    ASSERT_EQ(dispatch_activation({AppTarget{"app.slow", "index", {}}, ActivationSource::Notification}, now),
              DispatchOutcome::Queued);
    ASSERT_EQ(dispatch_activation({ActivateTarget{}, ActivationSource::Tray}, now), DispatchOutcome::Queued);
    ASSERT_EQ(waiters.size(), 2u);
    log::testing::LogCapture logs;

    // The first waiter's 45 s are over before the host started.
    EXPECT_TRUE(expire_pending_activation(waiters[0]));
    // The return value tells whether this call removed something, so a waiter that comes too late
    // has no effect.
    EXPECT_FALSE(expire_pending_activation(waiters[0])) << "removed once";
    EXPECT_EQ(logs.messages(kDispatch),
              (std::vector<std::string>{
                  "dropping notification activation for app app.slow/index(): the product did not finish starting in time",
                  "navigation target unavailable: the product did not finish starting in time"}));
    // An expiry also reaches the user through the notice, whereas an activation found too old by
    // the drain is only logged.
    EXPECT_EQ(notices, std::vector<std::string>{"the product did not finish starting in time"});

    drain_pending_activations(now);
    EXPECT_TRUE(opened.empty()) << "the drain no longer sees the expired one; activate opens nothing";
    // An activate target calls none of the recorded handlers, so the log line is the only trace of
    // its success.
    EXPECT_EQ(logs.count_containing("navigation from tray opened activate"), 1u);
}

// An activation without a waiter could stay queued with nothing to end it if the host never became
// ready. It is therefore taken out of the queue again, and the caller and the notice both get the
// error.
TEST_F(Navigation, AnActivationWhoseWaiterCannotStartIsRefused) {
    install_recorders();
    // Replaces the starter set by install_recorders, so it has to come after that call.
    set_activation_waiter_starter([](std::uint64_t) { return false; });
    auto refused = dispatch_activation({ActivateTarget{}, ActivationSource::Menu});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), NavigationError::unavailable("could not start the waiter of a queued activation"));
    EXPECT_TRUE(pending_activations()->empty());
    EXPECT_EQ(notices, std::vector<std::string>{"could not start the waiter of a queued activation"});
}

// Numbers 1 to 8 are queued. The ninth is refused before a waiter is started for it, which is why
// the starter is called only eight times.
TEST_F(Navigation, QueueHoldsAtMostEightActivations) {
    install_recorders();
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(dispatch_activation({ActivateTarget{}, ActivationSource::Tray}));
    auto ninth = dispatch_activation({ActivateTarget{}, ActivationSource::Tray});
    ASSERT_FALSE(ninth);
    EXPECT_EQ(ninth.error().message, "too many activations are already waiting for the host to start");
    EXPECT_EQ(notices, std::vector<std::string>{"too many activations are already waiting for the host to start"});
    EXPECT_EQ(waiters.size(), 8u);
}

// The same kinds of target are resolved in three stages: before any routes exist, after the routes
// are installed, and after a page validator is added. The order matters, because each installation
// changes the answers.
TEST_F(Navigation, ResolveChecksWhatOnlyTheMomentKnows) {
    struct Case {
        std::string name;
        NavigationTarget target;
        std::optional<NavigationError> expected;
    };
    const auto check = [](const std::vector<Case>& cases) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            auto resolved = resolve_navigation_target(c.target);
            if (c.expected) {
                // A failed assertion leaves only this lambda. The remaining cases of the same
                // table are skipped, but the test goes on with the next table.
                ASSERT_FALSE(resolved);
                EXPECT_EQ(resolved.error(), *c.expected);
            } else {
                EXPECT_TRUE(resolved) << resolved.error().message;
            }
        }
    };
    // The app page passes in this table because no page validator is installed yet, so the name is
    // not checked at all.
    check({
        {"activate", ActivateTarget{}, std::nullopt},
        {"app", AppTarget{"a", "index", {}}, std::nullopt},
        {"page without a home app", PageTarget{"index", {}},
         NavigationError::invalid_target("this product has no home ovapp")},
        {"route before the registry", RouteTarget{"feature", {}},
         NavigationError::unavailable("navigation routes are not registered yet")},
        {"App Link over http", AppLinkTarget{"http://h/ovapp/open?appId=a"},
         NavigationError::invalid_target("target.url must be an https URL on a configured App Link host")},
        {"App Link", AppLinkTarget{"https://h/ovapp/open?appId=a"}, std::nullopt},
    });
    // The later "feature" replaces the earlier one, parameters and all.
    using Kind = RouteParam::Kind;
    // Three entries give a count of 2, since names and not entries are counted. The handlers may
    // be null because resolving only checks the declaration and does not open the route.
    ASSERT_EQ(install_navigation_routes({{"feature", nullptr, {{"x", Kind::Any, true}}},
                                         {"other", nullptr, {}},
                                         {"feature", nullptr,
                                          {{"count", Kind::Number, true}, {"label", Kind::String, false},
                                           {"on", Kind::Boolean, false}, {"list", Kind::Any, false}}}}),
              2u);
    // Even an empty list is refused the second time, so the routes checked below are still those
    // of the first call.
    auto again = install_navigation_routes({});
    ASSERT_FALSE(again);
    EXPECT_EQ(to_string(again.error()), "navigation routes were already installed");
    const auto invalid = [](std::string m) { return std::optional(NavigationError::invalid_target(std::move(m))); };
    // The parameter x is refused because its declaration went away with the earlier "feature".
    // These targets are built in code and have not been through the JSON reader, so resolving
    // checks the nesting again. That check comes before the one for the type: a nested list for
    // count, declared as a number, is reported as too deep.
    check({
        {"known route", RouteTarget{"feature", ordered_json{{"count", 1.5}, {"list", {1, 2}}}}, std::nullopt},
        {"unknown route", RouteTarget{"missing", {}}, invalid("unknown navigation route 'missing'")},
        {"a required parameter left out", RouteTarget{"feature", ordered_json{{"label", "a"}}},
         invalid("route 'feature' requires count")},
        {"a number given as text", RouteTarget{"feature", ordered_json{{"count", "1"}}},
         invalid("route 'feature' expects count to be a number")},
        {"a boolean given as a number", RouteTarget{"feature", ordered_json{{"count", 1}, {"on", 1}}},
         invalid("route 'feature' expects on to be a boolean")},
        {"an undeclared parameter", RouteTarget{"feature", ordered_json{{"count", 1}, {"x", 1}}},
         invalid("route 'feature' has no parameter x")},
        {"params built deeper than the reader allows", RouteTarget{"feature", ordered_json{{"count", {{1}}}}},
         invalid("target.params.count nests deeper than 2 levels")},
        {"a query built with an object", AppTarget{"a", std::nullopt, ordered_json{{"k", {{"n", 1}}}}},
         invalid("target.query.k nests deeper than 1 levels")},
    });
    // The page check is the host's; here a validator that knows one page.
    ASSERT_TRUE(install_page_validator(
        [](const std::string& app, const std::optional<std::string>& page) -> std::expected<void, NavigationError> {
            // A target without a page means the entry page of the app, so the validator has to
            // accept an absent name as well.
            if (app == "a" && (!page || *page == "index")) return {};
            return std::unexpected(NavigationError::invalid_target("no such page"));
        }));
    // With the validator in place an unknown page is refused, while the targets for "index" and
    // for the entry page still resolve.
    check({
        {"a known page", AppTarget{"a", "index", {}}, std::nullopt},
        {"the entry page", AppTarget{"a", std::nullopt, {}}, std::nullopt},
        {"an unknown page", AppTarget{"a", "other", {}}, invalid("no such page")},
    });
}

TEST_F(Navigation, OpeningReportsWhatCannotOpen) {
    // Only the notice is installed. Without the recorders there is no opener and no link handler,
    // which is what the refusals below need.
    install_unavailable_notice([this](const NavigationError& error) { notices.push_back(error.message); });
    ordered_json seen_params;
    ASSERT_TRUE(install_navigation_routes({{"feature", [&](const ordered_json& params) -> std::expected<void, NavigationError> {
                                                seen_params = params;
                                                return {};
                                            }, {}}}));
    log::testing::LogCapture logs;

    // Opens directly, without the queue, so it works although the host was never marked ready by a
    // drain.
    EXPECT_TRUE(open_activation({RouteTarget{"feature", ordered_json{{"tab", "news"}}}, ActivationSource::Devtool}));
    EXPECT_EQ(seen_params, (ordered_json{{"tab", "news"}}));
    // An app without a page and an app with one need different openers, so the two calls fail with
    // different messages.
    EXPECT_FALSE(open_activation({AppTarget{"a", std::nullopt, {}}, ActivationSource::Devtool}));
    EXPECT_FALSE(open_activation({AppTarget{"a", "index", {}}, ActivationSource::Devtool}));
    EXPECT_FALSE(open_activation({AppLinkTarget{"https://h/ovapp/open?appId=a"}, ActivationSource::Devtool}));
    // Opening looks the name up again and does not rely on an earlier resolve, so it reports an
    // unregistered route by itself.
    EXPECT_FALSE(open_activation({RouteTarget{"gone", {}}, ActivationSource::Devtool}));

    const std::vector<std::string> expected = {"no ovapp opener is installed", "no ovapp page opener is installed",
                                               "no App Link handler is installed",
                                               "navigation route 'gone' is no longer registered"};
    EXPECT_EQ(notices, expected);
    // The successful opening logs the parameter name tab but not its value "news". Each failure is
    // logged once with a common prefix and given to the notice without it.
    std::vector<std::string> logged = {"navigation from devtool opened route feature(tab)"};
    for (const auto& m : expected) logged.push_back("navigation target unavailable: " + m);
    EXPECT_EQ(logs.messages(kDispatch), logged);
}

// Copies a whole string and not a single char, as is needed for "ä", which takes two bytes in
// UTF-8.
std::string repeat(std::string_view text, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += text;
    return out;
}
std::string page_json(const std::string& page) {
    return ordered_json{{"kind", "page"}, {"page", page}}.dump();
}
std::string route_json(const std::string& name) {
    return ordered_json{{"kind", "route"}, {"name", name}}.dump();
}
// A page (query) or route (params) target whose map has `entries` entries
// "k00".. with string values of `value_size` characters, the first `longer`
// characters longer: 16 entries take 16 * value_size + 145 + longer bytes.
std::string map_json(const std::string& field, int entries, std::size_t value_size, std::size_t longer = 0) {
    // Starting from an explicit object makes zero entries serialize as {} and not as null.
    ordered_json map = ordered_json::object();
    // Two-digit numbers keep the keys equally long. Each entry adds 8 bytes to its value: 5 for
    // the quoted key, 1 for the colon and 2 for the quotes of the value. For 16 entries that is
    // 128, and with 15 commas and 2 braces it makes 145. A value size of 118 gives 1888 + 145 =
    // 2033 bytes, so 15 more reach 2048 and 16 more reach 2049.
    for (int i = 0; i < entries; ++i) map[fmt::format("k{:02}", i)] = std::string(value_size + (i ? 0 : longer), 'v');
    if (field == "query") return ordered_json{{"kind", "page"}, {"page", "p"}, {"query", map}}.dump();
    return ordered_json{{"kind", "route"}, {"name", "r"}, {"params", map}}.dump();
}

// Each text is read once, and the complete result is compared, be it a target or an error with its
// exact message.
TEST_F(Navigation, TargetsReadFromTheirJsonForm) {
    struct Case {
        std::string json;
        std::expected<NavigationTarget, NavigationError> expected;
    };
    const auto invalid = [](std::string m) { return std::unexpected(NavigationError::invalid_target(std::move(m))); };
    // Some inputs read to a normal form: an absent query or params becomes an empty object, a null
    // page counts as no page, and names are trimmed before their length is counted. Control and
    // invisible characters in a refused kind are shown escaped in the message.
    const std::vector<Case> cases = {
        {R"({"kind":"activate"})", ActivateTarget{}},
        {R"({"kind":"page","page":"  index "})", PageTarget{"index", ordered_json::object()}},
        {R"({"kind":"app","appId":"a","page":null,"query":{"k":1}})", AppTarget{"a", std::nullopt, ordered_json{{"k", 1}}}},
        {R"({"kind":"route","name":"r"})", RouteTarget{"r", ordered_json::object()}},
        {R"({"kind":"appLink","url":"https://h/x"})", AppLinkTarget{"https://h/x"}},
        {R"([])", invalid("target must be an object")},
        {R"({"kind":5})", invalid("target.kind is required")},
        {R"({"kind":"activate","page":"x"})", invalid("target.page does not belong to this kind")},
        {R"({"kind":"app","appId":""})", invalid("target.appId is required")},
        {R"({"kind":"app","appId":"a","page":3})", invalid("target.page must be a string")},
        {R"({"kind":"page","page":"p","query":[]})", invalid("target.query must be an object")},
        {R"({"kind":"route","name":"r","params":1})", invalid("target.params must be an object")},
        {R"({"kind":"appLink"})", invalid("target.url is required")},
        {R"({"kind":"tab\n"})", invalid("target.kind must be activate, page, app, route, or appLink, not \"tab\\n\"")},
        {R"({"kind":"\u0000\u200b"})",
         invalid("target.kind must be activate, page, app, route, or appLink, not \"\\0\\u{200b}\"")},
        // Names: 1–64 counted in scalars (ä is two bytes), trimmed, no path.
        {page_json(std::string(64, 'p')), PageTarget{std::string(64, 'p'), ordered_json::object()}},
        {page_json(repeat("\u00e4", 64)), PageTarget{repeat("\u00e4", 64), ordered_json::object()}},
        {page_json(std::string(65, 'p')), invalid("target.page must be 1\u201364 characters")},
        {page_json("   "), invalid("target.page must be 1\u201364 characters")},
        {page_json("pages/index"), invalid("target.page must be a configured page name, not a path")},
        {R"({"kind":"app","appId":"a","page":"p#x"})", invalid("target.page must be a configured page name, not a path")},
        {R"({"kind":"route","name":""})", invalid("target.name must be 1\u201364 characters")},
        {route_json(std::string(64, 'r')), RouteTarget{std::string(64, 'r'), ordered_json::object()}},
        {route_json(std::string(65, 'r')), invalid("target.name must be 1\u201364 characters")},
        {route_json("a b"), invalid("target.name may use letters, digits, '.', '_', and '-' only")},
        {route_json("A.b_c-9"), RouteTarget{"A.b_c-9", ordered_json::object()}},
        // Maps: the value check before the depth check, 16 entries, 2048 bytes.
        {R"({"kind":"page","page":"p","query":{"k":[1]}})",
         invalid("target.query.k must be a string, number, boolean, or null")},
        {R"({"kind":"route","name":"r","params":{"k":[1,2]}})", RouteTarget{"r", ordered_json{{"k", {1, 2}}}}},
        {R"({"kind":"route","name":"r","params":{"k":[[1]]}})", invalid("target.params.k nests deeper than 2 levels")},
        {map_json("query", 17, 1), invalid("target.query takes at most 16 entries")},
        {map_json("params", 17, 1), invalid("target.params takes at most 16 entries")},
        {map_json("query", 16, 118, 16), invalid("target.query serializes to 2049 bytes, over the 2048 byte limit")},
        {map_json("params", 16, 118, 16), invalid("target.params serializes to 2049 bytes, over the 2048 byte limit")},
    };
    // The other side of the limit: 2048 bytes are still accepted, one byte less than the refused
    // maps above.
    EXPECT_TRUE(validate_intent_target(ordered_json::parse(map_json("query", 16, 118, 15)))) << "2048 bytes";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(validate_intent_target(ordered_json::parse(c.json)), c.expected);
    }
}

// Adds an intent store on disk to the start-up state of the base fixture. A test writes the file
// first and then has the store recover or configure the folder, so the taps find their records
// there.
class NotificationTaps : public Navigation {
protected:
    ostrel::testing::TempDir temp;
    fs::path dir() const { return temp.path() / "app_state"; }

    // Writes the text by hand and not through the store, so a test can place records that a
    // reservation would not produce, such as one from another scope or with a bad target.
    void write_store(const std::vector<std::string>& records) {
        fs::create_directories(dir());
        std::string text = R"({"v":1,"nextGeneration":9,"records":[)";
        for (std::size_t i = 0; i < records.size(); ++i) text += (i ? "," : "") + records[i];
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete when the method returns.
        std::ofstream(dir() / "navigation-intents.json") << text << "]}";
    }
    // The token is also used in the id and the app id, so a tap on t1 is expected to open
    // "app.t1". The creation time is the present, which keeps a record that becomes consumed too
    // young to be purged.
    static std::string record(std::string token, std::string status, std::string scope = "orvane/prod") {
        return fmt::format(R"({{"v":1,"scope":"{}","owner":null,"id":"id-{}","generation":1,"token":"{}",)"
                           R"("target":{{"kind":"app","appId":"app.{}"}},"createdMs":{},"status":"{}"}})",
                           scope, token, token, token, unix_time_millis(), status);
    }
};

// An early tap waits twice: first as a token until the routes are installed and the pending taps
// are resolved, then as an activation until the host is ready.
TEST_F(NotificationTaps, EarlyTapsWaitForTheRoutesThenOpenOnce) {
    install_recorders();
    write_store({record("t1", "posted")});
    recover_navigation_intents(dir());

    EXPECT_EQ(resolve_notification_tap("  \t "), TapOutcome::Ignored);
    // The token is trimmed before it is queued, which is why " t1 " and "t1" count as the same tap
    // below.
    EXPECT_EQ(resolve_notification_tap(" t1 "), TapOutcome::Queued);
    EXPECT_EQ(resolve_notification_tap("t1"), TapOutcome::Queued);
    EXPECT_EQ(pending_notification_taps()->size(), 1u) << "a repeated token is queued once";

    // An empty table is enough: what the taps wait for is that the routes have been installed, not
    // that there are some. The waiting taps are then resolved by the separate call that follows.
    ASSERT_TRUE(install_navigation_routes({}));
    resolve_pending_notification_taps();
    EXPECT_TRUE(pending_notification_taps()->empty());
    EXPECT_TRUE(opened.empty()) << "the tap's activation waits for the host";
    drain_pending_activations();
    EXPECT_EQ(opened, std::vector<std::string>{"app app.t1"});

    // The record is consumed and written back; a second tap is a repeat.
    {
        // The block gives the handle back before the next tap, which has to look at the same
        // store.
        auto store = lock_navigation_intents();
        ASSERT_EQ(store->records.size(), 1u);
        EXPECT_EQ(store->records[0].status, IntentStatus::Consumed);
    }
    std::ifstream file(dir() / "navigation-intents.json");
    EXPECT_EQ(ordered_json::parse(file)["records"][0]["status"], "consumed");
    // The consumed record is kept so that a second tap can be told apart from an unknown token. It
    // is answered as a repeat, not as an error, and opens nothing.
    EXPECT_EQ(resolve_notification_tap("t1"), TapOutcome::Repeat);
    EXPECT_EQ(opened.size(), 1u);
}

// Runs the whole way without a hand-written file: reserve, refuse while pending, commit, open, and
// merge the second tap.
TEST_F(NotificationTaps, AReservedAndCommittedIntentOpensOnceThenMerges) {
    install_recorders();
    recover_navigation_intents(dir());
    ASSERT_TRUE(install_navigation_routes({}));
    auto token = reserve_navigation_intent("app.a", "n1", {{"kind", "app"}, {"appId", "app.c"}});
    ASSERT_TRUE(token) << to_string(token.error());
    // Not yet confirmed by the system: refused.
    EXPECT_FALSE(resolve_notification_tap(*token));
    // The refused tap left the pending record in place, so the commit can still confirm it and the
    // same token works afterwards.
    commit_navigation_intent(*token);
    // The routes are installed, so the tap is dispatched and not held as a token. The app opens
    // only with the drain that follows, because the host is not ready yet.
    EXPECT_EQ(resolve_notification_tap(*token), TapOutcome::Dispatched);
    drain_pending_activations();
    log::testing::LogCapture logs;
    // The former level is worked out before debug lines are switched on, and it is put back right
    // after the one tap that needs them.
    const auto level = log::enabled(log::Level::Debug) ? log::Level::Debug : log::Level::Info;
    log::set_log_level(log::Level::Debug);  // the merge is a debug line
    EXPECT_EQ(resolve_notification_tap(*token), TapOutcome::Repeat);
    log::set_log_level(level);
    // Gives a wrongly dispatched second activation the chance to open, so that the single entry
    // checked below means something.
    drain_pending_activations();
    EXPECT_EQ(opened, std::vector<std::string>{"app app.c"});
    EXPECT_EQ(logs.messages("orvane_service::navigation"),
              std::vector<std::string>{"merging a repeat notification activation"});
}

// Covers four reasons for a refusal: no record, a record still pending, a record from another
// scope, and a stored target that does not read. The last one loads without complaint, since the
// target is checked only when it is tapped.
TEST_F(NotificationTaps, RefusedTapsAreReported) {
    install_recorders();
    write_store({record("pending", "pending"), record("foreign", "posted", "other/dev"),
                 R"({"v":1,"scope":"orvane/prod","id":"x","generation":1,"token":"broken","target":{"kind":"nope"},"createdMs":1,"status":"posted"})"});
    {
        // The folder is only configured here and not read; the records are loaded by a later call.
        // The block gives the handle back before that.
        auto store = lock_navigation_intents();
        configure_navigation_intents(*store, dir());  // not recovered: the pending record stays
    }
    ASSERT_TRUE(install_navigation_routes({}));
    // Makes the host ready, so that a tap let through by mistake would open at once and show up in
    // the list of openings instead of waiting in the queue.
    drain_pending_activations();

    const std::vector<std::pair<std::string, std::string>> cases = {
        {"unknown", "this notification's target is no longer available"},
        {"pending", "this notification was never confirmed by the system"},
        {"foreign", "this notification belongs to a different install of the product"},
        {"broken",
         "stored navigation target is unreadable: target.kind must be activate, page, app, route, or appLink, not "
         "\"nope\""},
    };
    for (const auto& [token, message] : cases) {
        SCOPED_TRACE(token);
        auto tapped = resolve_notification_tap(token);
        ASSERT_FALSE(tapped);
        // The caller and the user get the same message: the error is returned from the tap and
        // also passed to the notice.
        EXPECT_EQ(tapped.error(), NavigationError::unavailable(message));
        EXPECT_EQ(notices.back(), message);
    }
    EXPECT_TRUE(opened.empty());
    // A refusal neither consumes nor deletes the record, so a pending one could still be committed
    // and tapped later.
    EXPECT_EQ(lock_navigation_intents()->records.size(), 3u) << "refused records stay";
}

}  // namespace
}  // namespace orvane::service
