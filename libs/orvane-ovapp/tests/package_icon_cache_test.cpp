// The registry icon cache, and the icon the host shows for an app.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "http_test_server.h"
#include "instance_test_support.h"
#include "orvane/ovapp/core/app_display_icon.h"
#include "orvane/ovapp/core/registry_records.h"
#include "core/registry_icon_cache.h"
#include "package_test_support.h"

using namespace orvane::ovapp;
using namespace orvane::ovapp::test;
namespace fs = std::filesystem;

namespace {

// The server answers 404 below "/missing" and the same ten bytes for other paths, so different
// URLs deliver identical icons.
class IconCache : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        server_ = std::make_unique<HttpTestServer>([](const auto& request) {
            if (request.path.starts_with("/missing")) return HttpTestServer::Response{404, "", {}};
            return HttpTestServer::Response{200, "icon-bytes", {}};
        });
    }

    fs::path icons() const { return root() / "cache" / "orvane" / "ovapps" / "icons"; }

    // ASSERT_TRUE returns only from this helper, so after a failed write the test continues with
    // the failure recorded.
    void put_row(std::string app_id, std::optional<std::string> icon_url, std::optional<std::string> icon_file = {}) {
        RegistryRecord record;
        record.appid = std::move(app_id);
        record.name = "Name";
        record.icon_url = std::move(icon_url);
        record.icon_file = std::move(icon_file);
        record.fetched_at = unix_now_seconds();  // fresh: no background refresh
        ASSERT_TRUE(write_registry_record(record));
    }

    // Runs the caching coroutine to its end before returning. Nothing else drives `io`, so run()
    // must precede get(), which would otherwise block for good; get() also rethrows what the
    // coroutine threw. `entry` lives in this frame until then, so the coroutine may refer to it.
    void cache(std::string app_id, std::optional<std::string> icon_url) {
        RegistryEntry entry;
        entry.icon_url = std::move(icon_url);
        asio::io_context io;
        auto done = asio::co_spawn(io, cache_registry_icon(std::move(app_id), entry), asio::use_future);
        io.run();
        done.get();
    }

    // Needs an existing row, as the record is dereferenced unchecked. For an app without one, call
    // read_registry_record directly.
    std::optional<std::string> icon_file(std::string_view app_id) { return read_registry_record(app_id)->icon_file; }

    std::unique_ptr<HttpTestServer> server_;
};

TEST_F(IconCache, ExtensionsFromTheUrl) {
    struct Case {
        std::string_view url;
        std::string_view extension;
    };
    // Query and fragment are cut off, case is ignored and "jpeg" becomes "jpg". What isn't
    // recognised becomes "png": "svgz" must not pass as "svg", and the dots in a host name are no
    // extension.
    for (const auto& c : std::vector<Case>{{"https://h/a/icon.JPEG?size=2", "jpg"},
                                           {"https://h/a/icon.jpg", "jpg"},
                                           {"https://h/icon.svg#frag", "svg"},
                                           {"https://h/icon.webp", "webp"},
                                           {"https://h/icon.ico", "ico"},
                                           {"https://cdn.example.com/icon", "png"},
                                           {"https://h/icon.svgz", "png"},
                                           {"https://h/icon.png", "png"}})
        EXPECT_EQ(orvane::ovapp::detail::registry_icon_extension(c.url), c.extension) << c.url;
}

TEST_F(IconCache, IdenticalIconsShareOneFileAndUnchangedOnesAreNotFetchedAgain) {
    const auto url_a = server_->url("/a/icon.JPEG?size=2");
    const auto url_b = server_->url("/b/logo.jpg");
    put_row("icon.a", url_a);
    put_row("icon.b", url_b);
    cache("icon.a", url_a);
    cache("icon.b", url_b);

    const auto file = icon_file("icon.a");
    ASSERT_TRUE(file);
    // 64 characters plus the 4 of ".jpg" make 68. Both apps get this same name although their URLs
    // differ, so it depends on the bytes and the normalised extension, not on the app or the URL.
    EXPECT_EQ(file->size(), 64u + 4u);
    EXPECT_TRUE(file->ends_with(".jpg"));
    EXPECT_EQ(icon_file("icon.b"), file);
    EXPECT_EQ(tree_of(icons()), (std::set<std::string>{*file}));
    EXPECT_EQ(ostrel::testing::read_file(icons() / *file), "icon-bytes");
    // One request per app: that the icons are identical shows only once both have been downloaded.
    EXPECT_EQ(server_->request_count(), 2u);

    // Same URL, file present: nothing fetched, nothing written.
    int notified = 0;
    // The hook captures a local by reference, so it has to be removed before the test returns.
    install_app_metadata_hook([&](const std::string&, bool) { ++notified; });
    cache("icon.a", url_a);
    EXPECT_EQ(server_->request_count(), 2u);
    EXPECT_EQ(notified, 0);
    install_app_metadata_hook(nullptr);
}

