/*
 * Exercises how a run finds its service environment and server. resolve_service_env_at_start()
 * combines the build's environment, the configured servers and an override file below the data
 * folder into a ServiceEnvState, which is then installed once. Readers such as
 * current_service_env() use the installed state, or derive one from the app config while none is
 * installed. service_env_snapshot() reads the file again to tell what the next launch would use.
 * The fixture supplies an empty context and a temporary data folder.
 */
#include "orvane/app_context/service_env.h"

#include <gtest/gtest.h>

#include <optional>
#include <fstream>

#include "orvane/app_context/app_context.h"
#include "ostrel/testing/temp_dir.h"
#include "orvane/app_context/context_owner.h"

namespace orvane::app_context {
namespace {

using Envs = std::vector<ServiceEnv>;
constexpr ServiceEnv kDev = ServiceEnv::Dev;
constexpr ServiceEnv kProd = ServiceEnv::Prod;

class ServiceEnvTest : public ::testing::Test {
protected:
    // A new process: nothing installed.
    void restart() {
        // Only the context is renewed. Files in `dir_` stay, so tests that loop over override
        // files remove app_state themselves.
        context_.reset();
        context_.emplace();
    }

    std::optional<AppContext> context_{std::in_place};

    void write_override(std::string_view content) {
        // An ofstream creates the file but not its parent folders. Truncating drops what the
        // previous row wrote, and binary mode keeps the bytes exactly as given.
        std::filesystem::create_directories(dir_ / "app_state");
        std::ofstream(service_env_file_path(dir_.path()), std::ios::binary | std::ios::trunc) << content;
    }
    // Read and parse errors quote this path, so the expected messages are built from it.
    std::string file() const { return service_env_file_path(dir_.path()).string(); }

    // `servers` holds the dev and the prod server, in that order. `single` is the server that
    // serves prod when the prod entry is unset or blank.
    static AppConfig prod_build(OrvaneServers servers, std::optional<std::string> single = std::nullopt) {
        AppConfig c;
        c.product_name = "Orvane";
        c.product_version = "1.0.0";
        c.env = kProd;
        c.orvane_servers = std::move(servers);
        c.orvane_server = std::move(single);
        return c;
    }

    ostrel::testing::TempDir dir_;
};

TEST_F(ServiceEnvTest, FilePath) {
    EXPECT_EQ(service_env_file_path("/data"), std::filesystem::path("/data/app_state/service-env.json"));
}

TEST_F(ServiceEnvTest, LoadReadsTheOverride) {
    // A missing file is no error: the call succeeds with an empty optional.
    EXPECT_EQ(load_service_env(dir_.path()), std::nullopt);  // no file

    // The word is trimmed before it is compared, unknown fields are skipped, and an array with one
    // element is read as the record's single field.
    const std::pair<const char*, ServiceEnv> cases[] = {
        {R"({"serviceEnv":"dev"})", kDev},
        {R"({"serviceEnv":" dev "})", kDev},
        {"{\"serviceEnv\":\"\\tprod\\n\"}\n", kProd},
        {R"({"other":[1,{"x":null}],"serviceEnv":"prod"})", kProd},
        {R"(["dev"])", kDev},
    };
    for (const auto& [content, env] : cases) {
        SCOPED_TRACE(content);
        write_override(content);
        auto r = load_service_env(dir_.path());
        ASSERT_TRUE(r.has_value()) << r.error().to_string();
        EXPECT_EQ(*r, env);
    }
}

TEST_F(ServiceEnvTest, LoadRefusesBadFiles) {
    using Kind = ServiceEnvError::Kind;
    // Invalid means that the record was read but its word is neither dev nor prod; case matters,
    // and the message quotes the word untrimmed and escaped. Io covers text that does not parse
    // into the record. Columns count from 1: in ["dev","prod"] the second element starts at column
    // 8.
    struct Case {
        std::string content;
        Kind kind;
        std::string message;  // after "parse <path>: " for parse errors
    };
    const Case cases[] = {
        {R"({"serviceEnv":"Dev"})", Kind::Invalid, R"(service environment "Dev" is not dev or prod)"},
        {"{\"serviceEnv\":\" x\\t\"}", Kind::Invalid, R"(service environment " x\t" is not dev or prod)"},
        {"", Kind::Io, "EOF while parsing a value at line 1 column 0"},
        {"{}", Kind::Io, "missing field `serviceEnv` at line 1 column 2"},
        {R"({"serviceEnv":"dev","serviceEnv":"dev"})", Kind::Io, "duplicate field `serviceEnv` at line 1 column 32"},
        {"[]", Kind::Io, "invalid length 0, expected struct PersistedOverride with 1 element at line 1 column 2"},
        {R"(["dev","prod"])", Kind::Io, "trailing characters at line 1 column 8"},
        {R"({"serviceEnv":"dev"} x)", Kind::Io, "trailing characters at line 1 column 22"},
        {R"({"serviceEnv":1})", Kind::Io, "invalid type: integer `1`, expected a string at line 1 column 15"},
        {"5", Kind::Io, "invalid type: integer `5`, expected struct PersistedOverride at line 1 column 1"},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.content);
        write_override(tc.content);
        auto r = load_service_env(dir_.path());
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind, tc.kind);
        // Only parse errors are prefixed with the file's path; an Invalid message stands alone.
        const std::string expected = tc.kind == Kind::Io ? "parse " + file() + ": " + tc.message : tc.message;
        EXPECT_EQ(r.error().to_string(), expected);
    }
}

