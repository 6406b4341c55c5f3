// The host's desktop entry: its text and icon in the data folder, files left
// alone when nothing changed, and the refusals.
#include "host/desktop_entry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <ostrel/winsys/image.h>

#include "ostrel/testing/eventually.h"
#include "ostrel/testing/files.h"
#include "ostrel/testing/source_dir.h"
#include "ostrel/testing/temp_dir.h"

namespace orvane::windows {
namespace {

namespace fs = std::filesystem;
using ostrel::testing::read_file;

TEST(DesktopEntry, WritesTheEntryAndItsIconOnlyWhenChanged) {
    ostrel::testing::TempDir data;
    DesktopEntry entry{"app.orvane windows", "Ostrel\nBeta", "/opt/my apps/os$trel%",
                       ostrel::testing::sample_assets() / "AppIcon.png"};
    ASSERT_TRUE(install_desktop_entry(entry, data.path()));
    const auto desktop = data / "applications" / "app.orvane_windows.desktop";
    const auto icon = data / "icons" / "hicolor" / "256x256" / "apps" / "app.orvane_windows.png";
    // Exec quotes the path ("$" escaped, "%" doubled), then the value escapes its backslash.
    EXPECT_EQ(read_file(desktop),
              "[Desktop Entry]\nType=Application\nVersion=1.5\nName=Ostrel\\nBeta\n"
              "TryExec=/opt/my apps/os$trel%\nExec=\"/opt/my apps/os\\\\$trel%%\"\nIcon=app.orvane_windows\n"
              "StartupWMClass=app.orvane_windows\nDBusActivatable=true\nTerminal=false\nCategories=Utility;\n");
    // The bus starts the same program for the id; it knows no field codes.
    EXPECT_EQ(read_file(data / "dbus-1" / "services" / "app.orvane_windows.service"),
              "[D-BUS Service]\nName=app.orvane_windows\nExec=\"/opt/my apps/os\\$trel%\"\n");
    const std::string png = read_file(icon);
    const auto decoded = ostrel::winsys::decode_image(
        std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(std::pair(decoded->width, decoded->height), std::pair(256, 256));
    EXPECT_TRUE(std::ranges::any_of(decoded->pixels, [](std::uint32_t p) { return ostrel::winsys::pixel_a(p) == 255; }));

    // The same entry again writes nothing; a new name rewrites the entry only.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(desktop, old);
    fs::last_write_time(icon, old);
    ASSERT_TRUE(install_desktop_entry(entry, data.path()));
    EXPECT_EQ(fs::last_write_time(desktop), old);
    EXPECT_EQ(fs::last_write_time(icon), old);
    entry.name = "Ostrel";
    ASSERT_TRUE(install_desktop_entry(entry, data.path()));
    EXPECT_NE(read_file(desktop).find("\nName=Ostrel\n"), std::string::npos);
    EXPECT_EQ(fs::last_write_time(icon), old);

    // Without an icon there is no Icon key.
    entry.icon_file.reset();
    ASSERT_TRUE(install_desktop_entry(entry, data.path()));
    EXPECT_EQ(read_file(desktop).find("Icon="), std::string::npos);

    // An id that is no bus name, or a program the bus cannot be given, is
    // started by Exec only.
    for (const DesktopEntry& plain : {DesktopEntry{"ostrel", "Ostrel", "/bin/ostrel", std::nullopt},
                                      DesktopEntry{"app.plain", "Plain", "/bin/a\x01b", std::nullopt}}) {
        ASSERT_TRUE(install_desktop_entry(plain, data.path()));
        const std::string id = desktop_file_id(plain.app_id);
        EXPECT_EQ(read_file(data / "applications" / (id + ".desktop")).find("DBusActivatable"), std::string::npos) << id;
        EXPECT_FALSE(fs::exists(data / "dbus-1" / "services" / (id + ".service"))) << id;
    }
}

TEST(DesktopEntry, DrawsTheIconAgainOnlyWhenItOrItsSourceChanged) {
    using namespace std::chrono_literals;
    ostrel::testing::TempDir data;
    const auto source = data / "icon.png", other = data / "other.png";
    for (const auto& copy : {source, other}) {
        std::error_code copied;
        fs::copy_file(ostrel::testing::sample_assets() / "AppIcon.png", copy, copied);
        ASSERT_FALSE(copied) << copied.message();
    }
    DesktopEntry entry{"app.x", "X", "/bin/x", source};
    ASSERT_TRUE(install_desktop_entry(entry, data.path()));
    const auto icon = data / "icons" / "hicolor" / "256x256" / "apps" / "app.x.png";
    const std::string drawn = read_file(icon);
    ASSERT_FALSE(drawn.empty());

    // The same source again: the icon drawn before stands.
    ostrel::testing::write_file(icon, "kept");
    ASSERT_TRUE(install_desktop_entry(entry, data.path()));
    EXPECT_TRUE(read_file(icon) == "kept") << "the icon was drawn again";

    // A source changed since (an older time is a change too), another source
    // file, a drawn icon that went: each is drawn again.
    const std::vector<std::pair<std::string, std::function<void()>>> changes = {
        {"changed source", [&] { fs::last_write_time(source, fs::last_write_time(source) - 1h); }},
        {"another source", [&] { entry.icon_file = other; }},
        {"icon removed", [&] { fs::remove(icon); }},
    };
    for (const auto& [what, change] : changes) {
        ostrel::testing::write_file(icon, "kept");
        change();
        ASSERT_TRUE(install_desktop_entry(entry, data.path())) << what;
        EXPECT_TRUE(read_file(icon) == drawn) << what << ": the icon was not drawn again";
    }
}

TEST(DesktopEntry, Refusals) {
    ostrel::testing::TempDir data;
    const auto no_id = install_desktop_entry({"..", "Ostrel", "/bin/ostrel", std::nullopt}, data.path());
    ASSERT_FALSE(no_id);
    EXPECT_EQ(to_string(no_id.error()), "failed to install the desktop entry " +
                                            (data / "applications" / "...desktop").string() +
                                            ": the app id gives no desktop-file id");
    EXPECT_FALSE(install_desktop_entry({"app.x", "X", "/bin/\xFF", std::nullopt}, data.path()));

    // An icon that does not load stops before any file is written.
    const auto missing = data / "none.png";
    const auto no_icon = install_desktop_entry({"app.x", "X", "/bin/x", missing}, data.path());
    ASSERT_FALSE(no_icon);
    EXPECT_TRUE(no_icon.error().message.starts_with("Failed to load Linux app icon " + missing.string()));
    EXPECT_FALSE(fs::exists(data / "applications"));

    // A file where the folder should be.
    ostrel::testing::write_file(data / "blocked" / "applications", "");
    EXPECT_FALSE(install_desktop_entry({"app.x", "X", "/bin/x", std::nullopt}, data / "blocked"));
}

// The start's entry waits until a page is on the screen (and a moment after),
// then is written in full.
TEST(DesktopEntry, TheHostsEntryIsWrittenOnlyOnceAPageShows) {
    ostrel::testing::TempDir data;
    ::unsetenv("ORVANE_STATE_ROOT");
    ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    auto writing = install_host_desktop_entry("app.entry.test", "Entry", ostrel::testing::sample_assets() / "AppIcon.png");
    ASSERT_TRUE(writing.joinable());
    const auto desktop = data / "applications" / "app.entry.test.desktop";
    EXPECT_FALSE(fs::exists(desktop));
    desktop_entry_may_begin(EntryStart::PageShown);
    ASSERT_TRUE(writing.join());
    EXPECT_TRUE(fs::is_regular_file(desktop));
    EXPECT_TRUE(fs::is_regular_file(data / "icons" / "hicolor" / "256x256" / "apps" / "app.entry.test.png"));
}

// What needs the entry's files (a notification naming its icon) has them
// written at once, without waiting for a page.
TEST(DesktopEntry, AWaitForTheHostsEntryHasItWrittenAtOnce) {
    ostrel::testing::TempDir data;
    ::unsetenv("ORVANE_STATE_ROOT");
    ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    EXPECT_TRUE(wait_for_desktop_entry(std::chrono::milliseconds(0))) << "nothing is being written yet";
    auto writing = install_host_desktop_entry("app.entry.test", "Entry", ostrel::testing::sample_assets() / "AppIcon.png");
    ASSERT_TRUE(writing.joinable());
    EXPECT_TRUE(wait_for_desktop_entry(ostrel::testing::kWaitLimit));
    EXPECT_TRUE(fs::is_regular_file(data / "icons" / "hicolor" / "256x256" / "apps" / "app.entry.test.png"));
    ASSERT_TRUE(writing.join());
}

}  // namespace
}  // namespace orvane::windows
