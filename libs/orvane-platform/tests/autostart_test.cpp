// The autostart entry: its one-component name, the Exec line's quoting, the
// refusal of a path no Exec line can hold, what counts as on, and the atomic
// write and idempotent removal.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "orvane/platform/app_paths.h"
#include "orvane/platform/autostart.h"
#include "ostrel/testing/temp_dir.h"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;

// Sets only the two fields that the entry name is built from in these cases; the rest keep their
// defaults.
WindowsAppConfig config_with(std::string id, std::string product) {
    WindowsAppConfig config;
    config.windows_app_id = std::move(id);
    config.product_name = std::move(product);
    return config;
}

TEST(Autostart, TheEntryNameIsOnePathComponent) {
    // Slashes, backslashes and spaces become "-" while dots stay, so "../../evil" turns into
    // "..-..-evil". An id of ".." would name a folder, so the default id takes its place. The
    // product name is added only in the last case, where the config itself carries the default id.
    const std::pair<WindowsAppConfig, std::string> cases[] = {
        {config_with("com.example.app", "Example"), "com.example.app.desktop"},
        {config_with("../../evil", "x"), "..-..-evil.desktop"},
        {config_with("a/b\\c d", "x"), "a-b-c.d.desktop"},
        {config_with("..", "x"), "app.orvane.windows.desktop"},
        {config_with(std::string(kDefaultAppId), "My/App"), "app.orvane.windows.My-App.desktop"},
    };
    for (const auto& [config, name] : cases) {
        const auto made = autostart_entry_name(config);
        EXPECT_EQ(made, name);
        // filename() equals the whole string only when it holds no separator, so the entry cannot
        // land outside its folder.
        EXPECT_EQ(fs::path(made).filename().string(), made);
    }
}

TEST(Autostart, TheExecLineFollowsTheDesktopEntryQuoting) {
    // A percent sign starts a field code in an Exec line, so "50% off" is written "50%% off". In
    // the last case the two rounds of escaping put two backslashes before the quote, each backtick
    // and the dollar sign, and turn the single backslash into four.
    const std::pair<std::string, std::string> cases[] = {
        {"/opt/ostrel/ostrel", "\"/opt/ostrel/ostrel\""},
        {"/home/u/my apps/50% off/ostrel", "\"/home/u/my apps/50%% off/ostrel\""},
        // Inside the quotes " ` $ \ are escaped, then the value escapes every backslash once more.
        {"/a\"b/`c`/$d/e\\f", "\"/a\\\\\"b/\\\\`c\\\\`/\\\\$d/e\\\\\\\\f\""},
    };
    for (const auto& [path, exec] : cases) EXPECT_EQ(autostart_exec_value(path), exec) << path;
    // Compares the whole text, so the order of the keys and the final newline are fixed too.
    EXPECT_EQ(autostart_entry_text("Ostrel", "/opt/ostrel/ostrel"),
              "[Desktop Entry]\nType=Application\nVersion=1.5\nName=Ostrel\nExec=\"/opt/ostrel/ostrel\"\nTerminal=false\n");
}

TEST(Autostart, AnExecutableNoExecLineCanNameIsRefused) {
    ostrel::testing::TempDir dir;
    // An empty environment, so variables set on the test machine cannot change the result.
    const auto no_env = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    // A line feed in the folder name would end the Exec line early.
    const auto odd = dir.path() / "line\nbreak" / "ostrel";
    auto refused = resolve_launch_executable(odd, no_env);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().text.starts_with("cannot resolve app executable: ")) << refused.error().text;
    // The test never creates this file, so a path resolves without having to exist.
    EXPECT_EQ(resolve_launch_executable(dir.path() / "ostrel", no_env).value_or(""), dir.path() / "ostrel");

    // A portable build names its launcher, which must be an absolute path of a file.
    std::ofstream(dir.path() / ".orvane-distribution") << "portable";
    // The path that resolved a moment ago is now refused: the marker beside it asks for a
    // launcher, and the empty environment names none.
    refused = resolve_launch_executable(dir.path() / "ostrel", no_env);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "cannot resolve app executable: Portable launcher path is unavailable");
}

TEST(Autostart, AnEntryIsOnOnlyWhenItStartsThisProgram) {
    ostrel::testing::TempDir dir;
    const auto entry = dir.path() / "autostart" / "app.desktop";
    const fs::path program = "/opt/my apps/ostrel";
    EXPECT_FALSE(autostart_entry_enabled(entry, program));
    // The "autostart" folder does not exist yet, so the write has to create it.
    ASSERT_TRUE(write_autostart_entry(entry, "Ostrel", program));
    EXPECT_TRUE(autostart_entry_enabled(entry, program));
    EXPECT_FALSE(fs::exists(dir.path() / "autostart" / "app.desktop.tmp"));
    EXPECT_FALSE(autostart_entry_enabled(entry, "/opt/other/ostrel"));

    // Each text departs in one way from an entry that counts as on; the last has the right Exec
    // line under the wrong group.
    const std::string off[] = {
        "[Desktop Entry]\nExec=\"/opt/my apps/ostrel\"\nHidden=true\n",
        "[Desktop Entry]\nExec=/opt/my apps/ostrel\n",                // not quoted
        "[Desktop Entry]\nExec=\"/opt/my apps/ostrel\" --hidden\n",   // arguments
        "[Other]\nExec=\"/opt/my apps/ostrel\"\n",
    };
    for (const auto& text : off) {
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the check reads it.
        std::ofstream(entry, std::ios::trunc) << text;
        EXPECT_FALSE(autostart_entry_enabled(entry, program)) << text;
    }
    // Spaces around "=", other keys and an explicit Hidden=false do not turn an entry off.
    std::ofstream(entry, std::ios::trunc) << "[Desktop Entry]\nName=x\nExec = \"/opt/my apps/ostrel\"\nHidden=false\n";
    EXPECT_TRUE(autostart_entry_enabled(entry, program));

    EXPECT_TRUE(remove_autostart_entry(entry));
    EXPECT_FALSE(fs::exists(entry));
    // Removing an entry that is already gone succeeds, even when its folder never existed.
    EXPECT_TRUE(remove_autostart_entry(entry));
    EXPECT_TRUE(remove_autostart_entry(dir.path() / "nowhere" / "app.desktop"));
}

TEST(Autostart, TheFolderFollowsXdgConfigHome) {
    const auto env = [](std::string config, std::string home, std::string state_root = "") {
        // Captures copies, since the strings passed to `env` are gone by the time the lookup runs.
        return [config, home, state_root](const char* name) -> std::optional<std::string> {
            if (std::string_view(name) == "XDG_CONFIG_HOME" && !config.empty()) return config;
            if (std::string_view(name) == "HOME" && !home.empty()) return home;
            // Returned even when empty, so the first two checks also show that an empty state root
            // counts as none.
            if (std::string_view(name) == "ORVANE_STATE_ROOT") return state_root;
            return std::nullopt;
        };
    };
    EXPECT_EQ(autostart_dir(env("/cfg", "/home/u")).value_or(""), fs::path("/cfg/autostart"));
    // A relative XDG_CONFIG_HOME is ignored in favour of .config under HOME.
    EXPECT_EQ(autostart_dir(env("relative", "/home/u")).value_or(""), fs::path("/home/u/.config/autostart"));
    // An isolated run keeps the entry in its own folder, where no session starts it.
    EXPECT_EQ(autostart_dir(env("/cfg", "/home/u", "/tmp/s")).value_or(""), fs::path("/tmp/s/desktop/autostart"));
}

}  // namespace
}  // namespace orvane::platform
