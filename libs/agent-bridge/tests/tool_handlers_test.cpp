// Every handler case of tests/data/agent_tool_handlers.txt: the control call a
// tool makes of the agent's arguments, or the usage message it answers.
#include <gtest/gtest.h>

#include "ostrel/agent/agent_bridge.h"

#include <fstream>

#include <nlohmann/json.hpp>

#include "agent_fixtures.h"
#include "ostrel/agent/tools.h"
#include "ostrel/testing/source_dir.h"
#include "ostrel/testing/temp_dir.h"

namespace ostrel::agent::tool_tests {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

struct HandlerCase {
    int line = 0;
    std::string tool;
    std::string arguments;
    std::string expected;  // "method {params}" or "! message"
};

std::vector<HandlerCase> read_cases() {
    std::ifstream in(ostrel::testing::source_dir() / "libs/agent-bridge/tests/data/agent_tool_handlers.txt");
    std::vector<HandlerCase> cases;
    std::string text;
    for (int line = 1; std::getline(in, text); ++line) {
        if (text.starts_with("> ")) {
            const auto space = text.find(' ', 2);
            cases.push_back({line, text.substr(2, space - 2), text.substr(space + 1), {}});
        } else if (text.starts_with("< ") && !cases.empty()) {
            cases.back().expected = text.substr(2);
        } else if (text.starts_with("! ") && !cases.empty()) {
            cases.back().expected = text;
        }
    }
    return cases;
}

std::string run_handler(const ToolDef& tool, const std::string& arguments) {
    const JsonValue args(Json::parse(arguments));
    auto call = tool.handler(ToolCallContext{args, std::nullopt});
    if (!call) return "! " + to_string(call.error());
    return call->method + " " + call->params->dump();
}

void install_user_apps() {
    ToolServices services;
    services.home_app_id = [] { return std::optional<std::string>("app.home"); };
    services.app_directory = [] { return std::vector<std::string>{"shop", "notes"}; };
    install_tool_services(std::move(services));
}

TEST(ToolHandlers, TableOfArgumentsToControlCalls) {
    AgentBridge bridge;
    install_user_apps();
    const auto cases = read_cases();
    ASSERT_GE(cases.size(), 100u);
    for (const auto& c : cases) {
        const ToolDef* tool = find_tool(c.tool);
        ASSERT_NE(tool, nullptr) << "line " << c.line << ": " << c.tool;
        // Keys keep the order the handler inserts them: compare the texts.
        const std::string expected = c.expected.starts_with("! ") ? c.expected : [&] {
            const auto space = c.expected.find(' ');
            return c.expected.substr(0, space) + " " + Json::parse(c.expected.substr(space + 1)).dump();
        }();
        EXPECT_EQ(run_handler(*tool, c.arguments), expected) << "line " << c.line << ": " << c.tool << " " << c.arguments;
    }
}

// While the signed-in identity's app directory is not ready, no id is the
// user's, the home mini-app's included.
TEST(ToolHandlers, AppDirectoryNotReadyRefusesEveryApp) {
    AgentBridge bridge;
    ToolServices services;
    services.home_app_id = [] { return std::optional<std::string>("app.home"); };
    services.app_directory = []() -> std::expected<std::vector<std::string>, ToolError> {
        return std::unexpected(ToolError{ToolError::Kind::DirectoryNotReady,
                                         "(unavailable): App directory is not ready for the current identity."});
    };
    install_tool_services(std::move(services));
    const ToolDef* open = find_tool("ostrel_app_open");
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(run_handler(*open, R"({"app":" app.home "})"),
              "! `app.home` is not a mini-app of the signed-in user (see ostrel_apps_list)");
    // An app that is not the user's is told apart from a missing argument.
    const JsonValue home(Json::parse(R"({"app":"app.home"})"));
    const auto refused = open->handler(ToolCallContext{home, std::nullopt});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ToolError::Kind::NotUsersApp);
    const JsonValue none(Json::object());
    const auto missing = open->handler(ToolCallContext{none, std::nullopt});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), (ToolError{ToolError::Kind::BadArgument, "`app` is required"}));
}

// Paths are checked in order, against the home folder read for each path.
class UploadPaths : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = fs::canonical(temp_.path());
        for (const char* dir : {"docs", ".secret", "AppData/Local", "Library", "docsdir"})
            fs::create_directories(home_ / dir);
        for (const char* file : {"a.txt", "docs/b.txt", ".secret/c.txt", "AppData/Local/d.txt", "Library/e.txt",
                                 "docs/.hidden"})
            ostrel::testing::write_file(home_ / file, "x");
        ostrel::testing::write_file(outside_.path() / "f.txt", "x");
        fs::create_symlink(outside_.path() / "f.txt", home_ / "link.txt");
    }
    ostrel::testing::TempDir temp_;
    ostrel::testing::TempDir outside_;
    fs::path home_;
};

