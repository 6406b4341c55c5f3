// The ov:// scheme handler: ranges and headers, refusals, confinement to the
// app's roots, and the resolution of path arguments behind it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "orvane/ovapp/appservice/plugin_loader.h"
#include "orvane/ovapp/core/bundle_files.h"
#include "orvane/ovapp/core/ov_scheme.h"
#include "orvane/ovapp/core/ov_uri.h"
#include "session_test_support.h"

using namespace orvane::ovapp;
namespace fs = std::filesystem;
using orvane::ovapp::test::shop_manifest;

namespace {

// The bytes a response's body stands for.
std::string body_text(const OvSchemeResponse& response) {
    // A body is one of three things: bytes in memory, a whole file or a range of one. Both file
    // forms carry an open descriptor with a start and a length, so one read serves them.
    if (const auto* bytes = std::get_if<std::string>(&response.body)) return *bytes;
    const SchemeFileBody& file = std::holds_alternative<SchemeFileBody>(response.body)
                                     ? std::get<SchemeFileBody>(response.body)
                                     : std::get<SchemeFileRangeBody>(response.body);
    std::string out(file.length, '\0');
    // pread takes the offset as an argument and leaves the descriptor's own position alone. A
    // failed read yields an empty string, which then fails the caller's comparison.
    const auto got = ::pread(file.file.get(), out.data(), out.size(), static_cast<off_t>(file.start));
    out.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    return out;
}

// "-" stands for an absent header, so the tables below can state "not sent" in the same column as
// a value.
std::string header_or_none(const OvSchemeResponse& response, std::string_view name) {
    return response.header(name).value_or("-");
}

// The title of an error page.
std::string page_title(const OvSchemeResponse& response) {
    const auto body = body_text(response);
    const auto start = body.find("<div class=\"title\">");
    if (start == std::string::npos) return "-";
    // 19 is the length of the opening tag searched for above, so the title starts right after it.
    const auto from = start + 19;
    return body.substr(from, body.find("</div>", from) - from);
}

// Starts app.files for each test and places known files in its user data, its bundle and the
// shared assets, plus one outside all of them. The requests go straight to the handler through
// get(), without a web view.
class OvScheme : public orvane::ovapp::test::SessionFixture {
protected:
    void SetUp() override {
        SessionFixture::SetUp();
        app_ = start_app("app.files");
        // A fatal failure in SetUp makes gtest skip the test body, so the tests may use app_
        // unchecked.
        ASSERT_TRUE(app_);
        write_file(app_->user_data_dir() / "ten.bin", "0123456789");
        write_file(app_->user_data_dir() / "empty.txt", "");
        write_file(app_->bundle_dir() / "pages" / "index.js", "run()");
        write_file(root() / "assets" / "bridge-runtime.js", "bridge()");
        // No root of the app contains this file. Its text is distinctive so that a test can search
        // any response for leaked bytes.
        write_file(root() / "outside" / "secret.txt", "TOP-SECRET-BYTES");
    }

    OvSchemeResponse get(std::string uri, std::optional<std::string> range = std::nullopt) {
        return handle_ov_scheme_request(*app_, OvSchemeRequest{std::move(uri), std::move(range)});
    }

