// Staging a host update for a temporary install: the digest first, the zip
// check, the distribution marker, the staged helper and its confirmation from
// the update card (which starts the helper once and asks the host to exit).
#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <ostrel/testing/eventually.h>

#include <fstream>
#include <thread>

#include "orvane/platform/host_exit.h"
#include "orvane/platform/host_update.h"
#include "orvane/platform/platform_services.h"
#include "orvane/platform/update_card.h"
#include "ostrel/testing/temp_dir.h"
#include "ostrel/winsys/testing/winsys_fixture.h"
#include "ostrel/winsys/window_system.h"
#include "update_card_window.h"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;
namespace ws = ostrel::winsys;

std::string update_file_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A zip of `files` (name, content, mode).
void write_zip(const fs::path& path, const std::vector<std::tuple<std::string, std::string, int>>& files) {
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
    for (const auto& [name, content, mode] : files) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, name.c_str());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, mode_t(mode));
        archive_entry_set_size(e, la_int64_t(content.size()));
        archive_write_header(a, e);
        archive_write_data(a, content.data(), content.size());
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
}

std::string sha256_of(const fs::path& p) {
    const auto bytes = update_file_text(p);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < n; ++i) hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

struct HostUpdateTest : ws::testing::WinsysTest {
    // The prompt's state of this test alone; its end finds the card threads gone.
    PlatformServices platform;
    void SetUp() override {
        WinsysTest::SetUp();
        install = dir.path() / "opt" / "ostrel";
        fs::create_directories(install);
        // Our executable as the helper runs it: it records its arguments.
        executable = install / "ostrel";
        std::ofstream(executable) << "#!/bin/sh\necho \"$@\" > " << (dir.path() / "helper-args").string() << "\n";
        fs::permissions(executable, fs::perms::owner_all);
        config.cache_dir = dir.path() / "cache";
        config.assets_dir = dir.path() / "assets";
        config.product_name = "Ostrel";
        config.user_locale_name = "en-US";
        package = dir.path() / "ostrel-2.1.0.zip";
        write_zip(package, {{"ostrel-2.1.0/ostrel", "new build", 0755}, {"ostrel-2.1.0/assets/app.json", "{}", 0644}});
        install_exit_hook([this] { ++exits; });
    }
    void TearDown() override {
        for (const ws::Hwnd h : ws::top_level_windows())
            if (ws::class_name(h).starts_with("OvUpdate")) ws::post_message(h, ws::WM_CLOSE, 0, 0), ws::post_message(h, ws::WM_APP + 3, 0, 0);
        const auto give_up = std::chrono::steady_clock::now() + ostrel::testing::kWaitLimit;
        while (update_card::update_prompt_threads() > 0 && std::chrono::steady_clock::now() < give_up)
            clock->advance(std::chrono::milliseconds(10)), std::this_thread::sleep_for(std::chrono::milliseconds(1));
        WinsysTest::TearDown();
    }
    std::expected<void, PlatformError> apply(std::string_view digest) {
        return apply_host_update_for(config, package, R"({"version":"2.1.0","releaseNotes":["Fix"]})", digest,
                                     executable, 4242);
    }
    ostrel::testing::TempDir dir;
    fs::path install, executable, package;
    WindowsAppConfig config;
    std::atomic<int> exits{0};
};

TEST_F(HostUpdateTest, AWrongEmptyOrMissingDigestOrANonZipIsRefusedBeforeAnythingIsStaged) {
    for (const std::string_view digest : {std::string_view(""), std::string_view("00ff")}) {
        const auto r = apply(digest);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind, PlatformError::Kind::InvalidParameter);
    }
    const fs::path tar = dir.path() / "update.tar";
    std::ofstream(tar) << "not a zip";
    EXPECT_TRUE(apply_host_update_for(config, tar, "{}", sha256_of(tar), executable, 4242)
                    .error().text.starts_with("Unsupported update package"));
    EXPECT_TRUE(apply_host_update_for(config, install, "{}", "00", executable, 4242)
                    .error().text.starts_with("Unsupported update package")) << "a folder has no digest";
    EXPECT_EQ(apply_host_update_for(config, dir.path() / "missing.zip", "{}", "00", executable, 4242).error().text,
              "Update package does not exist: " + (dir.path() / "missing.zip").string());
    EXPECT_FALSE(fs::exists(update_work_dir(config) / "staged"));
    EXPECT_FALSE(staged_update().has_value());
    EXPECT_FALSE(pending_update_request().has_value());
}

