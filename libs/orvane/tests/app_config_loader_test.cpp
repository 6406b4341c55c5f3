/*
 * Checks how app.json and an optional ui.json in an assets directory become an AppConfig, and what
 * is logged when they do not. The fixture writes the files to a temporary directory, runs the
 * loader while capturing the log, and returns both results together. Its two helpers build on
 * that: one demands no config and a single error line, the other a config and a silent log. The
 * tests at the end call the development defaults and the settings destination checks directly,
 * without files.
 */
#include "orvane/host/app_config_loader.h"
#include "loader_test_support.h"

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvane/log/testing/log_capture.h"
#include "ostrel/testing/temp_dir.h"

namespace orvane::host {
namespace {

using app_context::AppConfig;
using app_context::PanelContentKind;
using app_context::PanelPosition;

// Starts the log line for a broken rule. Text that cannot be read as an app.json record gets a
// different prefix, built in ReaderErrorsAreParseFailures.
constexpr std::string_view kPrefixInvalid = "Failed to load app configuration: invalid app config: ";

// Keeps the config and the log of one load together, so a test can check that a refusal was
// reported and that a success said nothing.
struct Outcome {
    std::optional<AppConfig> config;
    std::vector<std::string> logged;  // "level|target|message"
};

// GoogleTest builds a new fixture for each test, so files do not carry over between tests. Within
// a test they stay until overwritten, so an earlier ui.json would also affect a later load.
class LoadAppConfigTest : public ::testing::Test {
protected:
    void write(std::string_view name, std::string_view text) {
        // Replaces any earlier file of that name. The temporary stream closes at the end of the
        // statement, so the text is on disk before a load opens it, and binary mode keeps the
        // newlines as written.
        std::ofstream(assets_ / std::string(name), std::ios::binary) << text;
    }

    Outcome load() {
        log::testing::LogCapture logs;
        Outcome out;
        out.config = load_app_config(config_for(assets_.path()));
        for (const auto& record : logs.take()) {
            // A record without a target leaves the middle part empty, as in "error||message".
            out.logged.push_back(std::string(log::to_string(record.level())) + "|" +
                                 record.target().value_or("") + "|" + record.message());
        }
        return out;
    }

    // Loads `app_json` and expects exactly one error line, `message`.
    void expect_refused(std::string_view app_json, std::string_view message, std::string_view what) {
        write("app.json", app_json);
        const Outcome out = load();
        EXPECT_FALSE(out.config.has_value()) << what;
        // Comparing the whole vector checks level, target and text at once, and also fails if a
        // second line follows the first error.
        EXPECT_EQ(out.logged, std::vector<std::string>{"error|orvane::bootstrap|" + std::string(message)}) << what;
    }

    AppConfig expect_loaded(std::string_view app_json, std::string_view what = "") {
        write("app.json", app_json);
        Outcome out = load();
        EXPECT_TRUE(out.logged.empty()) << what << ": " << (out.logged.empty() ? "" : out.logged.front());
        if (!out.config) {
            // ASSERT macros work only in functions that return void, so the failure is added by
            // hand. The caller goes on with a default AppConfig and may report further mismatches.
            ADD_FAILURE() << what << ": not loaded";
            return {};
        }
        return *out.config;
    }