    std::shared_ptr<OvApp> app_;
};

// Reads a ten-byte file whose digits equal their offsets, so each expected body shows which bytes
// were taken.
TEST_F(OvScheme, RangesOfAFile) {
    struct Case {
        std::optional<std::string> range;
        std::uint16_t status;
        std::string content_range;
        std::string length;
        std::string body;
    };
    // A range that cannot be parsed is ignored and gives 200 with the whole file; a well-formed
    // one that selects no byte gives 416. An end beyond the file is cut back: 3-100 becomes 3-9,
    // which is 9 - 3 + 1 = 7 bytes. A suffix longer than the file starts at 0.
    const std::vector<Case> cases = {
        {std::nullopt, 200, "-", "10", "0123456789"},
        {"bytes=0-", 206, "bytes 0-9/10", "10", "0123456789"},
        {"bytes=2-4", 206, "bytes 2-4/10", "3", "234"},
        {" bytes = 3-100 ", 200, "-", "10", "0123456789"},  // "bytes =" is no "bytes=" prefix
        {"bytes=3-100", 206, "bytes 3-9/10", "7", "3456789"},
        {"bytes=-3", 206, "bytes 7-9/10", "3", "789"},
        {"bytes=-20", 206, "bytes 0-9/10", "10", "0123456789"},
        {"bytes=-0", 416, "bytes */10", "0", ""},
        {"bytes=10-", 416, "bytes */10", "0", ""},
        {"bytes=5-2", 200, "-", "10", "0123456789"},
        {"bytes=0-1,4-5", 200, "-", "10", "0123456789"},  // several ranges: the whole file
        {"items=0-1", 200, "-", "10", "0123456789"},
        {"bytes=x-3", 200, "-", "10", "0123456789"},
        {"bytes=1-\x01", 200, "-", "10", "0123456789"},
    };
    for (const auto& c : cases) {
        const auto response = get("ov://userdata/ten.bin", c.range);
        SCOPED_TRACE(c.range.value_or("(none)"));
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(header_or_none(response, "Content-Range"), c.content_range);
        EXPECT_EQ(header_or_none(response, "Content-Length"), c.length);
        EXPECT_EQ(body_text(response), c.body);
        // A range body goes with 206 alone, even where the range covers the whole file, as
        // "bytes=0-" does. A 416 carries no file range.
        EXPECT_EQ(std::holds_alternative<SchemeFileRangeBody>(response.body), c.status == 206);
    }
    // Any range of an empty file: the whole (empty) file.
    const auto empty = get("ov://userdata/empty.txt", "bytes=0-5");
    // An empty file has no byte to select, yet the answer is 200 and not the 416 that "bytes=10-"
    // gets on the ten-byte file.
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(header_or_none(empty, "Content-Length"), "0");
}

TEST_F(OvScheme, HeadersOfFilesAssetsAndErrorPages) {
    const auto file = get("ov://ovapp/app.files/pages/index.js");
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(body_text(file), "run()");
    // An installed app gets no Cache-Control.
    const decltype(file.headers) file_headers = {{"Content-Type", "application/javascript; charset=utf-8"},
                                                 {"Content-Length", "5"},
                                                 {"Accept-Ranges", "bytes"},
                                                 {"Access-Control-Allow-Origin", "null"}};
    // The list is compared as a whole, so an additional header fails the test just as a missing
    // one does.
    EXPECT_EQ(file.headers, file_headers);
    EXPECT_EQ(body_text(get("ov://ovapp/pages/index.js")), "run()");  // without the app id

    // Assets are read whole, ranges ignored, no Accept-Ranges.
    const auto asset = get("ov://assets/bridge-runtime.js", "bytes=0-1");
    EXPECT_EQ(asset.status, 200);
    EXPECT_EQ(body_text(asset), "bridge()");
    // Content-Length is 8, the full size of "bridge()", although the request asked for two bytes.
    const decltype(asset.headers) asset_headers = {{"Content-Type", "application/javascript; charset=utf-8"},
                                                   {"Access-Control-Allow-Origin", "null"},
                                                   {"Content-Length", "8"}};
    EXPECT_EQ(asset.headers, asset_headers);

    // An app served from a development folder gets "no-store".
    const auto dev = root() / "dev" / "app.dev";
    // The development folder needs its own manifest; the stylesheet is then served straight from
    // that folder.
    write_file(dev / "ovapp.json", shop_manifest("app.dev"));
    write_file(dev / "a.css", "a{}");
    set_app_source_override_value("app.dev", AppSourceOverride::dev_path(dev));
    auto dev_app = create_regular_ovapp("app.dev", platform_, nullptr, false);
    ASSERT_TRUE(dev_app);
    const auto css = handle_ov_scheme_request(**dev_app, {"ov://ovapp/app.dev/a.css", std::nullopt});
    EXPECT_EQ(css.status, 200);
    EXPECT_EQ(header_or_none(css, "Cache-Control"), "no-store");
    EXPECT_EQ(header_or_none(css, "Content-Type"), "text/css; charset=utf-8");

    // Error pages: HTML with the status, title and message.
    const auto unknown = get("ov://Elsewhere/y");
    // The host is matched with regard to case, and the message below repeats it as the request
    // spelled it.
    EXPECT_EQ(unknown.status, 400);
    const auto page = body_text(unknown);
    const decltype(file.headers) page_headers = {{"Content-Type", "text/html; charset=utf-8"},
                                                 {"Access-Control-Allow-Origin", "null"},
                                                 {"Content-Length", std::to_string(page.size())}};
    EXPECT_EQ(unknown.headers, page_headers);
    EXPECT_NE(page.find("<div class=\"code\">400</div>"), std::string::npos);
    EXPECT_NE(page.find("<div class=\"message\">Unknown ov host 'Elsewhere'.</div>"), std::string::npos);
    // Text put into the page is HTML-escaped, so a title of "<t>" shows up as text and cannot
    // become markup.
    EXPECT_NE(body_text(build_error_page_response(404, "<t>", "a&b")).find("&lt;t&gt;"), std::string::npos);
}

// Sends malformed, escaping and missing paths to each host of the scheme and checks the status,
// the page title and that no body contains the outside file's bytes.
TEST_F(OvScheme, RefusalsAndMissingFiles) {
    fs::create_directories(app_->user_data_dir() / "sub");
    // Both roots get a link to a file and a link to a folder. With the folder link the last
    // component is an ordinary file, so the escape shows only when the whole path is resolved, not
    // when the final name alone is examined.
    fs::create_symlink(root() / "outside" / "secret.txt", app_->user_data_dir() / "leak.txt");
    fs::create_directory_symlink(root() / "outside", app_->user_data_dir() / "leakdir");
    fs::create_symlink(root() / "outside" / "secret.txt", app_->bundle_dir() / "leak.js");
    fs::create_directory_symlink(root() / "outside", app_->bundle_dir() / "leakdir");
    // The counterpart to the leaks: a link whose target lies in the same root must still be
    // served, so refusing links altogether would be wrong.
    fs::create_symlink(app_->user_data_dir() / "ten.bin", app_->user_data_dir() / "alias.bin");
    write_file(app_->user_data_dir() / "a", "TOP-SECRET-BYTES");  // what "a%00.txt" cut at its NUL would name

    struct Case {
        std::string uri;
        std::uint16_t status;
        std::string title;
    };
    // The status tells the stages apart: 400 for a URL, host or asset path that is rejected as
    // written, 404 for a path that does not resolve inside its root, and 500 for one that resolves
    // but cannot be read as a file. In user data the path is decoded before it is checked, so
    // "..%2F" counts as "../" and "%3A" as ":".
    const std::vector<Case> cases = {
        {"ov:///x", 400, "Invalid URL"},
        {"ov://OVAPP/app.files/pages/index.js", 400, "Unknown Host"},
        {"ov://elsewhere/x", 400, "Unknown Host"},
        {"ov://assets/", 400, "Invalid Asset Path"},
        {"ov://assets/a/../bridge-runtime.js", 400, "Invalid Asset Path"},
        {"ov://assets/c:bridge-runtime.js", 400, "Invalid Asset Path"},
        {"ov://assets/%2e%2e/outside/secret.txt", 404, "Asset Not Found"},  // passed undecoded
        {"ov://assets/missing.js", 404, "Asset Not Found"},
        {"ov://userdata/", 404, "Asset Not Found"},
        {"ov://userdata/missing.txt", 500, "Asset Error"},  // resolvable, so a broken asset rather than an unknown page
        {"ov://userdata/nowhere/missing.txt", 500, "Asset Error"},
        {"ov://ovapp/app.files/favicon.ico", 404, "Asset Not Found"},
        {"ov://userdata/a%00.txt", 404, "Asset Not Found"},  // an encoded NUL is refused, never cut at
        {"ov://userdata/sub", 500, "Asset Error"},  // a folder is no file
        {"ov://userdata/sub/%2e%2e/%2e%2e/x", 404, "Asset Not Found"},
        {"ov://userdata/..%2F..%2Foutside%2Fsecret.txt", 404, "Asset Not Found"},
        {"ov://userdata/a%3Ab", 404, "Asset Not Found"},
        {"ov://userdata/a%5Cb", 404, "Asset Not Found"},
        {"ov://userdata/leak.txt", 404, "Asset Not Found"},
        {"ov://userdata/leakdir/secret.txt", 404, "Asset Not Found"},
        {"ov://ovapp/app.files/leak.js", 404, "Asset Not Found"},
        {"ov://ovapp/app.files/leakdir/secret.txt", 404, "Asset Not Found"},
        {"ov://ovapp/app.files/../outside/secret.txt", 404, "Asset Not Found"},
        {"ov://ovapp/app.files/" + (root() / "outside" / "secret.txt").string().substr(1), 404, "Asset Not Found"},
        {"ov://ovapp/app.files" + (root() / "outside" / "secret.txt").string(), 404, "Asset Not Found"},
        {"ov://temp/abc?", 404, "Asset Not Found"},
        {"ov://temp/unknown-token", 404, "Asset Not Found"},
        {"ov://plugin/none/x.js", 404, "Asset Not Found"},
        {"ov://userdata/alias.bin", 200, "-"},  // a link that stays inside its root
    };
    for (const auto& c : cases) {
        const auto response = get(c.uri);
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(response.status, c.status);
        // A served file has no title element, so its row expects "-".
        EXPECT_EQ(page_title(response), c.title);
        // Checked for every row, because a correct status alone would not show that the page is
        // free of the file's contents.
        EXPECT_EQ(body_text(response).find("TOP-SECRET-BYTES"), std::string::npos);
    }
    // The page names the path that was requested, not the target of the link.
    EXPECT_NE(body_text(get("ov://userdata/leak.txt")).find("The requested asset '/leak.txt' could not be found."),
              std::string::npos);
}

// Plug-in folders are addressed by name and version, so the folder alone does not say which
// publisher's "chart" is installed. The marker file in it carries the id, which must equal the one
// the app's manifest declares.
TEST_F(OvScheme, PluginFilesAreServedOnlyFromAnInstallMarkedWithTheDeclaredId) {
    // The second argument is a fragment of JSON spliced into the manifest, hence its leading
    // comma.
    auto app = start_app("app.plugs", R"(, "plugins": {
        "chart": {"ovPluginId": "pub.a.chart", "version": "1.0.0"},
        "bare": {"version": "1.0.0"}})");
    const auto& context = *app->app_context();
    const auto chart = plugin_version_dir(context, "chart", "1.0.0");
    const auto bare = plugin_version_dir(context, "bare", "1.0.0");
    write_file(chart / "index.js", "chart()");
    write_file(bare / "index.js", "bare()");
    // An empty id stands for the plug-in's name.
    write_file(bare / appservice::kPluginMarkerFile, appservice::plugin_marker_json({"bare", "00", true}));
    auto serve = [&](std::string uri) { return handle_ov_scheme_request(*app, OvSchemeRequest{std::move(uri), {}}); };
    EXPECT_EQ(body_text(serve("ov://plugin/bare/index.js")), "bare()");

