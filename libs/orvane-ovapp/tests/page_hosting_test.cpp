// Page hosting: the bundle file reader and plug-in paths, the page document,
// page configuration and page loading.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "instance_test_support.h"
#include "orvane/ovapp/appservice/plugin_loader.h"
#include "orvane/ovapp/core/bundle_files.h"
#include "orvane/ovapp/core/display_language.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/page_config.h"
#include "orvane/ovapp/core/page_instance.h"
#include "orvane/ovapp/core/page_lookup.h"
#include "orvane/ovapp/page/page_document.h"
#include "orvane/ovapp/page/page_host.h"
#include "orvane/base/text.h"
#include "ostrel/testing/source_dir.h"

using namespace orvane::ovapp;
using namespace orvane::ovapp::test;
namespace fs = std::filesystem;

namespace {

// The bytes come back exactly as stored, with no newline translation, because the golden
// comparisons are byte for byte. A missing file gives an empty string, so a lost fixture shows up
// as a failed comparison and not as a read error.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

fs::path fixture_dir() { return ostrel::testing::source_dir() / "libs/orvane-ovapp/tests/data/page_document"; }

// A web view that keeps what it was asked to load.
class LoadingWebView : public PageWebView {
public:
    std::expected<void, OvAppError> execute_script(std::string_view) override { return {}; }
    // Goes through load_document with an empty base URL, so `loads` records both ways of loading
    // in one list.
    std::expected<void, OvAppError> load_html(std::string_view html) override { return load_document(html, ""); }
    std::expected<void, OvAppError> load_document(std::string_view html, std::string_view base_url) override {
        // The views are copied into strings, since the caller's buffers need not outlive the call
        // while the tests read `loads` later.
        loads.emplace_back(std::string(html), std::string(base_url));
        return {};
    }
    void close(std::string_view) override {}
    // One pair for each load in call order: the HTML first, then the base URL.
    std::vector<std::pair<std::string, std::string>> loads;
};

class PageHosting : public HostFixture {
protected:
    // The base SetUp runs first, and root() is read after it. The two environment variables add
    // switches to the bridge configuration script, so a value left in the developer's shell would
    // break the tests that compare that script exactly.
    void SetUp() override {
        HostFixture::SetUp();
        ::unsetenv("ORVANE_DEV_WS_URL");
        ::unsetenv("ORVANE_RUNNER");
        // Fixes the language that the configuration script prints: "en_US.UTF-8" becomes
        // displayLanguage "en-US" in the expected strings below.
        ASSERT_TRUE(init_display_language(std::nullopt, "en_US.UTF-8"));
        bundle_ = root() / "bundle";
    }

    // Puts a manifest where the given source will be looked for, registers the source for the id
    // and creates the app from it. `extra` is spliced in right after the "pages" array, so it has
    // to begin with a comma. A failure is recorded here and gives nullptr, which callers must
    // check before using the app.
    std::shared_ptr<OvApp> open_app(const std::string& app_id, AppSourceOverride source, std::string_view extra = "") {
        // The doubled braces are literal braces to fmt. `extra` is passed as an argument, so the
        // JSON braces inside it need no doubling.
        const auto manifest = fmt::format(
            R"({{"appId": "{}", "appName": "A", "version": "1.0.0", "logic": false,
                "pages": [{{"name": "home", "path": "pages/home/home"}}]{}}})",
            app_id, extra);
        if (source.kind == AppSourceOverride::Kind::HostBundled) {
            write_file(root() / "assets" / app_id / "ovapp.json", manifest);
        } else {
            // A development path holds its own manifest. The other kinds that reach this branch,
            // such as the native host, get theirs in bundle_.
            write_file((source.kind == AppSourceOverride::Kind::DevPath ? source.path : bundle_) / "ovapp.json",
                       manifest);
        }
        // create_regular_ovapp is given only the app id, so the source override has to be
        // registered before it is called.
        set_app_source_override_value(app_id, source);
        auto created = create_regular_ovapp(app_id, platform_, nullptr, false, io_.get_executor());
        EXPECT_TRUE(created) << (created ? "" : to_string(created.error()));
        // EXPECT_TRUE lets the function go on, so this return keeps the lines below from
        // dereferencing an error.
        if (!created) return nullptr;
        (*created)->bind_self(*created);
        return *created;
    }

    fs::path bundle_;
    // Supplies the executor that app creation asks for. The tests of this fixture never run it.
    asio::io_context io_;
};

// ---- resolve_bundle_file ------------------------------------------------------