    ostrel::testing::TempDir assets_;
};

// A valid identity, for the cases that test something else.
std::string with_identity(std::string_view rest) {
    // The literal leaves its object open and the closing brace is added last, so the argument must
    // be empty or begin with a comma.
    return std::string(R"({"productName":"Ostrel","productVersion":"1.0.0")") + std::string(rest) + "}";
}

// Several inputs break more than one rule, and the expected message fixes which is reported. With
// both identity fields empty it is productName; for a panel with empty id, label and content it is
// the id. Changing the order of the checks therefore fails here even if each rule still holds.
TEST_F(LoadAppConfigTest, RefusesTheFirstBrokenRule) {
    struct Case {
        const char* app_json;
        const char* message;
    };
    const Case cases[] = {
        // Identity, in rule order.
        {R"({"productName":"","productVersion":""})", "productName is mandatory and cannot be empty"},
        {R"({"productName":"x","productVersion":""})", "productVersion is mandatory and cannot be empty"},
        {R"({"productName":"x","productVersion":"1.2"})",
         "productVersion must be a semantic version (major.minor.patch)"},
        {R"({"productName":"x","productVersion":"01.2.3"})",
         "productVersion must be a semantic version (major.minor.patch)"},
        {R"({"productName":"x","productVersion":" "})",
         "productVersion must be a semantic version (major.minor.patch)"},
        {R"({"productName":"x","productVersion":"1.0.0","homeAppId":"app.home"})",
         "homeAppId and homeAppVersion must either both be set or both be omitted"},
        {R"({"productName":"x","productVersion":"1.0.0","homeAppVersion":"1.0.0"})",
         "homeAppId and homeAppVersion must either both be set or both be omitted"},
        {R"({"productName":"x","productVersion":"1.0.0","homeAppId":"a","homeAppVersion":"1.0"})",
         "homeAppVersion must be a semantic version (major.minor.patch)"},
        // Settings destination.
        {R"({"productName":"x","productVersion":"1.0.0",
             "settingsDestination":{"kind":"controlAppPage","appId":"","page":""}})",
         "settingsDestination.appId must not be empty"},
        {R"({"productName":"x","productVersion":"1.0.0",
             "settingsDestination":{"kind":"controlAppPage","appId":"app.settings","page":" \t "}})",
         "settingsDestination.page must not be empty"},
        {R"({"productName":"x","productVersion":"1.0.0",
             "settingsDestination":{"kind":"controlAppPage","appId":"a","page":"p",
                                    "query":{"a":null,"tabs":[1],"z":{}}}})",
         "settingsDestination query value for 'tabs' must be a string, number, boolean, or null"},
        {R"({"productName":"x","productVersion":"1.0.0",
             "settingsDestination":{"kind":"browserControlPage","route":"r","query":{" ":"v"}}})",
         "settingsDestination query keys must not be empty"},
        {R"({"productName":"x","productVersion":"1.0.0",
             "settingsDestination":{"kind":"browserControlPage","route":"\u3000"}})",
         "settingsDestination.route must not be empty"},
        {R"({"productName":"x","productVersion":"1.0.0",
             "settingsDestination":{"kind":"nativeAction","actionId":""}})",
         "settingsDestination.actionId must not be empty"},
        // Panels.
        {R"({"productName":"x","productVersion":"1.0.0",
             "panels":{"items":[{"id":"","label":"","icon":"","content":{}}]}})",
         "panels.items[].id cannot be empty"},
        {R"({"productName":"x","productVersion":"1.0.0",
             "panels":{"items":[{"id":"p","label":"","icon":"","content":{}}]}})",
         "panel 'p' label cannot be empty"},
        {R"({"productName":"x","productVersion":"1.0.0",
             "panels":{"items":[{"id":"p","label":"P","icon":"","content":{}}]}})",
         "panel 'p' content.appId cannot be empty"},
        {R"({"productName":"x","productVersion":"1.0.0","panels":{"items":[
             {"id":"p","label":"P","icon":"","position":"left","content":{"appId":"a"}},
             {"id":"p","label":"Q","icon":"","position":"right","content":{"appId":"b"}}]}})",
         "duplicate panel id 'p'"},
        {R"({"productName":"x","productVersion":"1.0.0","panels":{"items":[
             {"id":"p","label":"P","icon":"","content":{"appId":"a"}},
             {"id":"q","label":"Q","icon":"","content":{"kind":"terminal"}}]}})",
         "only one panel is supported at position 'right'"},
        {R"({"productName":"x","productVersion":"1.0.0","panels":{"items":[
             {"id":"p","label":"P","icon":"","position":"left","content":{"appId":"a"}},
             {"id":"q","label":"Q","icon":"","position":"top","content":{"appId":"a"}}]}})",
         "panel appId 'a' must be unique"},
    };
    for (const Case& c : cases) {
        // The JSON text doubles as the label, so a failure shows which case broke.
        expect_refused(c.app_json, std::string(kPrefixInvalid) + c.message, c.app_json);
    }
}