    struct Case {
        const char* what;
        std::optional<std::string> marker;  // none: no marker file
        bool served;
    };
    // Only an exact match with the declared "pub.a.chart" is served. The bare name is not enough
    // once a full id is declared, although it is for "bare", which declares none.
    const Case cases[] = {
        {"this app's publisher", appservice::plugin_marker_json({"pub.a.chart", "00", true}), true},
        {"another publisher, same name", appservice::plugin_marker_json({"pub.b.chart", "00", true}), false},
        {"the bare name", appservice::plugin_marker_json({"chart", "00", true}), false},
        {"no marker", std::nullopt, false},
        {"malformed marker", std::string("{\"ovPluginId\": "), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row starts without a marker; otherwise the "no marker" row would still see the one
        // written by the row before it.
        fs::remove(chart / appservice::kPluginMarkerFile);
        if (c.marker) write_file(chart / appservice::kPluginMarkerFile, *c.marker);
        const auto response = serve("ov://plugin/chart/index.js");
        // The same install is asked for in three ways: through the scheme, as a bundle file and as
        // a directory. All three must agree, or a plug-in refused by one could be loaded through
        // another.
        const auto file = resolve_bundle_file(*app, "plugin/chart/index.js");
        // The empty last argument asks for the plug-in's folder itself. The temporary returned by
        // lock_manifest() lives until the end of this statement, so the plug-in table stays locked
        // during the call.
        const auto dir = resolve_plugin_resource(context, app->lock_manifest()->manifest.plugins, "chart", "");
        if (c.served) {
            EXPECT_EQ(response.status, 200);
            EXPECT_EQ(body_text(response), "chart()");
            // A failed lookup becomes "" and fails the comparison, whereas value() would throw.
            EXPECT_EQ(file.value_or(""), "chart()");
            EXPECT_TRUE(dir);
            continue;
        }
        EXPECT_EQ(response.status, 404);
        EXPECT_EQ(page_title(response), "Asset Not Found");
        EXPECT_EQ(body_text(response).find("chart()"), std::string::npos);
        // The error names the path but not the reason, so a marker mismatch reads like a plug-in
        // that is not there.
        EXPECT_EQ(file.error(), OvAppError::resource_not_found("Plugin resource not found: plugin/chart/index.js"));
        EXPECT_EQ(dir.error(), OvAppError::resource_not_found("Plugin directory not found: chart"));
    }
}

TEST_F(OvScheme, TemporaryGrantsAndTheCacheAccessTime) {
    write_file(root() / "picked" / "dir" / "inner.txt", "inner");
    write_file(root() / "picked" / "one.txt", "one");
    fs::create_symlink(root() / "outside" / "secret.txt", root() / "picked" / "dir" / "leak.txt");
    // A directory grant covers the paths below it, so "/inner.txt" may be appended to its URI. A
    // file grant covers that one file, and anything appended to it gives 404.
    const auto dir_uri = register_transient_path(*app_, root() / "picked" / "dir", TransientPathKind::Directory);
    const auto file_uri = register_temp_file_grant(*app_, root() / "picked" / "one.txt");
    ASSERT_TRUE(dir_uri && file_uri);
    // Bytes 1 and 2 of "inner" are "nn", so ranges work through a grant too.
    EXPECT_EQ(body_text(get(*dir_uri + "/inner.txt", "bytes=1-2")), "nn");
    EXPECT_EQ(body_text(get(*file_uri)), "one");
    EXPECT_EQ(get(*file_uri + "/x").status, 404);
    // The granted folder is a root of its own: a link in it that leads elsewhere is refused, even
    // though the link itself was granted with the folder.
    EXPECT_EQ(get(*dir_uri + "/leak.txt").status, 404);

    // A cached file's access time is refreshed, also for a range.
    const auto cached = app_->user_cache_dir() / "clip.mp4";
    write_file(cached, "frames");
    // The first entry is the access time, the second the modification time. Both are set far in
    // the past so that a refresh is unmistakable.
    const timespec old_times[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, cached.c_str(), old_times, 0), 0);
    const auto response = get("ov://usercache/clip.mp4", "bytes=0-1");
    EXPECT_EQ(response.status, 206);
    EXPECT_EQ(header_or_none(response, "Content-Type"), "video/mp4");
    struct stat info{};
    ASSERT_EQ(::stat(cached.c_str(), &info), 0);
    // The test does not read the body, so the newer access time comes from handling the request.
    // The modification time must stay at 1000, since the contents did not change.
    EXPECT_GT(info.st_atim.tv_sec, 1000);
    EXPECT_EQ(info.st_mtim.tv_sec, 1000);
}