TEST_F(PageHosting, BundleFilesResolveFromEachSourceInOrderAndStayInside) {
    // The directory sits beside the app's own under the same root, so "../outside/secret.txt" seen
    // from `dev` names a file that exists. A refusal therefore shows that the path was confined,
    // not that the file was missing.
    const auto outside = root() / "outside";
    write_file(outside / "secret.txt", "secret");
    // Two versions of the plug-in are on disk, but the app's manifest asks for 1.0.0 and only that
    // directory gets a marker file. "pages/old.json" exists only under 2.0.0, so finding it would
    // mean the wrong version was searched.
    const auto plugin_dir = root() / "data/orvane/plugins/prod/chart/1.0.0";
    write_file(plugin_dir / "pages/index.json", "plugin");
    write_file(plugin_dir / appservice::kPluginMarkerFile, appservice::plugin_marker_json({"chart", "00", true}));
    write_file(root() / "data/orvane/plugins/prod/chart/2.0.0/pages/old.json", "old");

    const auto dev = root() / "dev";
    auto installed = open_app("app.inst", AppSourceOverride::dev_path(dev),
                              R"(, "plugins": {"chart": {"version": "1.0.0"}})");
    ASSERT_TRUE(installed);
    // The page file and the links are made after the app was opened, so the reads below depend on
    // the disk at the time of the call and not on a listing taken at creation. All the links lead
    // to an existing file outside; their paths contain no "..", so only following the link shows
    // where they end.
    write_file(dev / "pages/a.json", "installed");
    fs::create_directory_symlink(outside, dev / "escape");
    fs::create_symlink(outside / "secret.txt", dev / "link.txt");
    fs::create_directory_symlink(outside, plugin_dir / "out");

    auto bundled = open_app("app.asset", AppSourceOverride::host_bundled());
    ASSERT_TRUE(bundled);
    write_file(root() / "assets/app.asset/pages/a.json", "asset");
    fs::create_symlink(outside / "secret.txt", root() / "assets/app.asset/link.txt");

    // Its manifest was written to bundle_, yet a read must still be refused with the message about
    // having no on-disk content.
    auto synthetic = open_app("app.native", AppSourceOverride::host_native());
    ASSERT_TRUE(synthetic);

    struct Case {
        std::shared_ptr<OvApp> app;
        std::string path;
        std::optional<std::string> bytes;  // none: fails
        // Compared only in failing cases. The `{}` in the succeeding rows replaces this default,
        // which does no harm because the loop goes on to the next case before looking at it.
        OvAppError::Kind kind = OvAppError::Kind::ResourceNotFound;
        std::string message_start;
    };
    // The message prefix tells which route a path took. With a plug-in name and an inner path, as
    // in "plugin/chart/out/secret.txt", the error starts with "Plugin resource not found: ". With
    // an empty name ("plugin//pages/a.json") or nothing after the name ("plugin/chart/"), the path
    // is treated as an ordinary bundle file and the error starts with the path itself. A plug-in
    // that the manifest does not list, "maps", has its own error kind, and its message starts with
    // the plug-in's name.
    const Case cases[] = {
        {installed, "pages/a.json", "installed", {}, ""},
        {installed, "plugin/chart/pages/index.json", "plugin", {}, ""},
        {installed, "plugin//pages/a.json", std::nullopt, OvAppError::Kind::ResourceNotFound, "plugin//pages/a.json: "},
        {installed, "plugin/chart/../chart/1.0.0/pages/index.json", std::nullopt, OvAppError::Kind::ResourceNotFound,
         "Plugin resource not found: plugin/chart/../chart/1.0.0/pages/index.json"},
        {installed, "plugin/chart/out/secret.txt", std::nullopt, OvAppError::Kind::ResourceNotFound,
         "Plugin resource not found: plugin/chart/out/secret.txt"},
        {installed, "plugin/chart/pages/old.json", std::nullopt, OvAppError::Kind::ResourceNotFound,
         "Plugin resource not found: plugin/chart/pages/old.json"},
        {installed, "plugin/chart", std::nullopt, OvAppError::Kind::ResourceNotFound, "plugin/chart: "},
        {installed, "plugin/chart/", std::nullopt, OvAppError::Kind::ResourceNotFound, "plugin/chart/: "},
        {installed, "plugin/maps/x.json", std::nullopt, OvAppError::Kind::PluginNotConfigured, "maps"},
        {installed, "../outside/secret.txt", std::nullopt, OvAppError::Kind::ResourceNotFound, "../outside/secret.txt: "},
        {installed, "escape/secret.txt", std::nullopt, OvAppError::Kind::ResourceNotFound, "escape/secret.txt: "},
        {installed, "link.txt", std::nullopt, OvAppError::Kind::ResourceNotFound, "link.txt: "},
        {installed, "/pages/a.json", std::nullopt, OvAppError::Kind::ResourceNotFound, "/pages/a.json: "},
        {bundled, "pages/a.json", "asset", {}, ""},
        {bundled, "../app.inst/ovapp.json", std::nullopt, OvAppError::Kind::ResourceNotFound,
         "../app.inst/ovapp.json: "},
        {bundled, "link.txt", std::nullopt, OvAppError::Kind::ResourceNotFound, "link.txt: "},
        {synthetic, "pages/a.json", std::nullopt, OvAppError::Kind::ResourceNotFound,
         "pages/a.json: synthetic ovapp host app.native has no on-disk content"},
    };
    for (const auto& c : cases) {
        auto read = resolve_bundle_file(*c.app, c.path);
        if (c.bytes) {
            ASSERT_TRUE(read) << c.path << ": " << to_string(read.error());
            EXPECT_EQ(*read, *c.bytes) << c.path;
            continue;
        }
        ASSERT_FALSE(read) << c.path << " read " << *read;
        EXPECT_EQ(read.error().kind, c.kind) << c.path << ": " << to_string(read.error());
        // Only the start of the message is fixed, so the detail that follows the path may change
        // without breaking the table.
        EXPECT_TRUE(read.error().message.starts_with(c.message_start)) << c.path << ": " << read.error().message;
    }

    // A switched bundle wins over the installation directory, which still exists.
    const auto switched = root() / "switched";
    write_file(switched / "pages/a.json", "switched");
    // What lock_manifest() returns lives until the end of this statement, so nothing is held any
    // more when the next line resolves a file of the same app.
    installed->lock_manifest()->active_bundle_dir = switched;
    EXPECT_EQ(resolve_bundle_file(*installed, "pages/a.json").value_or(""), "switched");
    // Plug-in files do not follow the switch: they still come from the plug-in directory, although
    // `switched` has no such file.
    EXPECT_EQ(resolve_bundle_file(*installed, "plugin/chart/pages/index.json").value_or(""), "plugin");
}