// A missing required field is reported by the reader, with a position, and not as a broken rule.
// An empty productName gets past the reader and is refused later, under the other prefix.
TEST_F(LoadAppConfigTest, ReaderErrorsAreParseFailures) {
    const std::string prefix = "Failed to load app configuration: invalid app.json: Failed to parse app.json: ";
    expect_refused("{}", prefix + "missing field `productName` at line 1 column 2", "no productName");
    // The object closes at column 44 and a space follows, so the stray x is at column 46.
    expect_refused(R"({"productName":"x","productVersion":"1.0.0"} x)",
                   prefix + "trailing characters at line 1 column 46", "trailing text");
    expect_refused("", prefix + "EOF while parsing a value at line 1 column 0", "empty file");
}

TEST_F(LoadAppConfigTest, AcceptsWhatTheRulesAllow) {
    // Blanks count as set; pre-release versions pass; no home pair skips its version.
    AppConfig config = expect_loaded(R"({"productName":" ","productVersion":"1.2.3-beta.1+build.007"})", "blanks");
    // The name is neither trimmed nor refused for being blank, unlike the settings destination
    // fields, where a blank counts as empty.
    EXPECT_EQ(config.product_name, " ");
    EXPECT_EQ(config.product_version, "1.2.3-beta.1+build.007");
    // A missing homeAppId comes out as an empty string, not as an empty optional.
    EXPECT_TRUE(config.home_app_id.empty());

    expect_loaded(with_identity(R"(,"homeAppId":"app.home","homeAppVersion":"0.1.0")"), "home pair");

    config = expect_loaded(with_identity(R"(,"settingsDestination":{"kind":"controlAppPage","appId":"a",
        "page":"p","query":{"n":null,"b":true,"i":1,"s":"x"}})"),
                           "scalar query values");
    // Null, boolean, number and string are the query values the rule allows; arrays and objects
    // are refused in the table above.
    EXPECT_TRUE(config.settings_destination.has_value());

    // Terminal panels take no part in the app-id checks.
    config = expect_loaded(with_identity(R"(,"panels":{"items":[
        {"id":"t1","label":"T1","icon":"","position":"left","content":{"kind":"terminal"}},
        {"id":"t2","label":"T2","icon":"","position":"bottom","content":{"kind":"terminal"}}]})"),
                           "two terminals");
    // The two terminals sit at different positions because that rule does apply to them: the table
    // above has a terminal refused at a taken 'right'.
    ASSERT_TRUE(config.panels.has_value());
    EXPECT_EQ(config.panels->items.size(), 2u);
}

// A theme that sets nothing is dropped as a whole. The first input has an empty light part, a null
// accent colour and the appearance "auto", and ends up with no theme. One real value keeps the
// theme, and its empty parts are still cleared.
TEST_F(LoadAppConfigTest, NormalisesTheTheme) {
    AppConfig config = expect_loaded(
        with_identity(R"(,"theme":{"light":{},"dark":{"accentColor":null},"defaultAppearance":"auto"})"));
    EXPECT_FALSE(config.theme.has_value());

    config = expect_loaded(with_identity(R"(,"theme":{"light":{},"defaultAppearance":"dark"})"));
    ASSERT_TRUE(config.theme.has_value());
    EXPECT_FALSE(config.theme->light.has_value());
    EXPECT_EQ(config.theme->default_appearance, app_context::AppearancePreference::Dark);

    config = expect_loaded(
        with_identity(R"(,"theme":{"dark":{"accentColor":"#0A84FF"},"defaultAppearance":"auto"})"));
    ASSERT_TRUE(config.theme.has_value());
    // The six hex digits are read as one number, so red 0x0A is the highest byte, then green 0x84,
    // then blue 0xFF.
    EXPECT_EQ(config.theme->dark->accent_color, 0x0A84FFu);
    // "auto" is stored as no preference, whereas "dark" above is kept as a value.
    EXPECT_FALSE(config.theme->default_appearance.has_value());
}

TEST_F(LoadAppConfigTest, ReportsAnAppJsonThatCannotBeOpened) {
    // Nothing has been written yet, so this load finds no app.json at all.
    const Outcome missing = load();
    EXPECT_FALSE(missing.config.has_value());
    EXPECT_EQ(missing.logged,
              std::vector<std::string>{"error|orvane::bootstrap|failed to initialize app configuration: "
                                       "Asset not found: " + (assets_ / "app.json").string()});

    // A directory of that name exists but cannot be read as a file, which leads to the other
    // error. Just the start of that message is compared.
    std::filesystem::create_directory(assets_ / "app.json");
    const Outcome out = load();
    EXPECT_FALSE(out.config.has_value());
    ASSERT_EQ(out.logged.size(), 1u);
    EXPECT_TRUE(out.logged[0].starts_with(
        "error|orvane::bootstrap|failed to initialize app configuration: Platform error: failed to open asset "))
        << out.logged[0];
}

// The panel's id, position and app id are each repeated by some surface in the merge test below,
// so changing one here alters what that test covers.
constexpr std::string_view kAppWithPanel = R"({"productName":"x","productVersion":"1.0.0","panels":{"items":[
    {"id":"chat","label":"Chat","icon":"","position":"right","content":{"appId":"app.chat"}}]}})";