TEST_F(HostUpdateTest, TheDistributionMarkerDecides) {
    const std::pair<const char*, PlatformError::Kind> markers[] = {
        {"nsis", PlatformError::Kind::NotSupported},
        {"nsis\n", PlatformError::Kind::InvalidParameter},
        {"portable", PlatformError::Kind::InvalidParameter},
        {"mirror", PlatformError::Kind::InvalidParameter}};
    for (const auto& [marker, kind] : markers) {
        std::ofstream(install / ".orvane-distribution", std::ios::trunc) << marker;
        const auto r = apply(sha256_of(package));
        ASSERT_FALSE(r.has_value()) << marker;
        EXPECT_EQ(r.error().kind, kind) << marker;
    }
    EXPECT_FALSE(staged_update().has_value());
}

TEST_F(HostUpdateTest, AGoodPackageIsStagedOfferedAndTheCardsRestartStartsTheHelperOnce) {
    // The package under another name is still taken as a zip by its first bytes.
    const fs::path renamed = dir.path() / "download.bin";
    fs::copy_file(package, renamed);
    package = renamed;
    make_window({100, 50, 1300, 850});
    ASSERT_TRUE(apply(sha256_of(package)).has_value());
    const auto staged = staged_update();
    ASSERT_TRUE(staged.has_value());
    EXPECT_EQ(staged->helper_program, executable);
    ASSERT_GE(staged->helper_arguments.size(), 3u);
    EXPECT_EQ(staged->helper_arguments[0], "--apply-host-update");
    const auto payload = std::find(staged->helper_arguments.begin(), staged->helper_arguments.end(), "--source");
    ASSERT_NE(payload, staged->helper_arguments.end());
    EXPECT_EQ(update_file_text(fs::path(*(payload + 1)) / "ostrel"), "new build");
    EXPECT_TRUE(fs::path(*(payload + 1)).string().starts_with((update_work_dir(config) / "staged").string()));
    EXPECT_TRUE(staged->log_path.string().starts_with((update_work_dir(config) / "helper" / "apply-host-update-").string()));
    const auto offered = pending_update_request();
    ASSERT_TRUE(offered.has_value());
    EXPECT_EQ(offered->version, "2.1.0");
    EXPECT_EQ(offered->size, fs::file_size(package));
    EXPECT_EQ(offered->product_name, "Ostrel");

    // The callout opens the card; "Restart Now" starts the helper and asks the host to exit.
    ws::Hwnd callout = ws::Hwnd::Null, card = ws::Hwnd::Null;
    auto settle = [&](const std::function<bool()>& done) {
        const auto give_up = std::chrono::steady_clock::now() + ostrel::testing::kWaitLimit;
        while (!done() && std::chrono::steady_clock::now() < give_up)
            clock->advance(std::chrono::milliseconds(10)), std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return done();
    };
    auto find = [](std::string_view cls) {
        for (const ws::Hwnd h : ws::top_level_windows())
            if (ws::class_name(h) == cls && ws::is_window(h) && ws::is_window_visible(h)) return h;
        return ws::Hwnd::Null;
    };
    ASSERT_TRUE(settle([&] { return (callout = find("OvUpdateCalloutClass")) != ws::Hwnd::Null; }));
    (void)ws::send_message(callout, ws::WM_LBUTTONDOWN, 0, ws::make_lparam(10, 10));
    ASSERT_TRUE(settle([&] { return (card = find("OvUpdateCardClass")) != ws::Hwnd::Null; }));
    const auto l = update_card::layout_card(*offered, 1.0);
    const auto at = ws::make_lparam(l.action.left + 5, l.action.top + 5);
    (void)ws::send_message(card, ws::WM_LBUTTONDOWN, 0, at);
    (void)ws::send_message(card, ws::WM_LBUTTONUP, 0, at);
    EXPECT_EQ(exits.load(), 1);
    ASSERT_TRUE(settle([&] { return update_file_text(dir.path() / "helper-args").find("--pid 4242") != std::string::npos; }));
    EXPECT_TRUE(update_file_text(dir.path() / "helper-args").starts_with("--apply-host-update --pid 4242 --target " + install.string()));
    // A second confirmation finds nothing staged.
    (void)ws::send_message(card, ws::WM_LBUTTONDOWN, 0, at);
    (void)ws::send_message(card, ws::WM_LBUTTONUP, 0, at);
    EXPECT_EQ(exits.load(), 1);
    EXPECT_FALSE(launch_staged_update());
}