TEST_F(ServiceEnvTest, LoadReportsUnreadableFiles) {
    // The byte 0xff cannot occur in UTF-8, so the failure is reported as one of reading, before
    // any JSON is parsed.
    write_override("{\"serviceEnv\":\"d\xff\"}");
    auto r = load_service_env(dir_.path());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), ServiceEnvError::io("read " + file() + ": stream did not contain valid UTF-8"));

    // The file must go first, because create_directories() cannot make a folder where a file
    // already exists.
    std::filesystem::remove(file());
    std::filesystem::create_directories(file());  // a folder where the file belongs
    r = load_service_env(dir_.path());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ServiceEnvError::Kind::Io);
    // rfind(prefix, 0) == 0 tests for a leading prefix; the rest is the system's own wording and
    // is left open.
    EXPECT_EQ(r.error().to_string().rfind("read " + file() + ": ", 0), 0u) << r.error().to_string();
}

TEST_F(ServiceEnvTest, SelectableEnvironments) {
    // A dev build offers dev alone, whatever servers are set. A prod build offers dev when the dev
    // server is not blank, and prod when the prod or the single server is not; dev is listed
    // first. Blank entries such as " " count as unset.
    struct Case {
        ServiceEnv build;
        OrvaneServers servers;
        std::optional<std::string> single;
        Envs expected;
    };
    const Case cases[] = {
        {kDev, {}, std::nullopt, {kDev}},
        {kDev, {"d", "p"}, "s", {kDev}},
        {kProd, {}, std::nullopt, {}},
        {kProd, {"d", std::nullopt}, std::nullopt, {kDev}},
        {kProd, {" ", "\t"}, std::nullopt, {}},
        {kProd, {std::nullopt, "p"}, std::nullopt, {kProd}},
        {kProd, {}, "s", {kProd}},
        {kProd, {"d", std::nullopt}, "s", {kDev, kProd}},
        {kProd, {"d", "p"}, "s", {kDev, kProd}},
    };
    for (const Case& tc : cases) {
        EXPECT_EQ(selectable_service_envs(tc.build, tc.servers, tc.single), tc.expected);
    }
}

