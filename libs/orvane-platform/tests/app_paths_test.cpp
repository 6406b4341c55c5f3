/*
 * Checks how an application's identity and the environment decide where its state lives. The tests
 * go from the parts to the whole: reading app.json, choosing or moving the state folder, then
 * building the full configuration from both. Real files in temporary folders stand in for the
 * user's data, and the environment comes from a map, so the variables of the machine do not
 * matter. Many tests also check what must stay untouched on disk, because choosing a folder can
 * move existing state.
 */
#include "orvane/platform/app_paths.h"

#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "ostrel/testing/temp_dir.h"
#include "ostrel/testing/files.h"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;
using ostrel::testing::TempDir;

// The returned function owns the map, so it can outlive the call. A name not in the map counts as
// unset, which differs from a name mapped to an empty string.
ostrel::pal::EnvLookup env_of(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

TEST(ReadAppJsonIdentity, ReadsTrimsAndIgnoresWhatIsNotAString) {
    struct Case {
        const char* name;
        std::optional<std::string> file;  // none: no app.json
        AppJsonIdentity expected;
    };
    // In the raw strings, \n and \t are JSON escapes, so the parser turns them into real
    // whitespace and the trimming is tested on that. A blank string gives a present but empty
    // value, while a value of the wrong type counts as absent. The difference matters later: an
    // absent name gets a default, an empty one is refused.
    const Case cases[] = {
        {"missing file", std::nullopt, {}},
        {"not json", "{ productName: ", {}},
        {"not an object", R"(["Ostrel"])", {}},
        {"both strings, trimmed", R"({"productName": "  Ostrel \n", "windowsAppId": "\tapp.ostrel"})",
         {"Ostrel", "app.ostrel"}},
        {"blank gives empty", R"({"productName": "   "})", {"", std::nullopt}},
        {"non-strings are absent", R"({"productName": 5, "windowsAppId": null})", {}},
    };
    for (const auto& c : cases) {
        // A new folder for each case keeps the app.json of one case from being read in the next.
        TempDir dir;
        if (c.file) ostrel::testing::write_file(dir / "app.json", *c.file);
        EXPECT_EQ(read_app_json_identity(dir.path()), c.expected) << c.name;
    }
}

TEST(ResolveStateRoot, DefaultAppIdUsesTheProductFolder) {
    TempDir base;
    EXPECT_EQ(resolve_state_root(base.path(), kDefaultAppId, "Ostrel"), base / "Ostrel");
}

TEST(ResolveStateRoot, CustomAppIdWithoutLegacyStateMovesNothing) {
    TempDir base;
    ostrel::testing::write_file(base / "Ostrel" / "notes.txt", "x");  // legacy folder without the marker
    // The custom id names the folder even though nothing is there yet; the function returns the
    // path without creating it, as the last check shows.
    EXPECT_EQ(resolve_state_root(base.path(), "app.ostrel", "Ostrel"), base / "app.ostrel");
    EXPECT_TRUE(fs::exists(base / "Ostrel" / "notes.txt"));
    EXPECT_FALSE(fs::exists(base / "app.ostrel"));
}

TEST(ResolveStateRoot, LegacyStateIsMovedOnce) {
    TempDir base;
    // The file data/orvane/ovapps.kvs is the marker that makes a product folder count as legacy
    // state. With it, the whole folder Ostrel is renamed to app.ostrel, so the old path is gone
    // afterwards.
    ostrel::testing::write_file(base / "Ostrel" / "data" / "orvane" / "ovapps.kvs", "kvs");
    EXPECT_EQ(resolve_state_root(base.path(), "app.ostrel", "Ostrel"), base / "app.ostrel");
    EXPECT_TRUE(fs::is_regular_file(base / "app.ostrel" / "data" / "orvane" / "ovapps.kvs"));
    EXPECT_FALSE(fs::exists(base / "Ostrel"));
}

TEST(ResolveStateRoot, ExistingCandidateWinsOverLegacyState) {
    TempDir base;
    ostrel::testing::write_file(base / "Ostrel" / "data" / "orvane" / "ovapps.kvs", "kvs");
    // An empty folder is enough: once the candidate exists, the marker in the product folder no
    // longer causes a move, and the two are not merged.
    fs::create_directories(base / "app.ostrel");
    EXPECT_EQ(resolve_state_root(base.path(), "app.ostrel", "Ostrel"), base / "app.ostrel");
    EXPECT_TRUE(fs::exists(base / "Ostrel" / "data" / "orvane" / "ovapps.kvs"));
}

TEST(ResolveStateRoot, FailedMoveKeepsTheLegacyFolder) {
    TempDir base;
    ostrel::testing::write_file(base / "Ostrel" / "data" / "orvane" / "ovapps.kvs", "kvs");
    // The candidate's parent does not exist, so the rename fails.
    EXPECT_EQ(resolve_state_root(base.path(), "missing/app.ostrel", "Ostrel"), base / "Ostrel");
    // The returned root is the folder that still holds the data, so a failed move does not leave
    // the application with an empty state.
    EXPECT_TRUE(fs::exists(base / "Ostrel" / "data" / "orvane" / "ovapps.kvs"));
}

TEST(WindowsAppConfigForAssets, DefaultsUnderTheDataHome) {
    TempDir assets;
    TempDir data_home;
    // With no app.json, the product name and id take their defaults, and the default id leads to
    // the product folder under XDG_DATA_HOME. The locale comes from LANG: de_DE.UTF-8 loses its
    // encoding and gets a hyphen, giving de-DE.
    const auto loaded = windows_app_config_for_assets(
        assets.path(), env_of({{"XDG_DATA_HOME", data_home.path().string()}, {"LANG", "de_DE.UTF-8"}}));
    ASSERT_TRUE(loaded.has_value()) << debug_string(loaded.error());
    const WindowsAppConfig& config = *loaded;
    EXPECT_EQ(config.assets_dir, assets.path());
    EXPECT_EQ(config.product_name, "Orvane");
    EXPECT_EQ(config.windows_app_id, "app.orvane.windows");
    EXPECT_EQ(config.data_dir, data_home / "Orvane" / "data");
    EXPECT_EQ(config.cache_dir, data_home / "Orvane" / "cache");
    EXPECT_EQ(config.user_locale_name, "de-DE");
    EXPECT_FALSE(fs::exists(data_home / "Orvane")) << "nothing is created";
}

TEST(WindowsAppConfigForAssets, StateRootVariableOverridesEvenACustomAppId) {
    TempDir assets;
    TempDir data_home;
    TempDir root;
    ostrel::testing::write_file(assets / "app.json", R"({"productName": "Ostrel", "windowsAppId": "app.ostrel"})");
    // This is state that the custom id app.ostrel would normally take over, so the last check
    // shows that the variable prevents the move as well as setting the path.
    ostrel::testing::write_file(data_home / "Ostrel" / "data" / "orvane" / "ovapps.kvs", "kvs");
    const auto loaded = windows_app_config_for_assets(
        assets.path(),
        env_of({{"XDG_DATA_HOME", data_home.path().string()}, {"ORVANE_STATE_ROOT", root.path().string()}}));
    ASSERT_TRUE(loaded.has_value()) << debug_string(loaded.error());
    const WindowsAppConfig& config = *loaded;
    EXPECT_EQ(config.product_name, "Ostrel");
    EXPECT_EQ(config.windows_app_id, "app.ostrel");
    // The variable names the root itself: data and cache sit directly in it, with no product or id
    // folder between.
    EXPECT_EQ(config.data_dir, root / "data");
    EXPECT_EQ(config.cache_dir, root / "cache");
    // No LANG is given here, so the locale falls back to en-US.
    EXPECT_EQ(config.user_locale_name, "en-US");
    EXPECT_TRUE(fs::exists(data_home / "Ostrel" / "data" / "orvane" / "ovapps.kvs")) << "nothing moved";
}

TEST(WindowsAppConfigForAssets, EmptyStateRootVariableIsIgnored) {
    TempDir assets;
    TempDir data_home;
    const auto loaded = windows_app_config_for_assets(
        assets.path(), env_of({{"XDG_DATA_HOME", data_home.path().string()}, {"ORVANE_STATE_ROOT", ""}}));
    ASSERT_TRUE(loaded.has_value()) << debug_string(loaded.error());
    const WindowsAppConfig& config = *loaded;
    // Same result as with the variable unset: the root comes from XDG_DATA_HOME and the product
    // name.
    EXPECT_EQ(config.data_dir, data_home / "Orvane" / "data");
}

// A name that cannot name one folder would make the state base itself the
// root (or climb out of it), and a custom id would then move the whole base.
TEST(WindowsAppConfigForAssets, RefusesAnIdentityThatCannotNameAFolder) {
    // The messages quote the name after trimming and with escapes, so three blanks appear as ""
    // and a line break inside a name as \n. A backslash is refused just like a slash.
    const std::pair<std::string_view, std::string_view> refused[] = {
        {R"({"productName": "   "})", R"(productName "" in app.json cannot name a state folder)"},
        {R"({"productName": ".."})", R"(productName ".." in app.json cannot name a state folder)"},
        {R"({"productName": "a/b"})", R"(productName "a/b" in app.json cannot name a state folder)"},
        {R"({"windowsAppId": ""})", R"(windowsAppId "" in app.json cannot name a state folder)"},
        {R"({"windowsAppId": "."})", R"(windowsAppId "." in app.json cannot name a state folder)"},
        {R"({"windowsAppId": "../other"})", R"(windowsAppId "../other" in app.json cannot name a state folder)"},
        {R"({"windowsAppId": "app\\x"})", R"(windowsAppId "app\\x" in app.json cannot name a state folder)"},
        {R"({"windowsAppId": "app\nx"})", R"(windowsAppId "app\nx" in app.json cannot name a state folder)"},
    };
    for (const auto& [app_json, message] : refused) {
        TempDir assets;
        TempDir data_home;
        ostrel::testing::write_file(assets / "app.json", std::string(app_json));
        // The marker sits directly under the state base, so a name that resolved to the base would
        // make the base look like legacy state, and the last check in the loop would notice it
        // moving.
        ostrel::testing::write_file(data_home / "data" / "orvane" / "ovapps.kvs", "kvs");
        const auto loaded =
            windows_app_config_for_assets(assets.path(), env_of({{"XDG_DATA_HOME", data_home.path().string()}}));
        // Stops the test here if an identity is accepted, since reading the error below needs a
        // failed result.
        ASSERT_FALSE(loaded.has_value()) << app_json;
        EXPECT_EQ(loaded.error(), PlatformError::invalid_parameter(std::string(message))) << app_json;
        EXPECT_TRUE(fs::exists(data_home / "data" / "orvane" / "ovapps.kvs")) << "nothing moved: " << app_json;
    }
    // The counterpart to the refusals: spaces, dots, hyphens and underscores inside a name are
    // accepted.
    EXPECT_TRUE(check_app_identity("Ostrel Desktop", "app.ostrel-desktop_1").has_value());
}

TEST(DefaultAssetsDir, IsBesideTheExecutable) {
    // On Linux this link leads to the running test binary, so the expected path holds wherever the
    // build puts it.
    const auto exe = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(default_assets_dir(), exe.parent_path() / "assets");
}

}  // namespace
}  // namespace orvane::platform
