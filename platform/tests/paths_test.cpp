/*
 * Checks where data, download and desktop files go for a given environment. The data-home tests
 * pass in a lookup over a map, whereas the downloads tests change the real process environment,
 * because a program found on PATH is asked for the folder. EnvOverride undoes those changes when
 * each test ends.
 */
#include "ostrel/pal/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <vector>

#include "ostrel/testing/temp_dir.h"

namespace fs = std::filesystem;
using ostrel::testing::TempDir;

namespace {

using Env = std::map<std::string, std::string>;

ostrel::pal::EnvLookup lookup(const Env& env) {
    // The map is captured by copy, so the lookup stays valid after the temporary it was built from
    // is gone.
    return [env](const char* name) -> std::optional<std::string> {
        auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
    };
}

TEST(XdgDataHome, TakesAnAbsoluteVariableElseTheHomeDefault) {
    EXPECT_EQ(ostrel::pal::xdg_data_home(lookup({{"XDG_DATA_HOME", "/data/x"}, {"HOME", "/home/u"}})),
              fs::path("/data/x"));
    // A relative value is ignored just as an empty one is, and the default below HOME applies.
    EXPECT_EQ(ostrel::pal::xdg_data_home(lookup({{"XDG_DATA_HOME", "rel/x"}, {"HOME", "/home/u"}})),
              fs::path("/home/u/.local/share"));
    EXPECT_EQ(ostrel::pal::xdg_data_home(lookup({{"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}})),
              fs::path("/home/u/.local/share"));
    EXPECT_EQ(ostrel::pal::xdg_data_home(lookup({{"HOME", "/home/u"}})), fs::path("/home/u/.local/share"));
}

TEST(XdgDataHome, FallsBackToTheAccountHome) {
    auto p = ostrel::pal::xdg_data_home(lookup({}));
    // With an empty lookup the home has to come from the account entry; a user without one has no
    // answer to check.
    if (!ostrel::pal::home_dir(lookup({}))) GTEST_SKIP() << "no account entry for this user";
    ASSERT_TRUE(p);
    EXPECT_EQ(p->filename(), "share");
    EXPECT_TRUE(p->is_absolute());
}

// Sets process environment variables for one test and puts the old values back.
class EnvOverride {
public:
    void set(const char* name, const std::string& value) {
        remember(name);
        ::setenv(name, value.c_str(), 1);
    }
    void unset(const char* name) {
        remember(name);
        ::unsetenv(name);
    }
    ~EnvOverride() {
        // Undone in reverse, so the oldest value wins. If HOME goes from a to b to c, the list
        // holds a, b; b is put back first and then a.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else ::unsetenv(it->first.c_str());
        }
    }

private:
    void remember(const char* name) {
        const char* v = std::getenv(name);
        // Copied at once, because the setenv that follows may invalidate the pointer from getenv.
        saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class DownloadsDir : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(dir / "bin");
        fs::create_directory(dir / "home");
        env.set("HOME", (dir / "home").string());
        // PATH holds nothing but the test's own folder, so an xdg-user-dir installed on the
        // machine cannot answer.
        env.set("PATH", (dir / "bin").string());
        env.unset("ORVANE_STATE_ROOT");
    }
    // Installs a stand-in for xdg-user-dir that runs `body`.
    void fake_program(const std::string& body) {
        // The scripts must get by with shell builtins such as echo and true, since PATH leads to
        // no other programs.
        auto p = dir / "bin" / "xdg-user-dir";
        std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(p, fs::perms::owner_all);
    }
    TempDir dir;
    // Declared after dir and so destroyed before it: the environment is restored while the folders
    // it names still exist.
    EnvOverride env;
};

TEST_F(DownloadsDir, UsesTheProgramsAnswer) {
    // The answer is printed only when the first argument is DOWNLOAD; otherwise the script fails
    // and the fallback would show up in the comparison.
    fake_program("[ \"$1\" = DOWNLOAD ] && echo /media/dl || exit 3");
    EXPECT_EQ(ostrel::pal::downloads_dir(), fs::path("/media/dl"));
}

TEST_F(DownloadsDir, FallsBackToHomeDownloads) {
    auto expected = dir / "home" / "Downloads";
    // No program on PATH.
    EXPECT_EQ(ostrel::pal::downloads_dir(), expected);

    const char* bodies[] = {
        "exit 1",                        // fails
        "echo relative/dl",              // no absolute path
        "true",                          // prints nothing
        "echo \"$HOME\"",                // the user-dirs way of saying "not set"
        "echo \"$HOME/\"",
    };
    for (const char* body : bodies) {
        // Each round overwrites the script of the round before.
        fake_program(body);
        EXPECT_EQ(ostrel::pal::downloads_dir(), expected) << body;
    }
}

// An isolated run saves into its own state folder and asks no program; the
// desktop files go to its "desktop" folder.
TEST_F(DownloadsDir, AStateRootKeepsDownloadsAndDesktopFilesInside) {
    // The program would give a different folder, so the results below show that the state root
    // comes first.
    fake_program("echo /media/dl");
    env.set("ORVANE_STATE_ROOT", (dir / "state").string());
    EXPECT_EQ(ostrel::pal::downloads_dir(), dir / "state" / "Downloads");
    EXPECT_EQ(ostrel::pal::desktop_data_home(), dir / "state" / "desktop");
    // An empty state root counts as unset, and the program is asked again.
    env.set("ORVANE_STATE_ROOT", "");
    EXPECT_EQ(ostrel::pal::downloads_dir(), fs::path("/media/dl"));
    EXPECT_EQ(ostrel::pal::desktop_data_home(), ostrel::pal::xdg_data_home());
}

}  // namespace