TEST_F(HostUpdateTest, APortableUpdateNeedsItsManifestItsFileAndTheLauncher) {
    std::ofstream(install / ".orvane-distribution") << "portable";
    config.windows_app_id = "app.ostrel.desktop";
    const fs::path launcher = dir.path() / "Ostrel.run";
    std::ofstream(launcher) << "launcher";
    const std::string good =
        R"({"schemaVersion":1,"appId":"app.ostrel.desktop","architecture":"x64","executable":"ostrel","version":"2.1.0"})";
    struct Case {
        std::optional<std::string> manifest;
        bool portable_file;
        const char* launcher_path;
        const char* launcher_pid;
        std::string error;  // empty: staged
    };
    const std::string mismatch = "Update identity, architecture, executable or version does not match this installation/update";
    const Case cases[] = {
        {std::nullopt, true, "", "", "Update has no distribution manifest"},
        {R"({"schemaVersion":"1","appId":"app.ostrel.desktop","architecture":"x64","executable":"ostrel","version":"2.1.0"})",
         true, "", "", mismatch},
        {R"({"schemaVersion":1,"appId":"app.ostrel.desktop","architecture":"x64","executable":"Ostrel","version":"2.1.0"})",
         true, "", "", mismatch},
        {good, false, "", "", "Update does not include portable"},
        {good, true, "relative/Ostrel.run", "77", "Portable launcher path is unavailable"},
        {good, true, nullptr, "4242", "Portable launcher process is unavailable"},
        {good, true, nullptr, "x77", "Portable launcher process is unavailable"},
        {good, true, nullptr, "+77", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        std::vector<std::tuple<std::string, std::string, int>> files{
            {"ostrel-2.1.0/ostrel", "new build", 0755}, {"ostrel-2.1.0/assets/app.json", "{}", 0644}};
        if (c.manifest) files.emplace_back("ostrel-2.1.0/.orvane-update/manifest.json", *c.manifest, 0644);
        if (c.portable_file) files.emplace_back("ostrel-2.1.0/portable", "new launcher", 0755);
        write_zip(package, files);
        ::setenv("ORVANE_PORTABLE_EXECUTABLE", c.launcher_path ? c.launcher_path : launcher.c_str(), 1);
        ::setenv("ORVANE_PORTABLE_LAUNCHER_PID", c.launcher_pid, 1);
        const auto r = apply(sha256_of(package));
        if (c.error.empty()) {
            ASSERT_TRUE(r.has_value()) << r.error().text;
            const auto staged = staged_update();
            ASSERT_TRUE(staged.has_value());
            const auto& a = staged->helper_arguments;
            const auto at = std::find(a.begin(), a.end(), "--launcher");
            ASSERT_NE(at, a.end());
            EXPECT_EQ(*(at + 1), launcher.string());
            EXPECT_EQ(*(at + 3), "77");
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().kind, PlatformError::Kind::InvalidParameter);
            EXPECT_TRUE(r.error().text.starts_with(c.error)) << r.error().text;
        }
    }
    ::unsetenv("ORVANE_PORTABLE_EXECUTABLE");
    ::unsetenv("ORVANE_PORTABLE_LAUNCHER_PID");
}

TEST(HostUpdateStore, StoreUrlsFromTheDescription) {
    EXPECT_EQ(store_url_from_description(R"({"storeUrl":"  https://store.example/a "})"), "https://store.example/a");
    EXPECT_FALSE(store_url_from_description(R"({"storeUrl":"   "})").has_value());
    EXPECT_FALSE(store_url_from_description(R"({"storeUrl":7})").has_value());
    EXPECT_FALSE(store_url_from_description("nope").has_value());
    // Only http, https, mailto and tel go to the system.
    EXPECT_FALSE(open_store_listing_url("file:///etc/passwd"));
    EXPECT_FALSE(open_store_listing_url("javascript:alert(1)"));
}

}  // namespace
}  // namespace orvane::platform