TEST_F(PageHosting, PluginPathsSplitAtTheFirstSlash) {
    using P = std::optional<std::pair<std::string, std::string>>;
    // After the leading "plugin/" the text splits at the next slash, and slashes at the start of
    // the rest are dropped: "chart//x" gives "chart" and "x". A missing rest is an empty string,
    // while an empty name is no plug-in path at all. Note that "plugin/chart" parses here with an
    // empty rest, though resolve_bundle_file treats that path as an ordinary bundle file.
    EXPECT_EQ(parse_plugin_path("plugin/chart/pages/index"), P({"chart", "pages/index"}));
    EXPECT_EQ(parse_plugin_path("plugin/chart//x"), P({"chart", "x"}));
    EXPECT_EQ(parse_plugin_path("plugin/chart"), P({"chart", ""}));
    EXPECT_EQ(parse_plugin_path("plugin/chart/"), P({"chart", ""}));
    EXPECT_EQ(parse_plugin_path("plugin//x"), std::nullopt);
    EXPECT_EQ(parse_plugin_path("pages/plugin/x"), std::nullopt);
}

// ---- page document --------------------------------------------------------------

TEST_F(PageHosting, PageDocumentMatchesTheGoldenFile) {
    auto app = open_app("app.doc", AppSourceOverride::dev_path(bundle_));
    ASSERT_TRUE(app);
    write_file(bundle_ / "pages/index/index.html", read_text(fixture_dir() / "index.html"));
    write_file(bundle_ / "ovapp.css", read_text(fixture_dir() / "ovapp.css"));
    write_file(bundle_ / "pages/index/view.js", "");
    // The modification time is pinned to a fixed millisecond, so that anything in the document
    // derived from it can match a stored file. from_sys is needed because the file clock may count
    // from another epoch than the system clock.
    fs::last_write_time(bundle_ / "pages/index/view.js",
                        std::chrono::file_clock::from_sys(
                            std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(1700000000123))));
    // Only "app.doc" gets a context. Other ids get nullopt, which the second app below relies on
    // to cover a document without one.
    install_surface_context_provider([](std::string_view app_id) -> std::optional<std::string> {
        if (app_id != "app.doc") return std::nullopt;
        return R"({"sizeClass":"regular","width":800,"height":600,"canDock":true})";
    });

    // Asking for the next revision also uses one up, hence the + 1. If this call returns 7, the
    // document carries 8, the other app's document takes 9, and the last call of the test returns
    // 10, which is revision + 2.
    const auto revision = next_surface_context_revision() + 1;
    // The nonce contains a double quote, so the golden file also covers its escaping inside the
    // script.
    const auto document = build_page_document(*app, "pages/index/index.html", std::string("n\"1"));
    auto expected = read_text(fixture_dir() / "expected.html");
    // The revision depends on how many were handed out earlier in the process, so the golden file
    // holds a ten-character marker in its place. If the marker were missing, replace would throw
    // std::out_of_range and not compare a wrong text.
    expected.replace(expected.find("@REVISION@"), 10, std::to_string(revision));
    EXPECT_EQ(document, expected);

    // The next document takes the next revision, with or without a context.
    auto other = open_app("app.other", AppSourceOverride::dev_path(root() / "other"));
    write_file(root() / "other/pages/index/index.html", "<p>x</p>");
    ASSERT_TRUE(other);
    build_page_document(*other, "pages/index/index.html", std::nullopt);
    EXPECT_EQ(next_surface_context_revision(), revision + 2);
}