TEST_F(OvScheme, BuiltInAppsAreServedFromTheAssetsInMemory) {
    write_file(root() / "assets" / "app.hb" / "ovapp.json", shop_manifest("app.hb"));
    write_file(root() / "assets" / "app.hb" / "pages" / "a.js", "0123456789");
    set_app_source_override_value("app.hb", AppSourceOverride::host_bundled());
    auto created = create_regular_ovapp("app.hb", platform_, nullptr, false);
    ASSERT_TRUE(created);
    // A reference into `created`, which must outlive every request made through it.
    const auto& builtin = **created;
    auto get_builtin = [&](std::string uri, std::optional<std::string> range = std::nullopt) {
        return handle_ov_scheme_request(builtin, {std::move(uri), std::move(range)});
    };
    const auto whole = get_builtin("ov://ovapp/app.hb/pages/a.js");
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(body_text(whole), "0123456789");
    EXPECT_EQ(header_or_none(whole, "Cache-Control"), "-");
    const auto part = get_builtin("ov://ovapp/app.hb/pages/a.js", "bytes=-3");
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(body_text(part), "789");
    EXPECT_EQ(header_or_none(part, "Content-Range"), "bytes 7-9/10");
    EXPECT_EQ(get_builtin("ov://ovapp/app.hb/pages/a.js", "bytes=10-").status, 416);
    // A missing bundled file is a 404, whereas a missing file in user data is a 500.
    EXPECT_EQ(get_builtin("ov://ovapp/app.hb/pages/missing.js").status, 404);
    // No path: the relative path is empty, the 404 page names "/".
    const auto bare = get_builtin("ov://ovapp/");
    EXPECT_EQ(bare.status, 404);
    EXPECT_NE(body_text(bare).find("The requested asset '/' could not be found."), std::string::npos);
}