TEST_F(LoadAppConfigTest, MergesUiSurfacesAfterAppJsonPanels) {
    write("app.json", kAppWithPanel);
    // Four surfaces are offered and one is added. "main" repeats no id, position or app id of the
    // panel, so its role is what keeps it out: the surfaces taken here are asides.
    write("ui.json", R"({
        "surfaces": [
            {"id": "chat", "role": "aside", "edge": "left", "content": {"kind": "ovapp", "appId": "app.other"}},
            {"id": "notes", "role": "aside", "edge": "right", "content": {"kind": "ovapp", "appId": "app.chat"}},
            {"id": "notes", "role": "aside", "edge": "top", "content": {"kind": "ovapp", "appId": "app.notes"}},
            {"id": "main", "role": "main", "edge": "left", "content": {"kind": "ovapp", "appId": "app.main"}}
        ],
        "activators": [{"label": "Notes", "icon": "notes.svg", "action": {"surface": "notes"}}]
    })");
    const Outcome out = load();
    EXPECT_TRUE(out.logged.empty());
    ASSERT_TRUE(out.config && out.config->panels);
    const auto& items = out.config->panels->items;
    // The app.json entry wins over the same id; a taken position or app id is
    // not checked for merged items; the second "notes" is dropped.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].id, "chat");
    EXPECT_EQ(items[0].content.app_id, "app.chat");
    EXPECT_EQ(items[1].id, "notes");
    // The surface carries no label or icon; both come from the activator whose action names
    // "notes".
    EXPECT_EQ(items[1].label, "Notes");
    EXPECT_EQ(items[1].icon, "notes.svg");
    EXPECT_EQ(items[1].position, PanelPosition::Right);
}

// Without panels in app.json the surfaces are taken over as they come, so both "term" entries
// stay. The duplicate id check belongs to merging with existing panels. A value of the wrong type
// for activators does not spoil the surfaces.
TEST_F(LoadAppConfigTest, UiSurfacesBecomeThePanelsWhenAppJsonHasNone) {
    write("app.json", R"({"productName":"x","productVersion":"1.0.0"})");
    write("ui.json", R"({"surfaces": [
        {"id": "term", "role": "aside", "edge": "bottom", "content": {"kind": "native", "name": "terminal"}},
        {"id": "term", "role": "aside", "edge": "bottom", "content": {"kind": "native", "name": "terminal"}}
    ], "activators": "ignored"})");
    const Outcome out = load();
    ASSERT_TRUE(out.config && out.config->panels);
    ASSERT_EQ(out.config->panels->items.size(), 2u);
    EXPECT_EQ(out.config->panels->items[1].content.kind, PanelContentKind::Terminal);
    // No activator names this surface, so its id serves as the label.
    EXPECT_EQ(out.config->panels->items[1].label, "term");
}

