// The apps a Control app lists for opening: installed ones of the current
// service environment and shipped ones, once each, by id, without the home
// app and the browser's app.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "instance_test_support.h"
#include "orvane/ovapp/common/app_source.h"
#include "orvane/ovapp/core/index_tables.h"
#include "orvane/ovapp/manager/app_listing.h"

using namespace orvane::ovapp;
using namespace orvane::ovapp::test;
namespace fs = std::filesystem;

namespace {

// Builds a one-page manifest in which only the id and the name vary, so a listed name shows which
// manifest it was read from.
std::string named_manifest(std::string_view app_id, std::string_view name) {
    return fmt::format(R"({{"appId": "{}", "appName": "{}", "version": "1.0.0",
        "pages": [{{"name": "index", "path": "pages/index/index"}}]}})",
                       app_id, name);
}

class AppListing : public HostFixture {
protected:
    void SetUp() override {
        // The home app must be configured before the base fixture sets up the host.
        ASSERT_TRUE(install_home_app_config());  // home app "h"
        HostFixture::SetUp();
    }

    // Folder and id are separate parameters so that a test can ship a folder whose manifest names
    // another app.
    void ship(std::string_view folder, std::string_view app_id, std::string_view name) {
        write_file(root() / "assets" / std::string(folder) / "ovapp.json", named_manifest(app_id, name));
    }

    void install(std::string_view app_id, std::string_view name, ReleaseType channel = ReleaseType::Release) {
        // The channel number is part of the folder name, so a Release and a Draft install of one
        // app do not overwrite each other's manifest.
        const auto dir = root() / "data" / "orvane" / "ovapps" / fmt::format("{}-{}", app_id, int(channel));
        write_file(dir / "ovapp.json", named_manifest(app_id, name));
        OvAppRecord record;
        record.ovappid = std::string(app_id);
        record.release_type = channel;
        record.version = {1, 0, 0};
        record.fingermark = "fm";
        record.install_path = dir;
        // Writing the manifest alone does not make the app installed; the record does, and it
        // points at the folder just written.
        ASSERT_TRUE(write_installed_record(record));
    }
};

TEST_F(AppListing, ListsInstalledAndShippedAppsOnceEachByIdWithTheirManifestNames) {
    ship("app.notes", "app.notes", "Notes");
    ship("h", "h", "Home");                                // the home app itself
    ship("app.orvane.browser", "app.orvane.browser", "Browser");
    ship("app.renamed", "app.other", "Other");             // a folder whose manifest names another app
    fs::create_directories(root() / "assets" / "icons");  // no manifest: not an app
    install("app.store", "Store");
    install("app.notes", "Notes (installed)", ReleaseType::Draft);
    install("h", "Home");

    auto apps = list_openable_apps();
    ASSERT_TRUE(apps) << to_string(apps.error());
    // Of all the apps set up above two remain. "app.notes" is both shipped and installed and
    // appears once, with the installed name; "app.renamed" appears under neither its folder name
    // nor "app.other". The order is by id, not by order of installation.
    const std::vector<ListedApp> expected{
        {"app.notes", "Notes (installed)", std::nullopt, true, false},
        {"app.store", "Store", std::nullopt, true, false},
    };
    EXPECT_EQ(*apps, expected);
    // Both sides are parsed before the comparison, so spacing and key order do not matter, but a
    // missing icon must appear as null rather than be left out.
    const auto answer = nlohmann::json::parse(
        R"j([{"appId":"app.notes","name":"Notes (installed)","icon":null,"installed":true,"development":false},)j"
        R"j({"appId":"app.store","name":"Store","icon":null,"installed":true,"development":false}])j");
    EXPECT_EQ(nlohmann::json::parse(listed_apps_json(*apps)), answer);
}

TEST_F(AppListing, AShippedAppNotYetInstalledIsListedAsShipped) {
    ship("app.notes", "app.notes", "Notes");
    auto apps = list_openable_apps();
    ASSERT_TRUE(apps) << to_string(apps.error());
    // Same app as in the test above but without an installed record: the shipped name is used and
    // the installed flag is false.
    const std::vector<ListedApp> expected{{"app.notes", "Notes", std::nullopt, false, false}};
    EXPECT_EQ(*apps, expected);
}

TEST_F(AppListing, TheDevelopmentAppIsListedFromItsFolder) {
    ship("dev.hello", "dev.hello", "Shipped hello");
    write_file(root() / "work" / "hello" / "ovapp.json", named_manifest("dev.hello", "Hello"));
    // The override points the id at a work folder while a shipped copy of the same id exists. The
    // folder wins: the name is "Hello", not "Shipped hello", and the app counts as installed and
    // in development though no record was written.
    set_app_source_override_value("dev.hello", AppSourceOverride::dev_path(root() / "work" / "hello"));
    auto apps = list_openable_apps();
    ASSERT_TRUE(apps) << to_string(apps.error());
    const std::vector<ListedApp> expected{{"dev.hello", "Hello", std::nullopt, true, true}};
    EXPECT_EQ(*apps, expected);
}

}  // namespace