TEST_F(IconCache, FailuresKeepTheRowAndLeaveNoTemporaryFile) {
    LogCapture log;
    // "old.png" exists only in the row, not on disk, so the folder should be empty after the
    // failed download.
    put_row("icon.f", server_->url("/missing.png"), "old.png");
    cache("icon.f", server_->url("/missing.png"));
    EXPECT_EQ(icon_file("icon.f"), "old.png");
    EXPECT_EQ(log.count("Icon download failed for icon.f: http status: 404", "icon.f"), 1u);
    EXPECT_TRUE(tree_of(icons()).empty());

    // Only http and https.
    cache("icon.f", "file:///etc/hostname");
    EXPECT_EQ(icon_file("icon.f"), "old.png");
    EXPECT_TRUE(tree_of(icons()).empty());

    // Without a row the icon is stored but recorded nowhere.
    cache("icon.none", server_->url("/x.png"));
    EXPECT_EQ(tree_of(icons()).size(), 1u);
    EXPECT_FALSE(read_registry_record("icon.none"));
}

TEST_F(IconCache, AbandonedDownloadsAreSweptAfterAnHour) {
    fs::create_directories(icons());
    const auto now = fs::file_time_type::clock::now();
    write_file(icons() / "download-old.part", "x");
    // The ages lie one second to either side of 3600. Each time is set after the file is written,
    // since writing would reset it to the present.
    fs::last_write_time(icons() / "download-old.part", now - std::chrono::seconds(3601));
    write_file(icons() / "download-young.part", "x");
    fs::last_write_time(icons() / "download-young.part", now - std::chrono::seconds(3599));
    write_file(icons() / "kept.png", "x");
    // Far older than the limit and still kept: age alone doesn't condemn a file, or finished icons
    // would vanish from the cache.
    fs::last_write_time(icons() / "kept.png", now - std::chrono::hours(48));

    // No icon URL and no row, so nothing is downloaded; the sweep has to run all the same.
    cache("icon.s", std::nullopt);
    EXPECT_EQ(tree_of(icons()), (std::set<std::string>{"download-young.part", "kept.png"}));
}

TEST_F(IconCache, TheHomeAppFallsBackToTheHostIcon) {
    ASSERT_TRUE(install_home_app_config());

    // Without a registry provider the registry icon is not consulted.
    write_file(icons() / "reg.png", "png");
    // The row names an existing file, so the missing path in the result is due to the absent
    // provider alone.
    put_row("h", std::nullopt, "reg.png");
    EXPECT_EQ(app_display_info("h"), (AppDisplayIcon{AppDisplayIcon::Kind::HostIcon, std::nullopt}));
    EXPECT_EQ(display_icon_path(app_display_info("h")), std::nullopt);

    use_registry(ScriptedRegistry::no_entry());
    // The lookup above may have left a cached record. Dropping it makes the next one read the row
    // afresh under the new provider.
    invalidate_registry_record_cache("h");
    // The kind stays HostIcon, but the result now carries the registry icon's full path.
    EXPECT_EQ(app_display_info("h"), (AppDisplayIcon{AppDisplayIcon::Kind::HostIcon, (icons() / "reg.png").string()}));

    // The app's own display icon wins, for the home app too.
    const auto own = root() / "data" / "orvane" / "ovapps" / "display-icons" / "own.png";
    write_file(own, "png");
    {
        // The row is written straight into the table, past any code that would refresh the display
        // cache, hence the explicit invalidation after the commit. It holds a bare file name,
        // which the lookup resolves against the display-icons folder.
        auto txn = *db_->begin_write();
        ASSERT_TRUE(txn.put(*db_->table(kAppDisplayTable), registry_record_key("h"), R"({"name":null,"icon_file":"own.png"})"));
        ASSERT_TRUE(txn.commit());
    }
    invalidate_app_display_cache("h");
    EXPECT_EQ(app_display_info("h"), (AppDisplayIcon{AppDisplayIcon::Kind::IconFile, own.string()}));

    // Before start-up nothing is known.
    const MiniApps not_started;
    invalidate_app_display_cache("h");
    EXPECT_EQ(app_display_info("h"), (AppDisplayIcon{AppDisplayIcon::Kind::HostIcon, std::nullopt}));
    EXPECT_EQ(app_display_info("other"), (AppDisplayIcon{AppDisplayIcon::Kind::NoIcon, std::nullopt}));
}

}  // namespace
