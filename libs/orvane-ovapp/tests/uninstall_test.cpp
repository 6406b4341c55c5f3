// Background uninstall of an app's stored records.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "instance_test_support.h"
#include "orvane/ovapp/common/platform_handle.h"
#include "orvane/ovapp/core/display_icon_store.h"
#include "orvane/ovapp/update/package_bookkeeping.h"
#include "orvane/ovapp/core/registry_records.h"
#include "orvane/ovapp/update/uninstall.h"
#include "package_test_support.h"

using namespace orvane::ovapp;
using namespace orvane::ovapp::test;
namespace fs = std::filesystem;

namespace {

// Tests seed an app's rows and files, then remove them in one of two ways: through the background
// coroutine with run_task(), or by a direct call to uninstall_ovapp_records(). has_records() then
// tells whether rows are left.
class Uninstall : public HostFixture {
protected:
    // Leaves the app with four rows: a release record, a draft record, a registry row and a
    // display row. Both channel records name the same bundle directory, so removing one channel's
    // bundle takes the other's files too. The returned instance is also put into
    // manager_->instances, so code that is given an app id alone can find it.
    std::shared_ptr<OvApp> installed_app(const std::string& app_id) {
        const auto dir = root() / "data" / "orvane" / "ovapps" / derive_fingermark(app_id, false);
        write_file(dir / "ovapp.json", manifest_json(app_id, "1.0.0"));
        EXPECT_TRUE(record_installed_package(app_id, ReleaseType::Release, "1.0.0", dir, std::nullopt));
        EXPECT_TRUE(record_installed_package(app_id, ReleaseType::Draft, "1.0.1", dir, std::nullopt));
        RegistryRecord registry;
        registry.appid = app_id;
        registry.name = "Name";
        EXPECT_TRUE(write_registry_record(registry));
        auto txn = *db_->begin_write();
        // The display row is written raw, under the key form the registry row uses. Its icon_file
        // is null, so an app seeded here names no icon until a test replaces this row.
        EXPECT_TRUE(txn.put(*db_->table(kAppDisplayTable), registry_record_key(app_id), R"({"name":"Mine","icon_file":null})"));
        EXPECT_TRUE(txn.commit());
        auto created = create_regular_ovapp(app_id, platform_, nullptr, false);
        EXPECT_TRUE(created);
        insert_instance_if_absent(manager_->instances, app_id, *created);
        return *created;
    }

    // Runs the uninstall coroutine to its end on a private io_context. co_spawn only queues the
    // work, so io.run() has to come before done.get(): nothing else drives the context and the
    // future would never become ready. get() also rethrows an exception that left the coroutine.
    void run_task(std::shared_ptr<OvApp> app, std::string app_id) {
        asio::io_context io;
        auto done = asio::co_spawn(io, uninstall_in_background(std::move(app), std::move(app_id)), asio::use_future);
        io.run();
        done.get();
    }