TEST_F(OvScheme, APageReadsOnlyTheSharedRuntimeAndItsOwnAppFromTheAssets) {
    write_file(root() / "assets" / "app.json", R"({"host": "configuration"})");
    write_file(root() / "assets" / "ui.json", "{}");
    // Both apps are bundled and well-formed, so a refusal of app.two's files cannot come from
    // their being absent.
    for (const char* id : {"app.one", "app.two"}) {
        write_file(root() / "assets" / id / "ovapp.json", shop_manifest(id));
        write_file(root() / "assets" / id / "pages" / "a.js", std::string("code of ") + id);
        set_app_source_override_value(id, AppSourceOverride::host_bundled());
    }
    auto one = create_regular_ovapp("app.one", platform_, nullptr, false);
    ASSERT_TRUE(one);
    struct Case {
        std::string uri;
        std::uint16_t status;
        std::string body;  // for 200
    };
    const std::vector<Case> cases = {
        {"ov://assets/bridge-runtime.js", 200, "bridge()"},
        {"ov://assets/app.one/pages/a.js", 200, "code of app.one"},
        {"ov://ovapp/app.one/pages/a.js", 200, "code of app.one"},
        {"ov://assets/app.json", 404, ""},
        {"ov://assets//app.json", 404, ""},
        {"ov://assets/ui.json", 404, ""},
        {"ov://assets/app.two/pages/a.js", 404, ""},
        {"ov://assets/app.two/ovapp.json", 404, ""},
        {"ov://assets/app.one", 404, ""},
        {"ov://assets/app.on/../app.json", 400, ""},
        {"ov://ovapp/app.two/pages/a.js", 404, ""},  // read inside app.one's own folder
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        const auto response = handle_ov_scheme_request(**one, {c.uri, std::nullopt});
        EXPECT_EQ(response.status, c.status);
        if (c.status == 200) {
            EXPECT_EQ(body_text(response), c.body);
        }
        // The 400 row is left out because a traversal has a different title.
        if (c.status == 404) {
            EXPECT_EQ(page_title(response), "Asset Not Found");
        }
    }
}

