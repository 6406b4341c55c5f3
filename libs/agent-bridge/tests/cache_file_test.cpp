#include "ostrel/agent/cache_file.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

#include <orvane/log/testing/log_capture.h>

#include "ostrel/testing/files.h"
#include "ostrel/testing/source_dir.h"
#include "ostrel/testing/temp_dir.h"

namespace ostrel::agent {
namespace {

using ostrel::testing::read_file;
using ostrel::testing::TempDir;
using ostrel::testing::write_file;

constexpr std::string_view kTarget = "ostrel_agent_bridge::detect";

std::string nested(int levels, std::string_view inner) {
    return std::string(static_cast<std::size_t>(levels), '[') + std::string(inner) +
           std::string(static_cast<std::size_t>(levels), ']');
}

std::string program(std::string_view launcher, std::string_view extra = "") {
    return fmt::format(R"({{"exe":"/bin/x","launcher":{},"source":"path","pathPrepend":[]{}}})", launcher, extra);
}

std::string file_with(std::string_view programs, std::string_view top = "") {
    return fmt::format(R"({{"schema":2{},"programs":{{{}}}}})", top, programs);
}

// The messages under `kTarget` since the capture's previous take.
std::vector<std::string> new_messages(orvane::log::testing::LogCapture& logs) {
    std::vector<std::string> out;
    for (const auto& record : logs.take())
        if (record.target() == kTarget) out.push_back(record.message());
    return out;
}

enum class Outcome { Loaded, Warned, Silent };

struct Case {
    std::string name;
    std::string text;
    Outcome outcome;
    std::size_t programs = 0;  // when loaded
};

// Each text is loaded from a file: loaded state, one warning naming the file,
// or nothing at all.
TEST(CacheFile, LoadOutcomes) {
    const std::string native = R"({"kind":"native","exe":"/bin/x"})";
    const std::vector<Case> cases = {
        {"only schema 2", R"({"schema":2})", Outcome::Loaded, 0},
        {"unknown keys at every level",
         file_with("\"codex\":" + program(R"({"exe":"/bin/x","kind":"native","extra":{"a":[1]}})",
                                          R"(,"other":[1,2,3],"more":{"x":1})"),
                   R"(,"future":{"deep":[1]},"loginEnv":{"dirs":[],"extraEnv":[],"note":1})"),
         Outcome::Loaded, 1},
        {"kind after its members, other variant's members skipped",
         file_with("\"codex\":" + program(R"({"cmd":"/x.cmd","exe":"/bin/x","kind":"native"})")), Outcome::Loaded, 1},
        {"repeated program name: the later wins", file_with("\"codex\":" + program(native) + ",\"codex\":" + program(native)),
         Outcome::Loaded, 1},
        {"null mtime, version and loginEnv", file_with("\"codex\":" + program(native, R"(,"mtimeMs":null,"version":null)"),
                                                       R"(,"loginEnv":null)"),
         Outcome::Loaded, 1},
        {"empty object", "{}", Outcome::Silent},
        {"schema 1", file_with("\"codex\":" + program(native)).replace(10, 1, "1"), Outcome::Silent},
        {"schema 3", R"({"schema":3,"programs":{}})", Outcome::Silent},
        {"duplicate key", R"({"schema":2,"schema":2})", Outcome::Warned},
        {"duplicate exe", file_with(R"("codex":{"exe":"/a","exe":"/b","launcher":{"kind":"native","exe":"/a"},"source":"path","pathPrepend":[]})"),
         Outcome::Warned},
        {"kind with a capital", file_with("\"codex\":" + program(R"({"kind":"Native","exe":"/bin/x"})")), Outcome::Warned},
        {"kind missing", file_with("\"codex\":" + program(R"({"exe":"/bin/x"})")), Outcome::Warned},
        {"node without script", file_with("\"codex\":" + program(R"({"kind":"node","node":"/n"})")), Outcome::Warned},
        {"unknown source", file_with(R"("codex":{"exe":"/x","launcher":{"kind":"native","exe":"/x"},"source":"registry","pathPrepend":[]})"),
         Outcome::Warned},
        {"negative mtime", file_with("\"codex\":" + program(native, R"(,"mtimeMs":-1)")), Outcome::Warned},
        {"fractional mtime", file_with("\"codex\":" + program(native, R"(,"mtimeMs":1.5)")), Outcome::Warned},
        {"null programs", R"({"schema":2,"programs":null})", Outcome::Warned},
        {"extraEnv pair of three", R"({"schema":2,"loginEnv":{"dirs":[],"extraEnv":[["A","b","c"]]}})", Outcome::Warned},
        {"extraEnv pair of one", R"({"schema":2,"loginEnv":{"dirs":[],"extraEnv":[["A"]]}})", Outcome::Warned},
        {"path not a string", file_with(R"("codex":{"exe":5,"launcher":{"kind":"native","exe":"/x"},"source":"path","pathPrepend":[]})"),
         Outcome::Warned},
        {"text after the value", R"({"schema":2} x)", Outcome::Warned},
        {"a second value", R"({"schema":2}{})", Outcome::Warned},
        {"syntax error", R"({"schema":2,)", Outcome::Warned},
        {"129 levels under an unknown key", R"({"schema":2,"deep":)" + nested(128, "1") + "}", Outcome::Warned},
        {"127 levels under an unknown key", R"({"schema":2,"deep":)" + nested(126, "1") + "}", Outcome::Loaded, 0},
    };
    orvane::log::testing::LogCapture logs;
    TempDir dir;
    const auto path = dir / "agent-cli-cache.json";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(path, c.text);
        logs.take();
        auto loaded = load_cache_file(path);
        const auto warnings = new_messages(logs);
        switch (c.outcome) {
            case Outcome::Loaded:
                ASSERT_TRUE(loaded.has_value());
                EXPECT_EQ(loaded->programs.size(), c.programs);
                EXPECT_TRUE(warnings.empty());
                break;
            case Outcome::Warned:
                EXPECT_FALSE(loaded.has_value());
                ASSERT_EQ(warnings.size(), 1u);
                EXPECT_TRUE(warnings[0].starts_with("agent-cli: ignoring " + path.string() + ": ")) << warnings[0];
                EXPECT_NE(warnings[0].find(" at line "), std::string::npos) << warnings[0];
                break;
            case Outcome::Silent:
                EXPECT_FALSE(loaded.has_value());
                EXPECT_TRUE(warnings.empty());
                break;
        }
    }
    logs.take();
    EXPECT_FALSE(load_cache_file(dir / "missing.json").has_value());
    EXPECT_TRUE(new_messages(logs).empty());
}

TEST(CacheFile, ReadValuesAndLaterEntryWins) {
    auto file = parse_cache_file(R"({"schema":2,"programs":{
        "codex":{"exe":"/a","launcher":{"kind":"native","exe":"/a"},"source":"path","pathPrepend":[]},
        "codex":{"exe":"/b","launcher":{"script":"/s.js","kind":"node","node":"/n"},"source":"managed",
                 "pathPrepend":["/b"],"mtimeMs":18446744073709551615,"version":"1.0"}}})");
    ASSERT_TRUE(file) << to_string(file.error());
    const auto& codex = file->programs.at("codex");
    EXPECT_EQ(codex.exe, "/b");
    EXPECT_EQ(codex.launcher, Launcher(NodeLauncher{"/n", "/s.js"}));
    EXPECT_EQ(codex.source, LaunchSource::Managed);
    EXPECT_EQ(codex.mtime_ms, UINT64_MAX);
    EXPECT_EQ(codex.version, "1.0");
    EXPECT_FALSE(file->login_env.has_value());
}