TEST_F(PageHosting, HeadMarkersInAnyLetterCaseTakeTheInsertions) {
    auto app = open_app("app.heads", AppSourceOverride::dev_path(bundle_));
    ASSERT_TRUE(app);
    const auto dir = fixture_dir() / "heads";
    write_file(bundle_ / "ovapp.css", read_text(dir / "ovapp.css"));
    // Each name stands for a pair of files: the page as written and, with ".expected.html", the
    // document it must become. A new head form is covered by adding such a pair and its name here.
    for (std::string name : {"upper", "spaced", "no-head", "header-first"}) {
        SCOPED_TRACE(name);
        write_file(bundle_ / "pages" / (name + ".html"), read_text(dir / (name + ".html")));
        const auto document = build_page_document(*app, "pages/" + name + ".html", std::nullopt);
        EXPECT_EQ(document, read_text(dir / (name + ".expected.html")));
        // One head, and the configuration and the style sheet inside it.
        auto lowered = orvane::base::ascii_lower(document);
        // "<header" begins with "<head", so the plain searches below would take it for a head.
        // Overwriting its "h" turns it into "<_eader" and keeps the length, which matters because
        // offsets found in `lowered` are compared with offsets in `document`.
        for (auto at = lowered.find("<header"); at != std::string::npos; at = lowered.find("<header", at + 1))
            lowered[at + 1] = '_';  // no head marker
        // The closing form has one more character in front, so its "h" is at offset 2.
        for (auto at = lowered.find("</header"); at != std::string::npos; at = lowered.find("</header", at + 1))
            lowered[at + 2] = '_';
        const auto head_start = lowered.find("<head");
        const auto head_end = lowered.find("</head");
        ASSERT_NE(head_end, std::string::npos);
        EXPECT_EQ(lowered.find("</head", head_end + 1), std::string::npos);
        EXPECT_EQ(lowered.find("<head", head_start + 1), std::string::npos);
        // An insertion that is missing altogether is caught too: find then gives npos, which
        // passes the first comparison but fails the second.
        for (std::string_view inserted : {"Content-Security-Policy", "window.__OV_BRIDGE_CFG", "p { color: red; }"}) {
            EXPECT_GT(document.find(inserted), head_start) << inserted;
            EXPECT_LT(document.find(inserted), head_end) << inserted;
        }
    }
}

TEST_F(PageHosting, UnreadablePageGetsTheNotFoundDocument) {
    auto app = open_app("app.doc", AppSourceOverride::dev_path(bundle_));
    ASSERT_TRUE(app);
    // This call takes a revision itself. If the document took none, the next call returns exactly
    // one more.
    const auto before = next_surface_context_revision();
    const auto document = build_page_document(*app, "pages/\"x\\\n.html", std::nullopt);
    // The policy and the configuration come from the functions that build them, so this test pins
    // the layout around them; their own text is pinned by other tests.
    const std::string expected = std::string("<!DOCTYPE html>\n<html>\n  <head>\n    <meta charset=\"UTF-8\" />\n    ") +
                                 content_security_policy_meta() +
                                 "\n    <title>404</title>\n  </head>\n  <body>\n    " + bridge_config_script(std::nullopt) +
                                 "\n    <script>\n      window.__OV_RUNTIME_CONFIG = {\n"
                                 "        error: { failedPath: \"pages/\\\"x\\\\\\n.html\", reason: \"not_found\" }\n"
                                 "      };\n    </script>\n"
                                 "    <script src=\"ov://assets/bridge-runtime.js\"></script>\n  </body>\n</html>";
    EXPECT_EQ(document, expected);
    EXPECT_EQ(next_surface_context_revision(), before + 1);  // the not-found document takes none
}