// A ui.json that cannot be used is not an error: the config equals the one loaded without it, and
// nothing is logged.
TEST_F(LoadAppConfigTest, UnusableUiJsonLeavesAppJsonAsItIs) {
    // Must be loaded before any ui.json is written, as it is the expected result for the cases
    // that follow.
    const AppConfig base = expect_loaded(kAppWithPanel, "without ui.json");
    const char* ui_files[] = {
        R"({"surfaces": [)",                 // not JSON
        R"({"surfaces": {"id": "x"}})",      // surfaces not an array
        R"([{"surfaces": []}])",             // not an object
        R"({"surfaces": [{"id": "x"}]})",    // nothing accepted
        R"({"surfaces": []} trailing)",      // text after the document
    };
    for (const char* ui : ui_files) {
        write("ui.json", ui);
        const Outcome out = load();
        EXPECT_TRUE(out.logged.empty()) << ui;
        EXPECT_EQ(out.config, base) << ui;
    }
    std::string deep = R"({"surfaces": [{"id": "x", "role": "aside", "edge": "left",
        "content": {"kind": "ovapp", "appId": "a"}, "extra": )";
    // The 200 nested arrays are balanced and the surface has valid id, role, edge and content, so
    // depth alone makes this file unusable.
    deep += std::string(200, '[') + std::string(200, ']') + "}]}";
    write("ui.json", deep);
    EXPECT_EQ(load().config, base) << "nesting past the limit";
}

// The first argument becomes the product name unless it is blank, in which case a built-in name is
// used. The other two are the home app's id and version.
TEST(DevDefaultAppConfig, FillsTheDevelopmentRecord) {
    const AppConfig config = dev_default_app_config(" \t", "", "");
    // Starting from a default AppConfig and comparing the whole record also catches a change to a
    // field that is not set here.
    AppConfig expected;
    expected.product_name = "Orvane Host";
    expected.product_version = "0.30.0";
    expected.env = app_context::ServiceEnv::Dev;
    expected.cache_max_size_mb = 1024;
    EXPECT_EQ(config, expected);
    // The comparison above would pass with either value, since both sides share the default; this
    // line requires it to be true.
    EXPECT_TRUE(config.browser.bookmarks);

    const AppConfig named = dev_default_app_config("app.ostrel.dev", "app.ostrel.home", "0.1.0");
    EXPECT_EQ(named.product_name, "app.ostrel.dev");
    EXPECT_EQ(named.home_app_id, "app.ostrel.home");
    EXPECT_EQ(named.home_app_version, "0.1.0");
}

TEST(DestinationChecks, ReportTheirMessages) {
    // A no-break space followed by a plain one still counts as empty, so blanks are not limited to
    // ASCII.
    EXPECT_EQ(to_string(require_destination_field("page", "\u00a0 ").error()), "settingsDestination.page must not be empty");
    EXPECT_TRUE(require_destination_field("page", " x ").has_value());
    EXPECT_TRUE(validate_destination_query(std::nullopt).has_value());
    EXPECT_TRUE(validate_destination_query(app_context::QueryMap{}).has_value());
    // Both values are of a refused kind, but one error is returned and it names 'a'.
    const app_context::QueryMap query{{"a", nlohmann::json::object()}, {"b", nlohmann::json::array()}};
    EXPECT_EQ(to_string(validate_destination_query(query).error()),
              "settingsDestination query value for 'a' must be a string, number, boolean, or null");
}

TEST(DestinationChecks, RefusalsCarryTheirKind) {
    using Kind = HostSetupError::Kind;
    const struct {
        app_context::QueryMap query;
        Kind kind;
    } cases[] = {
        {{{" ", "x"}}, Kind::EmptyQueryKey},
        {{{"a", nlohmann::json::array()}}, Kind::QueryValueNotScalar},
    };
    // Each query has a single fault: the blank key holds a valid string, and the array sits under
    // a valid key.
    for (const auto& c : cases) {
        const auto checked = validate_destination_query(c.query);
        ASSERT_FALSE(checked.has_value());
        EXPECT_EQ(checked.error().kind, c.kind) << to_string(checked.error());
    }
    EXPECT_EQ(require_destination_field("route", "").error().kind, Kind::EmptyField);
}

}  // namespace
}  // namespace orvane::host