CachedProgram golden_codex() {
    return {"/home/u/.npm-global/bin/codex",
            NodeLauncher{"/opt/node/bin/node", "/home/u/.npm-global/lib/node_modules/codex/bin/codex.js"},
            LaunchSource::Path,
            {"/home/u/.npm-global/bin", "/opt/node/bin"},
            1765000000123,
            "codex-cli 1.4.0"};
}

TEST(CacheFile, SaveMatchesTheGoldenFileAndLoadsBack) {
    const LoginEnv env{{"/opt/node/bin", "/home/u/.local/bin"},
                       {{"PATH", "/usr/bin"}, {"CODEX_HOME", "/home/u/.codex"}, {"NVM_DIR", "/home/u/.nvm"},
                        {"codex_home", "/lower"}}};
    ProgramMap programs;
    programs["kimi"] = {"/usr/local/bin/kimi", NativeLauncher{"/usr/local/bin/kimi"}, LaunchSource::Managed, {}, {}, {}};
    programs["codex"] = golden_codex();

    TempDir dir;
    const auto path = dir / "state" / "nested" / "agent-cli-cache.json";  // folders created by the save
    save_cache_file(path, env, programs);
    const std::string golden =
        read_file(ostrel::testing::source_dir() / "libs/agent-bridge/tests/data/agent_cli_cache_golden.json");
    EXPECT_EQ(read_file(path), golden);
    EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));

    auto loaded = load_cache_file(path);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->schema, kCacheSchema);
    EXPECT_EQ(loaded->programs, programs);
    ASSERT_TRUE(loaded->login_env);
    EXPECT_EQ(loaded->login_env->dirs, env.dirs);
    const std::vector<EnvPair> kept = {{"CODEX_HOME", "/home/u/.codex"}, {"NVM_DIR", "/home/u/.nvm"}};
    EXPECT_EQ(loaded->login_env->extra_env, kept);

    EXPECT_EQ(serialise_cache_file(std::nullopt, {}).value(), "{\n  \"schema\": 2,\n  \"loginEnv\": null,\n  \"programs\": {}\n}");
}

TEST(CacheFile, APathThatIsNotUtf8IsNotWritten) {
    orvane::log::testing::LogCapture logs;
    TempDir dir;
    const auto path = dir / "agent-cli-cache.json";
    write_file(path, "previous");
    ProgramMap programs;
    programs["codex"] = golden_codex();
    programs["codex"].exe = "/home/u/\xff/codex";
    logs.take();
    save_cache_file(path, std::nullopt, programs);
    EXPECT_EQ(read_file(path), "previous");
    EXPECT_EQ(new_messages(logs),
              std::vector<std::string>{"agent-cli: cannot write " + path.string() +
                                       ": path contains invalid UTF-8 characters"});
}

}  // namespace
}  // namespace ostrel::agent