// After the logic failed, every page's document is the failure report, escaped,
// under the host's policy and with the bridge configuration, so the page opens.
TEST_F(PageHosting, APageOfAnAppWhoseLogicFailedShowsTheReport) {
    write_file(bundle_ / "pages/home/home.html", "<html><body>own content</body></html>");
    auto app = open_app("app.fails", AppSourceOverride::dev_path(bundle_));
    ASSERT_TRUE(app);
    // The page's own content shows before the failure, so its absence afterwards can only come
    // from logic_failed.
    EXPECT_NE(build_page_document(*app, "pages/home/home.html", std::nullopt).find("own content"), std::string::npos);
    // The message contains "<" on purpose: logic_failure() must return the text as given, while
    // the document must show it as &lt;. The single quotes stay as they are in both.
    app->logic_failed("logic.js:3: SyntaxError: unexpected token in expression: '<'");
    EXPECT_EQ(app->logic_failure(), "logic.js:3: SyntaxError: unexpected token in expression: '<'");
    const auto document = build_page_document(*app, "pages/home/home.html", std::string("n1"));
    EXPECT_EQ(document.find("own content"), std::string::npos);
    EXPECT_NE(document.find("<h1>The logic of app.fails did not load</h1>"), std::string::npos);
    EXPECT_NE(document.find("logic.js:3: SyntaxError: unexpected token in expression: '&lt;'"), std::string::npos);
    EXPECT_NE(document.find(content_security_policy_meta()), std::string::npos);
    EXPECT_NE(document.find(bridge_config_script(std::string("n1"))), std::string::npos);
    EXPECT_NE(document.find(R"(<script src="ov://assets/bridge-runtime.js"></script>)"), std::string::npos);
}

TEST_F(PageHosting, PolicyReplacesDeclaredOnesAndFindsItsPlace) {
    // The block that each row expects: the charset first, then the policy, each on its own line.
    const auto head = std::string("<meta charset=\"utf-8\" />\n") + content_security_policy_meta() + "\n";
    struct Case {
        std::string html;
        std::string expected;
    };
    // The place depends on what the page has. With an opening head tag the block goes right after
    // it, and the tag keeps its spelling and attributes. With only an html tag a new head follows
    // that tag, and with neither the head goes in front of everything. A policy that the page
    // declares is removed, while its other meta tags stay. The last row shows that a byte that is
    // not UTF-8, 0xff, becomes the replacement character EF BF BD.
    const Case cases[] = {
        {"<p>bare</p>", "<head>\n" + head + "</head>\n<p>bare</p>"},
        {"<html><body>x</body></html>", "<html>\n<head>\n" + head + "</head>\n<body>x</body></html>"},
        // A <header> is no head; the head is found in any letter case.
        {"<header class=a>h</header><meta name=x>", "<head>\n" + head + "</head>\n<header class=a>h</header><meta name=x>"},
        {"<html><header>h</header></html>", "<html>\n<head>\n" + head + "</head>\n<header>h</header></html>"},
        {"<HTML><HEAD lang=en></HEAD></HTML>", "<HTML><HEAD lang=en>\n" + head + "</HEAD></HTML>"},
        {"<Head\n>x</Head>", "<Head\n>\n" + head + "x</Head>"},
        {"<head><meta http-equiv=\"Content-Security-Policy\" content=\"a\"><meta name=\"k\"></head>",
         "<head>\n" + head + "<meta name=\"k\"></head>"},
        {"<head>\xff</head>", "<head>\n" + head + "\xef\xbf\xbd</head>"},
    };
    for (const auto& c : cases) EXPECT_EQ(apply_content_security_policy(c.html), c.expected) << c.html;
    // The whole policy is pinned word for word, so any change to a directive has to be made here
    // as well.
    EXPECT_EQ(content_security_policy_meta(),
              "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'self' ov: orvane:; "
              "img-src 'self' ov: orvane: data: blob: https:; media-src 'self' ov: orvane: data: blob: https:; "
              "connect-src 'none'; script-src 'self' ov: orvane: 'unsafe-inline'; "
              "style-src 'self' ov: orvane: 'unsafe-inline'; font-src 'self' ov: orvane: data:; worker-src 'none'; "
              "child-src 'none'; frame-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'\">");
}

TEST_F(PageHosting, BridgeConfigurationGoesBeforeTheRecognisedRuntimeTagOnly) {
    // The two spellings that count as the runtime tag. They differ only in the version attribute,
    // which control documents require.
    const std::string tag = R"(<script data-orvane-bridge-runtime="v3-bootstrap" src="ov://assets/bridge-runtime.js">)";
    const std::string plain = R"(<script src="ov://assets/bridge-runtime.js">)";
    const auto config = bridge_config_script(std::nullopt);
    struct Case {
        std::string html;
        std::string expected;
    };
    // When the tag is recognised, the configuration goes on its own line in front of it, inside
    // the head or after it. Otherwise the rows show the fallbacks: inside the head if there is
    // one, or just before a lone closing head tag, else after the opening body tag, else at the
    // very start. A second space in "<script  src" is enough for the tag not to be recognised, and
    // so is an upper-case script block before it.
    const Case cases[] = {
        {"<head></head>" + tag + "</script>", "<head></head>\n" + config + "\n" + tag + "</script>"},
        {"<head>" + plain + "</script></head>", "<head>\n" + config + "\n" + plain + "</script></head>"},
        // Inside a comment, a script or a style block, or written otherwise: fallback positions.
        {"<!--" + tag + "--><head></head>", "<!--" + tag + "--><head>" + config + "\n</head>"},
        {"<script>var s='" + tag + "';</script></head>", "<script>var s='" + tag + "';</script>" + config + "\n</head>"},
        {"<style>" + tag + "</style><body class=b>", "<style>" + tag + "</style><body class=b>" + config + "\n"},
        {"<SCRIPT>x</SCRIPT>" + tag + "</head>", "<SCRIPT>x</SCRIPT>" + tag + config + "\n</head>"},
        {"<script  src=\"ov://assets/bridge-runtime.js\"></script>", config + "\n<script  src=\"ov://assets/bridge-runtime.js\"></script>"},
    };
    for (const auto& c : cases) {
        auto injected = inject_bridge_bootstrap(c.html, std::nullopt, std::nullopt, std::nullopt);
        ASSERT_TRUE(injected);
        EXPECT_EQ(*injected, c.expected) << c.html;
    }

    // A control document needs the versioned tag and gets its one-shot binding first.
    const ControlDocumentBinding binding{"s\"ecret", "pub-1"};
    // The same plain tag is accepted in an ordinary page, as the second row above shows. Only the
    // binding makes it insufficient.
    auto refused = inject_bridge_bootstrap("<head>" + plain + "</script></head>", std::nullopt, binding, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(to_string(refused.error()), "WebView error: trusted control document is missing the bridge runtime script");
    // Start, middle and end are checked separately. Together they fix the order: first the binding
    // script, then the configuration, then the tag. The configuration must come before the tag
    // because the runtime reads it when it loads.
    auto bound = inject_bridge_bootstrap(tag + "</script>", std::nullopt, binding, std::nullopt);
    ASSERT_TRUE(bound);
    EXPECT_TRUE(bound->starts_with("<script>(function(){let secret=\"s\\\"ecret\";let used=false;")) << *bound;
    EXPECT_NE(bound->find("publicSessionId:\"pub-1\",secret:secret};secret=\"\";"), std::string::npos);
    EXPECT_TRUE(bound->ends_with("})();</script>\n" + config + "\n" + tag + "</script>"));
}

TEST_F(PageHosting, BridgeConfigurationCarriesTheSwitches) {
    // An empty nonce counts as none, so no nonce key is written.
    EXPECT_EQ(bridge_config_script(std::string()),
              "<script>(function(){var c=window.__OV_BRIDGE_CFG||{}; window.__OV_BRIDGE_CFG=Object.assign({},c,"
              "{os:\"Linux\",displayLanguage:\"en-US\",hostClass:\"desktop\"});})();</script>");
    ::setenv("ORVANE_RUNNER", "1", 1);
    ::setenv("ORVANE_DEV_WS_URL", "   ", 1);
    // The development address is set to blanks here and must count as unset: `runner:true` follows
    // hostClass directly, with no `dev:true` in between.
    EXPECT_NE(bridge_config_script(std::nullopt)
                  .find("{os:\"Linux\",displayLanguage:\"en-US\",hostClass:\"desktop\",runner:true}"),
              std::string::npos);
    ::setenv("ORVANE_DEV_WS_URL", "ws://127.0.0.1:9", 1);
    // The leading comma and the closing brace in the searched text fix the order nonce, dev,
    // runner, and show that nothing comes after them.
    EXPECT_NE(bridge_config_script(std::string("n")).find(",nonce:\"n\",dev:true,runner:true}"), std::string::npos);
    ::unsetenv("ORVANE_DEV_WS_URL");
    ::unsetenv("ORVANE_RUNNER");
    // The single quote is left alone because the generated strings are delimited by double quotes.
    EXPECT_EQ(escape_js_string("a\\b\"c\nd\re\tf'"), "a\\\\b\\\"c\\nd\\re\\tf'");
}

TEST_F(PageHosting, GlobalStylesGoToTheFirstPlaceThatFits) {
    auto app = open_app("app.css", AppSourceOverride::dev_path(bundle_));
    ASSERT_TRUE(app);
    const std::string style = "<style>\na{}\n</style>";
    // The order of preference is head, then body, then the front of the text. The style goes after
    // the complete body tag, attributes included, so "<body id=x>y" becomes the tag, the style and
    // then "y". A body tag that never closes, "<body", leaves no place for it, and the text comes
    // back unchanged and without the style.
    EXPECT_EQ(inject_global_css(*app, "<head></head>", "a{}", "p"), "<head>" + style + "</head>");
    EXPECT_EQ(inject_global_css(*app, "<body id=x>y", "a{}", "p"), "<body id=x>" + style + "y");
    EXPECT_EQ(inject_global_css(*app, "<body", "a{}", "p"), "<body");
    EXPECT_EQ(inject_global_css(*app, "<p>", "a{}", "p"), style + "<p>");
}

// ---- page configuration -----------------------------------------------------------

TEST_F(PageHosting, PageConfigurationRulesAndMessages) {
    auto app = open_app("app.cfg", AppSourceOverride::dev_path(bundle_));
    ASSERT_TRUE(app);
    struct Case {
        std::string json;
        std::string error;  // empty: reads
    };
    // Removed keys and rule violations name the exact field after the file name, as in
    // "pages/p.json.backgroundColor: ", while other faults are reported under the file alone. A
    // removed key is refused even when its replacement is present, as in the first row.
    // Eight-digit colours are allowed for the divider but not for the bar background. An unknown
    // orientation such as "sideways" is accepted, yet " Landscape " with blanks and a capital is
    // refused.
    const Case cases[] = {
        {R"({"navigationBarTitleText": "x", "navigationBar": {}})",
         "pages/p.json.navigationBarTitleText: removed; use navigationBar.title"},
        {R"({"navigationBarTextStyle": "x"})", "pages/p.json.navigationBarTextStyle: removed; use navigationBar.style.foregroundColor"},
        {R"({"backgroundColor": "#fff"})", "pages/p.json.backgroundColor: removed; page background is host-owned"},
        {R"({"navigationBar": {"style": {"backgroundColor": "#11223344"}}})",
         "pages/p.json.navigationBar.style.backgroundColor: expected opaque #RRGGBB"},
        {R"({"navigationBar": {"style": {"dividerColor": "#11223344"}}})", ""},
        {R"({"navigationBar": {"style": {"foregroundColor": "#abc"}}})", "pages/p.json: "},
        {R"({"navigationBar": {"title": {"zh-cn": "x"}}})", "pages/p.json: "},
        {R"({"pageOrientation": "sideways"})", ""},
        {R"({"pageOrientation": " Landscape "})", "pages/p.json: "},
        {R"({"title": "x"})", "pages/p.json: "},
        {"{not json", "pages/p.json"},
    };
    for (const auto& c : cases) {
        // The same file is overwritten for each case, so parse_page_config has to read it anew on
        // each call; a cached result would make later rows fail.
        write_file(bundle_ / "pages/p.json", c.json);
        auto config = parse_page_config(*app, "pages/p");
        if (c.error.empty()) {
            EXPECT_TRUE(config) << c.json << ": " << to_string(config.error());
            continue;
        }
        ASSERT_FALSE(config) << c.json;
        EXPECT_EQ(config.error().kind, OvAppError::Kind::InvalidJsonFile) << c.json;
        EXPECT_TRUE(config.error().message.starts_with(c.error)) << c.json << ": " << config.error().message;
        // Guards against naming the file twice, as in "pages/p.json: pages/p.json ...", when an
        // inner error already carries the path.
        if (c.error.ends_with(": ")) {
            EXPECT_FALSE(config.error().message.starts_with(c.error + "pages/p.json"));
        }
    }

    write_file(bundle_ / "pages/p.json", R"({"pageOrientation": "sideways", "enablePullDownRefresh": true})");
    auto lenient = parse_page_config(*app, "pages/p");
    ASSERT_TRUE(lenient);
    // The unknown orientation is dropped, as if it were not given, and the other keys of the file
    // still take effect.
    EXPECT_FALSE(lenient->page_orientation);
    EXPECT_TRUE(lenient->enable_pull_down_refresh);

    // The manifest entry is found with an extra leading "/"; a faulty file gives the defaults.
    write_file(bundle_ / "pages/home/home.json", R"({"enablePullDownRefresh": true})");
    // The result keeps the path exactly as it was asked for, while the name comes from the
    // manifest entry "pages/home/home".
    auto resolved = page_config_for_path(*app, "//pages/home/home");
    EXPECT_EQ(resolved.path, "//pages/home/home");
    EXPECT_EQ(resolved.name, "home");
    EXPECT_TRUE(resolved.config.enable_pull_down_refresh);
    // A number is no valid title, so the file is refused. The caller gets a default PageConfig and
    // no error.
    write_file(bundle_ / "pages/home/home.json", R"({"title": 1})");
    EXPECT_EQ(page_config_for_path(*app, "pages/home/home").config, PageConfig{});
}

// ---- page load ---------------------------------------------------------------------

TEST_F(PageHosting, LoadPutsTheDocumentAtThePageAddressOrTheConfigurationErrorPage) {
    auto app = open_app("app.load", AppSourceOverride::dev_path(bundle_));
    ASSERT_TRUE(app);
    write_file(bundle_ / "pages/home/home.html", "<html><body>home</body></html>");
    // A removed key makes the configuration invalid. build_page still returns a page and keeps the
    // error in its state, and that stored error decides what is loaded later.
    write_file(bundle_ / "pages/home/home.json", R"({"navigationBarTitleText": "old"})");
    auto page = build_page(app, "pages/home/home");
    ASSERT_TRUE(page);
    {
        // The lock ends with this block, before load_page_document works on the same page's state.
        std::lock_guard lock(page->state_mutex);
        ASSERT_TRUE(page->state.config_error);
    }

    // No web view: nothing is loaded.
    auto missing = load_page_document(*app, *page);
    ASSERT_FALSE(missing);
    EXPECT_EQ(to_string(missing.error()), "WebView error: WebView not ready");

    auto webview = std::make_shared<LoadingWebView>();
    page_bind_webview(*page, webview);
    ASSERT_TRUE(load_page_document(*app, *page));
    // ASSERT stops the test when nothing was loaded, since the next line indexes the list.
    ASSERT_EQ(webview->loads.size(), 1u);
    // These names refer into the vector's first element. The second load appends to the vector and
    // may move its contents, so they must not be used after it.
    const auto& [error_page, base_url] = webview->loads[0];
    // The error page is loaded at the page's own address, which lets its Retry button point back
    // to the same page.
    EXPECT_EQ(base_url, "ov://ovapp/app.load/pages/home/home.html");
    EXPECT_NE(error_page.find("Page configuration error"), std::string::npos);
    EXPECT_NE(error_page.find("removed; use navigationBar.title"), std::string::npos);
    EXPECT_NE(error_page.find(">Retry</button>"), std::string::npos);
    EXPECT_NE(error_page.find("data-url=\"ov://ovapp/app.load/pages/home/home.html\""), std::string::npos);
    EXPECT_EQ(error_page.find("home</body>"), std::string::npos);

    {
        // Only the stored error is cleared; home.json on disk is still invalid. That the next load
        // shows the real page proves that loading follows the page's state and does not read the
        // configuration again.
        std::lock_guard lock(page->state_mutex);
        page->state.config_error.reset();
    }
    {
        std::lock_guard lock(page->nonce_mutex);
        page->bridge_nonce = "nonce-1";
    }
    ASSERT_TRUE(load_page_document(*app, *page));
    ASSERT_EQ(webview->loads.size(), 2u);
    EXPECT_NE(webview->loads[1].first.find(",nonce:\"nonce-1\""), std::string::npos);
    EXPECT_NE(webview->loads[1].first.find("home</body>"), std::string::npos);
    EXPECT_EQ(webview->loads[1].second, "ov://ovapp/app.load/pages/home/home.html");

    // The address of a plug-in page is built from the path alone, as this app's manifest lists no
    // plug-in. ".html" is appended only when there is an inner path, so "plugin/chart" stays as it
    // is.
    auto plugin_page = build_page(app, "plugin/chart");
    EXPECT_EQ(page_base_url(*plugin_page), "ov://plugin/chart");
    auto plugin_inner = build_page(app, "plugin/chart/pages/index");
    EXPECT_EQ(page_base_url(*plugin_inner), "ov://plugin/chart/pages/index.html");
}

// ---- page lookups ---------------------------------------------------------------

TEST_F(PageHosting, LookupsSeeThePageTable) {
    auto app = open_app("app.look", AppSourceOverride::dev_path(bundle_));
    ASSERT_TRUE(app);
    auto first = build_page(app, "pages/home/home");
    auto second = build_page(app, "pages/other/other");
    {
        // The session is locked only while the two pages are put in, so the lookups below can lock
        // it themselves.
        auto session = app->lock_page_session();
        session->page_table.emplace(first->instance_id, first);
        session->page_table.emplace(second->instance_id, second);
    }
    EXPECT_EQ(find_page_instance(*app, first->instance_id), first);
    EXPECT_EQ(find_page_instance(*app, "nope"), nullptr);
    EXPECT_EQ(app_page_snapshot(*app).size(), 2u);
    EXPECT_FALSE(ovapp_surface_call(*app, "side"));
    // An empty record is enough: what counts is that the id is a key of opened_surfaces.
    app->lock_instance_state()->opened_surfaces.emplace("side", OpenedSurfaceRecord{});
    EXPECT_TRUE(ovapp_surface_call(*app, "side"));

    // The pages are marked, not destroyed. The test's own pointers keep both alive, so the mark
    // can be read from them.
    mark_all_pages_unloaded(*app);
    EXPECT_TRUE(page_is_departed(*first));
    EXPECT_TRUE(page_is_departed(*second));
}

}  // namespace