    // One surviving row of the four is enough for true, so a false result proves that both
    // channels, the registry row and the display row are gone.
    bool has_records(std::string_view app_id) {
        return read_installed_record(app_id, ReleaseType::Release)->has_value() ||
               read_installed_record(app_id, ReleaseType::Draft)->has_value() ||
               read_registry_record(app_id).has_value() || read_app_display_record(app_id)->has_value();
    }
};

TEST_F(Uninstall, RemovesTheRecordsOfAClosedApp) {
    auto app = installed_app("un.a");
    // Reading the display row through the cache first matters: the Absent state after the task
    // then shows that the uninstall also refreshed an entry the cache had already loaded.
    ASSERT_EQ(cached_app_display_record("un.a").state, CachedAppDisplay::State::Record);
    run_task(app, "un.a");
    EXPECT_FALSE(has_records("un.a"));
    EXPECT_EQ(cached_app_display_record("un.a").state, CachedAppDisplay::State::Absent);
    // The download directory is shared by the apps, so it must be there after one of them has been
    // uninstalled.
    EXPECT_TRUE(fs::is_directory(root() / "cache" / "orvane" / "ovapps" / "download"));
}

TEST_F(Uninstall, TheIconFileGoesOnlyWhenNoOtherRowNamesIt) {
    const auto icons = *display_icons_dir();
    write_file(icons / "shared.png", "png");
    write_file(icons / "own.png", "png");
    write_file(root() / "outside.png", "keep");
    // Overwrites the display row written by installed_app(), which uses the same key, so it has to
    // run after it. Doubled braces are fmt's escapes: the icon "own.png" gives
    // {"name":"N","icon_file":"own.png"}.
    auto put_display = [&](const std::string& app_id, const std::string& icon) {
        auto txn = *db_->begin_write();
        EXPECT_TRUE(txn.put(*db_->table(kAppDisplayTable), registry_record_key(app_id),
                            fmt::format(R"({{"name":"N","icon_file":"{}"}})", icon)));
        EXPECT_TRUE(txn.commit());
    };
    auto a = installed_app("icon.a");
    auto b = installed_app("icon.b");
    auto c = installed_app("icon.c");
    put_display("icon.a", "shared.png");
    put_display("icon.b", "shared.png");
    put_display("icon.c", "own.png");
    {
        auto txn = *db_->begin_write();
        // A value that does not parse must not spoil the scan for icon names. Otherwise one bad
        // row would hide the icons that other rows still use.
        EXPECT_TRUE(txn.put(*db_->table(kAppDisplayTable), "broken::prod", "{not json"));
        EXPECT_TRUE(txn.commit());
    }
    // Four rows give two names: icon.a and icon.b fall together in the set, and the broken row
    // adds nothing.
    EXPECT_EQ(read_app_display_records(), (std::set<std::string>{"own.png", "shared.png"}));

    run_task(a, "icon.a");
    EXPECT_TRUE(fs::exists(icons / "shared.png"));  // icon.b still shows it
    // icon.b held the last row naming shared.png, so this run takes the file along with the row.
    run_task(b, "icon.b");
    EXPECT_FALSE(fs::exists(icons / "shared.png"));
    run_task(c, "icon.c");
    EXPECT_FALSE(fs::exists(icons / "own.png"));

    // Names from rows never leave the store.
    const std::string escaping[] = {"../../../../outside.png", "/etc/passwd", ""};
    // The empty third argument says that no row refers to any icon, so the check on the names
    // alone has to stop the removal. Joined naively, an absolute name would replace the icon
    // directory, and an empty one would mean the directory itself.
    remove_unreferenced_display_icons(icons, escaping, {});
    EXPECT_TRUE(fs::exists(root() / "outside.png"));
    EXPECT_EQ(to_string(icon_too_large_error()), "Invalid parameter: icon must be at most 1048576 bytes");
}

// An app installed on both channels with files in every place uninstalling
// clears, and a registry row naming `icon`.
struct UninstallLayout {
    fs::path release_dir;
    fs::path draft_dir;
    fs::path userdata;
    fs::path usercache;
    // A single file, where the other four are directories.
    fs::path storage;
};

TEST_F(Uninstall, RemovesBothChannelsFilesRowsAndUnsharedIcons) {
    const auto orvane = root() / "data" / "orvane";
    const auto icons = *registry_icon_dir();
    write_file(icons / "shared.png", "png");
    write_file(icons / "own.png", "png");
    // Unlike installed_app(), this gives each channel its own bundle directory and creates no
    // running instance. The icon is named by the registry row, while the display row has none, so
    // the test covers the registry's icon directory and not the display one.
    const auto install = [&](const std::string& app_id, const std::string& icon) {
        UninstallLayout layout{orvane / "ovapps" / (app_id + "-release"), orvane / "ovapps" / (app_id + "-draft"),
                               orvane / "userdata" / app_id, orvane / "usercache" / app_id,
                               orvane / "storage" / (app_id + ".kvs")};
        write_file(layout.release_dir / "ovapp.json", manifest_json(app_id, "1.0.0"));
        write_file(layout.draft_dir / "ovapp.json", manifest_json(app_id, "1.0.1"));
        write_file(layout.userdata / "notes.txt", "mine");
        write_file(layout.usercache / "c.bin", "cache");
        write_file(layout.storage, "kv");
        EXPECT_TRUE(record_installed_package(app_id, ReleaseType::Release, "1.0.0", layout.release_dir, std::nullopt));
        EXPECT_TRUE(record_installed_package(app_id, ReleaseType::Draft, "1.0.1", layout.draft_dir, std::nullopt));
        RegistryRecord registry;
        registry.appid = app_id;
        registry.name = "Name";
        registry.icon_file = icon;
        EXPECT_TRUE(write_registry_record(registry));
        auto txn = *db_->begin_write();
        EXPECT_TRUE(txn.put(*db_->table(kAppDisplayTable), registry_record_key(app_id), R"({"name":"N","icon_file":null})"));
        EXPECT_TRUE(txn.commit());
        return layout;
    };
    const auto a = install("files.a", "shared.png");
    const auto b = install("files.b", "shared.png");
    const auto c = install("files.c", "own.png");

    // No instance is passed, as the app was never opened. The call does its work before returning,
    // so the files can be checked at once.
    ASSERT_TRUE(uninstall_ovapp_records(nullptr, "files.a"));
    for (const auto& path : {a.release_dir, a.draft_dir, a.userdata, a.usercache, a.storage}) {
        EXPECT_FALSE(fs::exists(path)) << path;
    }
    EXPECT_FALSE(has_records("files.a"));
    EXPECT_TRUE(fs::exists(icons / "shared.png")) << "files.b still names it";
    // A neighbour's user data must survive: the paths differ only in the app id.
    EXPECT_TRUE(fs::exists(b.userdata / "notes.txt"));

    ASSERT_TRUE(uninstall_ovapp_records(nullptr, "files.b"));
    EXPECT_FALSE(fs::exists(icons / "shared.png"));
    ASSERT_TRUE(uninstall_ovapp_records(nullptr, "files.c"));
    EXPECT_FALSE(fs::exists(icons / "own.png"));
    EXPECT_FALSE(fs::exists(c.storage));
    EXPECT_TRUE(uninstall_ovapp_records(nullptr, "never.installed")) << "nothing to remove is success";
}

TEST_F(Uninstall, PlantedLinksAndForeignPathsDoNotLeadRemovalOutside) {
    const auto orvane = root() / "data" / "orvane";
    const auto outside = root() / "outside";
    write_file(outside / "precious.txt", "keep");
    write_file(outside / "bundle" / "ovapp.json", "{}");
    // The user data directory is a link to a directory outside the data root.
    fs::create_directories(orvane / "userdata");
    // If removal followed this link, it would empty the outside directory and take precious.txt
    // with it.
    fs::create_directory_symlink(outside, orvane / "userdata" / "link.a");
    fs::create_directories(orvane / "usercache");
    fs::create_directory_symlink(outside / "bundle", orvane / "usercache" / "link.a");
    // The release record names a bundle outside the bundle root.
    EXPECT_TRUE(record_installed_package("link.a", ReleaseType::Release, "1.0.0", outside / "bundle", std::nullopt));

    // Success is reported even though the bundle outside the root is refused: a directory that may
    // not be removed does not keep the rows alive.
    ASSERT_TRUE(uninstall_ovapp_records(nullptr, "link.a"));
    EXPECT_TRUE(fs::exists(outside / "precious.txt"));
    EXPECT_TRUE(fs::exists(outside / "bundle" / "ovapp.json")) << "a bundle outside the root is never removed";
    EXPECT_TRUE(fs::is_symlink(orvane / "userdata" / "link.a")) << "kept with the bundle's failed removal";
    EXPECT_FALSE(read_installed_record("link.a", ReleaseType::Release)->has_value()) << "the rows still go";

    // With its bundle inside the root, the linked user directory goes as a
    // link only.
    fs::create_directory_symlink(outside, orvane / "userdata" / "link.b");
    write_file(orvane / "ovapps" / "link.b" / "ovapp.json", "{}");
    EXPECT_TRUE(record_installed_package("link.b", ReleaseType::Release, "1.0.0", orvane / "ovapps" / "link.b",
                                         std::nullopt));
    ASSERT_TRUE(uninstall_ovapp_records(nullptr, "link.b"));
    // symlink_status looks at the link itself. Plain exists() on the path would follow it and
    // could miss a link left dangling.
    EXPECT_FALSE(fs::exists(fs::symlink_status(orvane / "userdata" / "link.b")));
    EXPECT_FALSE(fs::exists(orvane / "ovapps" / "link.b"));
    EXPECT_TRUE(fs::exists(outside / "precious.txt"));

    // An app id that is not one path component names no user directory.
    write_file(orvane / "userdata" / "keep" / "x.txt", "x");
    // Appended to the userdata directory, this id gives userdata/../userdata/keep, which is the
    // real directory made just above. The recorded bundle directory was never created, so there is
    // nothing else to remove.
    EXPECT_TRUE(record_installed_package("../userdata/keep", ReleaseType::Release, "1.0.0", orvane / "ovapps" / "nothing",
                                         std::nullopt));
    // Both the missing bundle and the unusable id count as nothing to do, hence success and not an
    // error.
    EXPECT_TRUE(remove_ovapp_files("../userdata/keep", ReleaseType::Release));
    EXPECT_TRUE(fs::exists(orvane / "userdata" / "keep" / "x.txt"));
}

TEST_F(Uninstall, AnAppOpenedAgainKeepsItsRecords) {
    LogCapture log;
    auto app = installed_app("un.b");
    // The state is set before the task starts, so the task meets an app that is in use again.
    app->set_session_state(SessionState::Opened);
    run_task(app, "un.b");
    EXPECT_TRUE(read_installed_record("un.b", ReleaseType::Release)->has_value());
    EXPECT_TRUE(read_registry_record("un.b").has_value());
    EXPECT_TRUE(read_app_display_record("un.b")->has_value());
    EXPECT_TRUE(fs::exists(root() / "data" / "orvane" / "ovapps" / derive_fingermark("un.b", false) / "ovapp.json"));
    // This call gets just an app id and a channel, yet it refuses as well: the open state applies
    // to the draft channel as much as to the release one.
    EXPECT_EQ(remove_ovapp_files("un.b", ReleaseType::Draft).error(),
              OvAppError::unsupported_operation("cannot uninstall an opened app"));
    // The task does not throw the refusal, or get() in run_task() would have passed it on. It ends
    // normally and leaves exactly one log line for the app.
    EXPECT_EQ(log.count("Failed to uninstall app: Unsupported operation: cannot uninstall an opened app", "un.b"), 1u);
}

}  // namespace