TEST_F(UploadPaths, SevenRulesInOrder) {
    const std::optional<fs::path> home = home_;
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"docs/b.txt", "not an absolute path"},
        {(home_ / "missing.txt").string(), "no such file"},
        {(home_ / "docs/b.txt").string() + std::string(1, '\0') + "x", "no such file"},
        {(home_ / "docs").string(), "not a file"},
        {(outside_.path() / "f.txt").string(), "outside the home folder"},
        {(home_ / "link.txt").string(), "outside the home folder"},
        {(home_ / "AppData/Local/d.txt").string(), "in an app-data folder"},
        {(home_ / "Library/e.txt").string(), "in an app-data folder"},
        {(home_ / ".secret/c.txt").string(), "in a hidden folder or a hidden file"},
        {(home_ / "docs/.hidden").string(), "in a hidden folder or a hidden file"},
        {(home_ / "docs/../a.txt").string(), std::nullopt},
        {(home_ / "docs/b.txt").string(), std::nullopt},
    };
    for (const auto& [path, problem] : cases) EXPECT_EQ(upload_path_problem(path, home), problem) << path;
    EXPECT_EQ(upload_path_problem((home_ / "a.txt").string(), std::nullopt), "the home folder is unknown");
    EXPECT_EQ(upload_path_problem((home_ / "a.txt").string(), home_ / "gone"), "the home folder is unknown");
}

// The tools read the home folder from the environment at each call (HOME on
// Linux), and end with the first refused path.
TEST_F(UploadPaths, ToolsRefuseBeforeAnythingIsSent) {
    testing::EnvGuard env{{"USERPROFILE", std::nullopt}, {"HOME", home_.string()}};
    install_user_apps();
    const ToolDef* upload = find_tool("ostrel_browser_upload");
    const ToolDef* function_upload = find_tool("ostrel_function_upload");
    ASSERT_NE(upload, nullptr);
    ASSERT_NE(function_upload, nullptr);
    const std::string ok = (home_ / "a.txt").string();
    const std::string hidden = (home_ / ".secret/c.txt").string();
    const Json two_files = {{"files", {ok, hidden}}, {"ref", "e1"}};
    EXPECT_EQ(run_handler(*upload, two_files.dump()),
              "! cannot upload `" + hidden + "`: in a hidden folder or a hidden file");
    const Json sent = {{"ref", "e1"}, {"tab_id", "current"}, {"timeout_ms", 5000}, {"files", {ok}}};
    const Json one_file = {{"files", {ok}}, {"ref", "e1"}};
    EXPECT_EQ(run_handler(*upload, one_file.dump()), "browser.set_input_files " + sent.dump());
    const std::string outside = (outside_.path() / "f.txt").string();
    const Json outside_file = {{"file", outside}};
    EXPECT_EQ(run_handler(*function_upload, outside_file.dump()),
              "! cannot upload `" + outside + "`: outside the home folder");
    const Json no_app = {{"file", ok}};
    const Json with_app = {{"file", ok}, {"app", "shop"}};
    const Json uploaded = {{"app", "shop"}, {"file", ok}, {"payload", nullptr}};
    EXPECT_EQ(run_handler(*function_upload, no_app.dump()), "! `app` is required");
    EXPECT_EQ(run_handler(*function_upload, with_app.dump()), "function.upload " + uploaded.dump());

    // The checked file is what goes on: a name through a link and "..", sent
    // as the canonical path, so that a link put at that name later is not
    // followed by the reader's no-follow open.
    fs::create_symlink(home_ / "docs", home_ / "docs-link");
    const std::string roundabout = (home_ / "docs-link/../docs-link/b.txt").string();
    const std::string canonical = (home_ / "docs/b.txt").string();
    const Json through_link = {{"files", {roundabout}}, {"ref", "e1"}};
    const Json sent_canonical = {{"ref", "e1"}, {"tab_id", "current"}, {"timeout_ms", 5000}, {"files", {canonical}}};
    EXPECT_EQ(run_handler(*upload, through_link.dump()), "browser.set_input_files " + sent_canonical.dump());
    const Json function_through_link = {{"file", roundabout}, {"app", "shop"}};
    const Json function_sent = {{"app", "shop"}, {"file", canonical}, {"payload", nullptr}};
    EXPECT_EQ(run_handler(*function_upload, function_through_link.dump()), "function.upload " + function_sent.dump());

    testing::EnvGuard no_home{{"HOME", std::nullopt}};
    EXPECT_EQ(run_handler(*function_upload, with_app.dump()),
              "! cannot upload `" + ok + "`: the home folder is unknown");
}

}  // namespace
}  // namespace ostrel::agent::tool_tests