TEST(OvSchemeText, MimeTypes) {
    // The extension is matched without regard to case. A type that is not known, or a name without
    // an extension, falls back to application/octet-stream, and ".html" is deliberately expected
    // to do the same.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a/b.js", "application/javascript; charset=utf-8"},
        {"PHOTO.JPG", "image/jpeg"},
        {"x.jpeg", "image/jpeg"},
        {"index.html", "application/octet-stream"},
        {"f.woff2", "font/woff2"},
        {"f.woff", "font/woff"},
        {"s.opus", "audio/ogg"},
        {"m.mov", "video/quicktime"},
        {"noext", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(mime_type_for_path(path), type) << path;
}

// ---- resolution of path arguments -------------------------------------------

class OvResolve : public OvScheme {};

// Follows a path argument through its stages: trimming, URL schemes, traversal and NUL checks,
// then placement in the bundle or in one of the app's roots.
TEST_F(OvResolve, PathArguments) {
    const auto bundle = app_->bundle_dir();
    const auto data = app_->user_data_dir();
    EXPECT_EQ(resolve_api_path(*app_, "   ").error(), OvAppError::resource_not_found("empty path"));
    // The scheme is recognised in capitals as well, and the message gives it in lower case.
    EXPECT_EQ(resolve_api_path(*app_, "HTTPS://example.com/a.png").error(),
              OvAppError::invalid_parameter("https URLs are not supported here: download the file first (for example "
                                            "with ov.downloadFile) and pass the returned ov:// path"));
    EXPECT_EQ(resolve_api_path(*app_, "ov:///x").error(), OvAppError::invalid_parameter("invalid ov uri: missing host"));
    // Refused by the form of the segments, not by where the path would end: "./a" and "/x/../y"
    // are errors although they could be normalised harmlessly.
    for (const auto* traversal : {"a/../b", "./a", "a/./b", "a:b", "a\\b", "/x/../y"})
        EXPECT_EQ(resolve_api_path(*app_, traversal).error(), OvAppError::resource_not_found("directory traversal not allowed"))
            << traversal;
    EXPECT_EQ(resolve_api_path(*app_, "pages/index.js"), bundle / "pages/index.js");
    // A "/" path outside every root is bundle-relative on Linux.
    EXPECT_EQ(resolve_api_path(*app_, "/pages/index.js"), bundle / "pages/index.js");
    // The leading "/" is dropped and the rest placed under the bundle, so the system's own file is
    // not what the result names. The path is returned although no such file exists there.
    EXPECT_EQ(resolve_api_path(*app_, "/etc/passwd"), bundle / "etc/passwd");
    // Other schemes go on as paths, where ":" is refused.
    EXPECT_EQ(resolve_api_path(*app_, " ftp2://x/y ").error(),
              OvAppError::resource_not_found("directory traversal not allowed"));
    // Absolute paths inside a root; a file that does not exist yet is accepted as given.
    const auto later = app_->user_cache_dir() / "later.bin";
    // A missing file has no canonical form, so the path comes back unchanged, which lets a caller
    // name a file it is about to create. The existing file in the next check comes back canonical,
    // with links resolved.
    EXPECT_EQ(resolve_api_path(*app_, later.string()), later);
    EXPECT_EQ(resolve_api_path(*app_, (data / "ten.bin").string()), fs::canonical(data / "ten.bin"));
    // A NUL would cut the path short at the system call: "ten.bin\0.tmp" would act on ten.bin.
    for (const auto& cut : {(data / "ten.bin").string() + std::string(1, '\0') + ".tmp", std::string("a\0b", 3),
                            std::string("ov://userdata/a\0b", 17)})
        EXPECT_EQ(resolve_api_path(*app_, cut).error(),
                  OvAppError::invalid_parameter("path must not contain a NUL character"));
    // Reached through a link that leads out of every root: refused.
    fs::create_symlink(root() / "outside" / "secret.txt", app_->user_cache_dir() / "leak.txt");
    // Kept as a string because the error repeats the path as given. It does not name the link's
    // target.
    const auto leak = (app_->user_cache_dir() / "leak.txt").string();
    EXPECT_EQ(resolve_api_path(*app_, leak).error(), OvAppError::resource_not_found("Access denied: " + leak));
}

TEST_F(OvResolve, OvUris) {
    const auto data = app_->user_data_dir();
    EXPECT_EQ(resolve_ov_uri(*app_, "ov://userdata"), data);
    EXPECT_EQ(resolve_ov_uri(*app_, "ov://userdata/"), data);
    EXPECT_EQ(resolve_ov_uri(*app_, "ov://userdata/a%20b.txt"), data / "a b.txt");
    // The same rule on ":" as for plain paths, but here the error carries the whole URI.
    EXPECT_EQ(resolve_ov_uri(*app_, "ov://userdata/a:b").error(), OvAppError::resource_not_found("ov://userdata/a:b"));
    EXPECT_EQ(resolve_ov_uri(*app_, "ov://ovapp/other.app/x.js").error(),
              OvAppError::resource_not_found("ov://ovapp/other.app/x.js"));
    EXPECT_EQ(resolve_ov_uri(*app_, "ov://ovapp/app.files/").error(),
              OvAppError::resource_not_found("ov://ovapp/app.files/"));
    EXPECT_EQ(resolve_ov_uri(*app_, "ov://ovapp/app.files/pages/index.js"), app_->bundle_dir() / "pages/index.js");
    // The scheme handler serves plug-in files to pages, but a plug-in URI is not accepted as a
    // path argument.
    EXPECT_EQ(resolve_ov_uri(*app_, "ov://plugin/x/y").error(),
              OvAppError::resource_not_found("unsupported ov uri host: ov://plugin/x/y"));
    // A URI that parses but has another scheme gets a different error from one that does not parse
    // at all, such as one with a space in its host.
    EXPECT_EQ(resolve_ov_uri(*app_, "https://a/b").error(), OvAppError::invalid_parameter("invalid ov uri scheme"));
    EXPECT_EQ(resolve_ov_uri(*app_, "ov:// bad").error(), OvAppError::invalid_parameter("invalid ov uri"));

    write_file(root() / "picked" / "dir" / "a" / "f.txt", "f");
    fs::create_symlink(root() / "outside", root() / "picked" / "dir" / "out");
    const auto dir_uri = register_transient_path(*app_, root() / "picked" / "dir", TransientPathKind::Directory);
    ASSERT_TRUE(dir_uri);
    const auto token = dir_uri->substr(10);
    // Extra slashes before and after the token are tolerated. Below the token they are not:
    // "a//f.txt" is refused in a later check.
    EXPECT_EQ(resolve_ov_uri(*app_, "ov://temp//" + token + "/"), fs::canonical(root() / "picked" / "dir"));
    EXPECT_EQ(resolve_ov_uri(*app_, *dir_uri + "/a/f.txt"), fs::canonical(root() / "picked" / "dir" / "a" / "f.txt"));
    EXPECT_EQ(resolve_ov_uri(*app_, *dir_uri + "/a//f.txt").error(),
              OvAppError::resource_not_found("temporary grant path: a//f.txt"));
    // "out" is a link to a folder outside the grant, so the path is refused although each of its
    // segments is well-formed.
    EXPECT_EQ(resolve_ov_uri(*app_, *dir_uri + "/out/secret.txt").error(),
              OvAppError::resource_not_found("temporary grant path: out/secret.txt"));
    // Even an empty query makes the URI unresolvable.
    EXPECT_EQ(resolve_ov_uri(*app_, *dir_uri + "?").error(), OvAppError::resource_not_found(*dir_uri + "?"));

    // The same token in a later session of the app no longer resolves.
    auto later = construct_ovapp("app.files", platform_, nullptr, false, OvAppKind::Regular);
    // This app has the same id, but the grant was registered with the other OvApp object and is
    // not shared between them.
    EXPECT_EQ(resolve_ov_uri(*later, *dir_uri).error(),
              OvAppError::resource_not_found("temporary file grant not found: " + *dir_uri));
}

TEST(OvUriText, SegmentsAndDecoding) {
    // "+" stays as it is: reading it as a space belongs to form encoding, not to paths.
    EXPECT_EQ(percent_decode_path("a%20b+c"), "a b+c");
    EXPECT_EQ(percent_decode_path("bad%FF"), "bad%FF");  // not UTF-8 once decoded: kept as written
    // A path is invalid when a whole segment is "." or "..", or when it contains ":" or a
    // backslash anywhere.
    for (const auto* invalid : {"a/../b", ".", "a/./b", "c:x", "a\\b", ".."})
        EXPECT_TRUE(has_invalid_path_segments(invalid)) << invalid;
    // Dots inside a longer name are fine, as are three dots. Empty paths and empty segments pass
    // too, so a caller that minds "a//b" has to check for it separately.
    for (const auto* valid : {"a/b", "...", "a..b/.c", "", "a//b"}) EXPECT_FALSE(has_invalid_path_segments(valid)) << valid;
    // The host comes back without user and port, and the query without the fragment.
    const auto parts = split_uri("ov://user@host:8080/a/b?x=1#frag");
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->scheme, "ov");
    EXPECT_EQ(parts->host, "host");
    EXPECT_EQ(parts->path, "/a/b");
    EXPECT_EQ(parts->query, "x=1");
    EXPECT_FALSE(split_uri("ov://host/a b"));
    // A scheme has to begin with a letter.
    EXPECT_FALSE(split_uri("1ov://host/"));
}

}  // namespace