TEST_F(ServiceEnvTest, ResolveAtStart) {
    struct Case {
        const char* name;
        AppConfig config;
        std::optional<std::string> file;
        // Filled by position: the selectable environments, the run's server, the default server,
        // then the build, current and next-launch environments.
        ServiceEnvState expected;
    };
    AppConfig dev_build = prod_build({" https://dev ", "https://prod"}, "https://single");
    dev_build.env = kDev;
    const Case cases[] = {
        {"prod build, only a dev server: the file cannot switch",
         prod_build({"https://dev", std::nullopt}),
         R"({"serviceEnv":"dev"})",
         {{kDev}, std::nullopt, std::nullopt, kProd, kProd, kProd}},
        {"prod build, single server",
         prod_build({}, "  https://single  "),
         std::nullopt,
         {{kProd}, "https://single", "https://single", kProd, kProd, kProd}},
        {"prod build, both servers, file says dev",
         prod_build({" https://dev ", "https://prod"}),
         R"({"serviceEnv":"dev"})",
         {{kDev, kProd}, "https://dev", std::nullopt, kProd, kDev, kDev}},
        {"prod build, both servers, no file",
         prod_build({"https://dev", " "}, "https://single"),
         std::nullopt,
         {{kDev, kProd}, "https://single", "https://single", kProd, kProd, kProd}},
        {"prod build, bad file counts as none",
         prod_build({"https://dev", "https://prod"}),
         R"({"serviceEnv":"staging"})",
         {{kDev, kProd}, "https://prod", std::nullopt, kProd, kProd, kProd}},
        {"dev build ignores the file",
         dev_build,
         R"({"serviceEnv":"prod"})",
         {{kDev}, "https://dev", "https://single", kDev, kDev, kDev}},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        // The rows share `dir_`, so a file left by one row would affect the next one that expects
        // none.
        std::filesystem::remove_all(dir_ / "app_state");
        if (tc.file) write_override(*tc.file);
        EXPECT_EQ(resolve_service_env_at_start(tc.config, dir_.path()), tc.expected);
    }
}

TEST_F(ServiceEnvTest, SnapshotShowsTheNextLaunchEnvironment) {
    // Only dev is configured besides the build's own prod: the file cannot switch
    // this run, but the next launch shows it (only selectability is asked there).
    const AppConfig config = prod_build({"https://dev", std::nullopt});
    write_override(R"({"serviceEnv":"dev"})");
    const ServiceEnvState state = resolve_service_env_at_start(config, dir_.path());
    ASSERT_TRUE(install_service_env(dir_.path(), state));
    ASSERT_TRUE(install_app_config(config));

    EXPECT_EQ(current_service_env(), kProd);
    // The installed state itself says prod for the next launch, as in the first row of
    // ResolveAtStart; dev comes from the file read now.
    EXPECT_EQ(service_env_snapshot().next_launch_env, kDev);

    // The file is read again on every snapshot; the installed state never changes.
    write_override(R"({"serviceEnv":"prod"})");
    EXPECT_EQ(service_env_snapshot().next_launch_env, kProd);
    std::filesystem::remove(file());
    EXPECT_EQ(service_env_snapshot().next_launch_env, kProd);
    // An earlier snapshot answered dev, so equality here shows that snapshots work on a copy.
    EXPECT_EQ(current_service_env_state(), state);
}

TEST_F(ServiceEnvTest, WithNextLaunchEnv) {
    struct Case {
        ServiceEnv build;
        Envs selectable;
        std::optional<std::string> file;
        ServiceEnv expected;
    };
    const Case cases[] = {
        {kProd, {kDev, kProd}, R"({"serviceEnv":"dev"})", kDev},
        {kProd, {kProd}, R"({"serviceEnv":"dev"})", kProd},  // not selectable
        {kProd, {kDev, kProd}, std::nullopt, kProd},
        {kProd, {kDev, kProd}, "not json", kProd},
        {kDev, {kDev}, R"({"serviceEnv":"prod"})", kDev},
    };
    for (const Case& tc : cases) {
        std::filesystem::remove_all(dir_ / "app_state");
        if (tc.file) write_override(*tc.file);
        ServiceEnvState state;
        // All three start as the build's environment, so the result can differ from the input only
        // where the file was accepted. Text that is not JSON counts as no file.
        state.build_env = state.current_env = state.next_launch_env = tc.build;
        state.selectable_envs = tc.selectable;
        state.server_url = "https://x";
        ServiceEnvState expected = state;
        // Comparing whole states also makes sure that the server and the selectable list come
        // through untouched.
        expected.next_launch_env = tc.expected;
        EXPECT_EQ(with_next_launch_env(dir_.path(), state), expected);
    }
}

