#include "orvane/host/dev_mode.h"

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "orvane/base/atomic_file.h"
#include "orvane/host/app_config_loader.h"
#include "child_scenario.h"
#include "ostrel/testing/temp_dir.h"
#include "ostrel/testing/source_dir.h"

namespace orvane::host {
namespace {

namespace fs = std::filesystem;

// The development configuration is a once-set slot of the process, so every
// scenario runs in a fresh child process.
using log::testing::LogCapture;
using test::in_child;
using test::info_lines;

void write(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(base::write_file_atomic(path, text));
}

TEST(ExplicitDevConfig, ReadsTheBuildOutputNamedByTheEnvironment) {
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> prepare;   // fills the project folder
        std::function<std::string(const fs::path&)> value;  // ORVANE_OVAPP_PATH
        // The installed configuration, none for no installation.
        std::function<std::optional<ExplicitDevConfig>(const fs::path&)> config;
        std::function<std::vector<std::string>(const fs::path&)> logs;
    };
    const auto as_is = [](const fs::path& p) { return p.string(); };
    const auto manifest = [](std::string text) {
        return [text](const fs::path& p) {
            write(p / "ovapp.json", text);
            write(p / "logic.js", "");
        };
    };
    const auto installed = [](std::string id, std::string root_suffix) {
        return [id, root_suffix](const fs::path& p) {
            return fmt::format("info Installed explicit ovapp dev config: appid={}, version=1.0.0, root={}", id,
                               (root_suffix.empty() ? p : p / root_suffix).string());
        };
    };
    const std::vector<Case> cases = {
        {"blank", [](const fs::path&) {}, [](const fs::path&) { return " \t "; },
         [](const fs::path&) { return std::nullopt; },
         [](const fs::path&) { return std::vector<std::string>{"warn ORVANE_OVAPP_PATH is set but empty; ignoring"}; }},
        {"project with dist",
         [](const fs::path& p) {
             write(p / "dist/ovapp.json", R"({"appId":"a","version":"1.0.0"})");
             write(p / "dist/logic.js", "");
         },
         [](const fs::path& p) { return "  " + p.string() + "\n"; },
         [](const fs::path& p) { return ExplicitDevConfig{p / "dist", "a", "1.0.0"}; },
         [&](const fs::path& p) { return std::vector<std::string>{installed("a", "dist")(p)}; }},
        {"output folder, trimmed id, positional form", manifest(R"([" a ", " 1.0.0 "])"), as_is,
         [](const fs::path& p) { return ExplicitDevConfig{p, "a", "1.0.0"}; },
         [&](const fs::path& p) { return std::vector<std::string>{installed("a", "")(p)}; }},
        {"no logic.js", [](const fs::path& p) { write(p / "ovapp.json", R"({"appId":"a","version":"1.0.0","x":1})"); },
         as_is, [](const fs::path& p) { return ExplicitDevConfig{p, "a", "1.0.0"}; },
         [&](const fs::path& p) {
             return std::vector<std::string>{
                 fmt::format("warn ORVANE_OVAPP_PATH logic.js not found in {} (continuing; build output may be "
                             "incomplete)",
                             p.string()),
                 installed("a", "")(p)};
         }},
        {"missing folder", [](const fs::path&) {}, [](const fs::path& p) { return (p / "gone").string(); },
         [](const fs::path&) { return std::nullopt; },
         [](const fs::path& p) {
             return std::vector<std::string>{
                 fmt::format("warn ORVANE_OVAPP_PATH path does not exist: {}", (p / "gone").string())};
         }},
        {"both blank", manifest(R"({"appId":" ","version":""})"), as_is, [](const fs::path&) { return std::nullopt; },
         [](const fs::path& p) {
             return std::vector<std::string>{fmt::format(
                 "warn Failed to initialize ovapp dev config from ORVANE_OVAPP_PATH={}: \"appId\" must not be empty "
                 "in {}",
                 p.string(), (p / "ovapp.json").string())};
         }},
        {"not a manifest", manifest(R"({"appId":"a"})"), as_is, [](const fs::path&) { return std::nullopt; },
         [](const fs::path& p) {
             return std::vector<std::string>{fmt::format(
                 "warn Failed to initialize ovapp dev config from ORVANE_OVAPP_PATH={}: invalid {}: missing field "
                 "`version` at line 1 column 13",
                 p.string(), (p / "ovapp.json").string())};
         }},
        {"no manifest", [](const fs::path& p) { write(p / "logic.js", ""); }, as_is,
         [](const fs::path&) { return std::nullopt; },
         [](const fs::path& p) {
             return std::vector<std::string>{fmt::format(
                 "warn Failed to initialize ovapp dev config from ORVANE_OVAPP_PATH={}: failed to read {}: No such "
                 "file or directory",
                 p.string(), (p / "ovapp.json").string())};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        in_child([&] {
            ostrel::testing::TempDir project;
            c.prepare(project.path());
            LogCapture logs;
            ::setenv("ORVANE_OVAPP_PATH", c.value(project.path()).c_str(), 1);
            install_explicit_dev_config_from_env();
            const auto expected = c.config(project.path());
            const auto got = explicit_dev_config();
            EXPECT_EQ(got != nullptr, expected.has_value());
            if (got && expected) {
                EXPECT_EQ(*got, *expected);
            }
            EXPECT_EQ(info_lines(logs.take()), c.logs(project.path()));
        });
    }
}

TEST(ExplicitDevConfig, AFolderOrManifestThatCannotBeUsedIsGivenBackToEndTheStart) {
    in_child([] {
        ostrel::testing::TempDir project;
        write(project / "logic.js", "");
        write(project / "ovapp.json", "{\n  \"appId\": \"dev.hello\",\n  \"appName\": \"Hello\",\n  \"version\": \"0.1.0\",,\n}\n");
        ::setenv("ORVANE_OVAPP_PATH", project.path().c_str(), 1);
        EXPECT_EQ(install_explicit_dev_config_from_env(),
                  fmt::format("ORVANE_OVAPP_PATH={}: invalid {}: key must be a string at line 4 column 22",
                              project.path().string(), (project / "ovapp.json").string()));
        ::setenv("ORVANE_OVAPP_PATH", (project / "gone").c_str(), 1);
        EXPECT_EQ(install_explicit_dev_config_from_env(),
                  fmt::format("ORVANE_OVAPP_PATH path does not exist: {}", (project / "gone").string()));
        ::setenv("ORVANE_OVAPP_PATH", "  ", 1);
        EXPECT_EQ(install_explicit_dev_config_from_env(), std::nullopt) << "blanks are only warned about";
        EXPECT_EQ(explicit_dev_config(), nullptr);
    });
}

TEST(ExplicitDevConfig, TheFirstConfigurationStays) {
    in_child([] {
        ostrel::testing::TempDir first;
        ostrel::testing::TempDir second;
        write(first / "ovapp.json", R"({"appId":"a","version":"1.0.0"})");
        write(second / "ovapp.json", R"({"appId":"b","version":"1.0.0"})");
        write(first / "logic.js", "");
        write(second / "logic.js", "");
        ::setenv("ORVANE_OVAPP_PATH", first.path().c_str(), 1);
        install_explicit_dev_config_from_env();
        LogCapture logs;
        ::setenv("ORVANE_OVAPP_PATH", (first.path().string() + "/./").c_str(), 1);
        install_explicit_dev_config_from_env();
        EXPECT_EQ(info_lines(logs.take()), std::vector<std::string>{}) << "the same configuration again changes nothing";
        ::setenv("ORVANE_OVAPP_PATH", second.path().c_str(), 1);
        install_explicit_dev_config_from_env();
        EXPECT_EQ(info_lines(logs.take()),
                  std::vector<std::string>{"warn Ovapp dev config already set for appid=a, refusing conflicting appid=b"});
        ASSERT_NE(explicit_dev_config(), nullptr);
        EXPECT_EQ(explicit_dev_config()->app_id, "a");
    });
}

WindowsAppConfig start_config(const fs::path& assets) {
    WindowsAppConfig config;
    config.assets_dir = assets;
    config.windows_app_id = "app.orvane.windows";
    return config;
}

TEST(ChooseHostAppConfig, DevelopmentRunsFallBackOnHostDefaults) {
    const fs::path sample_assets = ostrel::testing::sample_assets();
    // Explicit development mode without app.json: the development app is home.
    in_child([] {
        ostrel::testing::TempDir project;
        ostrel::testing::TempDir assets;
        write(project / "ovapp.json", R"({"appId":"dev.app","version":"2.0.0"})");
        write(project / "logic.js", "");
        ::setenv("ORVANE_OVAPP_PATH", project.path().c_str(), 1);
        install_explicit_dev_config_from_env();
        LogCapture logs;
        const auto config = choose_host_app_config(start_config(assets.path()));
        EXPECT_EQ(config, dev_default_app_config("app.orvane.windows", "dev.app", "2.0.0"));
        EXPECT_EQ(info_lines(logs.take()), std::vector<std::string>{"info Bootstrapping host in explicit ovapp dev mode "
                                                                    "using host defaults for app.json"});
    });
    // A development runner without app.json: no home app, no message.
    in_child([] {
        ostrel::testing::TempDir assets;
        ::setenv("ORVANE_RUNNER_WEB_URL", "http://127.0.0.1:9/", 1);
        LogCapture logs;
        EXPECT_EQ(choose_host_app_config(start_config(assets.path())),
                  dev_default_app_config("app.orvane.windows", "", ""));
        EXPECT_EQ(info_lines(logs.take()), std::vector<std::string>{});
    });
    // A runner with app.json loads it; an app.json that cannot be opened gives none.
    in_child([&] {
        ::setenv("ORVANE_RUNNER_WEB_URL", "http://127.0.0.1:9/", 1);
        const auto loaded = choose_host_app_config(start_config(sample_assets));
        ASSERT_TRUE(loaded.has_value());
        EXPECT_EQ(loaded->product_name, "Ostrel");

        ostrel::testing::TempDir assets;
        fs::create_directory(assets / "app.json");
        LogCapture logs;
        EXPECT_EQ(choose_host_app_config(start_config(assets.path())), std::nullopt);
        const auto messages = info_lines(logs.take());
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_TRUE(messages[0].starts_with("error Failed to read app.json: ")) << messages[0];
    });
    // A blank runner variable is no runner: without app.json there is no configuration.
    in_child([] {
        ostrel::testing::TempDir assets;
        ::setenv("ORVANE_RUNNER_WEB_URL", "  ", 1);
        EXPECT_EQ(choose_host_app_config(start_config(assets.path())), std::nullopt);
    });
}

}  // namespace
}  // namespace orvane::host