TEST_F(ServiceEnvTest, InstallOnce) {
    auto missing = installed_service_env();
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, ServiceEnvError::Kind::NotInitialized);
    EXPECT_EQ(missing.error().to_string(), "service env is not initialized");

    ServiceEnvState state;
    state.selectable_envs = {kDev, kProd};
    state.server_url = "https://prod";
    ASSERT_TRUE(install_service_env("/data/x", state));
    EXPECT_TRUE(install_service_env("/data/x", state));  // equal: accepted

    ServiceEnvState other = state;
    // A change in this one field is enough to make the state different.
    other.next_launch_env = kDev;
    const auto refused = ServiceEnvError::invalid("service env is already initialized");
    // Comparing with std::unexpected checks the whole error, not just that the call failed.
    EXPECT_EQ(install_service_env("/data/x", other), std::unexpected(refused));
    // The folder is part of what is installed: an equal state under another folder is refused too.
    EXPECT_EQ(install_service_env("/data/y", state), std::unexpected(refused));
    EXPECT_EQ(refused.to_string(), "service env is already initialized");

    auto installed = installed_service_env();
    ASSERT_TRUE(installed.has_value());
    EXPECT_EQ(installed->data_dir, std::filesystem::path("/data/x"));
    EXPECT_EQ(installed->state, state);
}

TEST_F(ServiceEnvTest, DefaultStateFollowsTheContext) {
    // With neither a state nor a config installed, readers give a default-constructed state, whose
    // environment is prod.
    EXPECT_EQ(current_service_env_state(), ServiceEnvState{});
    EXPECT_EQ(service_env_snapshot(), ServiceEnvState{});
    EXPECT_EQ(current_service_env(), kProd);
    EXPECT_EQ(service_server_url(), std::nullopt);
    EXPECT_EQ(default_server_url(), std::nullopt);

    // Before the cell is installed the state comes from the context, with the
    // server as written; the file is not consulted.
    write_override(R"({"serviceEnv":"dev"})");
    AppConfig config = prod_build({"https://dev", std::nullopt}, " https://single ");
    ASSERT_TRUE(install_app_config(config));
    // The single server keeps its spaces, whereas resolve_service_env_at_start() trims it. It also
    // makes prod selectable, beside dev with its own server.
    const ServiceEnvState expected{{kDev, kProd}, " https://single ", " https://single ", kProd, kProd, kProd};
    EXPECT_EQ(current_service_env_state(), expected);
    // The file names dev and dev is selectable, so a next launch of prod shows that the file was
    // not read.
    EXPECT_EQ(service_env_snapshot(), expected);
    EXPECT_EQ(service_server_url(), " https://single ");
    EXPECT_EQ(default_server_url(), " https://single ");
}

TEST_F(ServiceEnvTest, ServerUrlsOfTheInstalledState) {
    AppConfig config = prod_build({}, "");
    ASSERT_TRUE(install_app_config(config));
    EXPECT_EQ(service_server_url(), std::nullopt);  // empty counts as none
    EXPECT_EQ(default_server_url(), std::nullopt);

    // A second, different config would be refused by the old context.
    restart();
    config = prod_build({}, "https://context");
    ASSERT_TRUE(install_app_config(config));
    ServiceEnvState state;
    // The run's server and the context's differ, so each accessor reveals where its value came
    // from.
    state.server_url = "https://run";
    ASSERT_TRUE(install_service_env(dir_.path(), state));
    EXPECT_EQ(service_server_url(), "https://run");
    // No default server in the installed state: the context's one is used.
    EXPECT_EQ(default_server_url(), "https://context");
}

}  // namespace
}  // namespace orvane::app_context
