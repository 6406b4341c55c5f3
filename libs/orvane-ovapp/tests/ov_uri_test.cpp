// ov:// URIs of an app's files and the transient grants behind ov://temp/.
#include <gtest/gtest.h>

#include <regex>

#include "orvane/ovapp/core/ov_uri.h"
#include "orvane/ovapp/core/transient_file_grants.h"
#include "session_test_support.h"

using namespace orvane::ovapp;
namespace fs = std::filesystem;

namespace {

class OvUri : public orvane::ovapp::test::SessionFixture {
protected:
    // The base fixture must be ready before start_app runs. A fatal failure here makes the
    // framework skip the test body, so the tests can use app_ without checking it.
    void SetUp() override {
        SessionFixture::SetUp();
        app_ = start_app("app.files");
        ASSERT_TRUE(app_);
    }
    std::shared_ptr<OvApp> app_;
};

TEST_F(OvUri, RootsMapToTheirHosts) {
    const auto data = app_->user_data_dir();
    EXPECT_EQ(path_to_ov_uri(*app_, data / "a b" / "c.txt"), "ov://userdata/a%20b/c.txt");
    EXPECT_EQ(path_to_ov_uri(*app_, app_->user_cache_dir() / "x"), "ov://usercache/x");
    // A root itself has no URI, nor does a path that climbs out of it with "..", even though its
    // text begins with the root.
    EXPECT_EQ(path_to_ov_uri(*app_, data), std::nullopt);
    EXPECT_EQ(path_to_ov_uri(*app_, data / ".." / "x"), std::nullopt);
    EXPECT_EQ(path_to_ov_uri(*app_, root() / "elsewhere"), std::nullopt);

    // Reached through a link into the cache root: found by the canonical path.
    write_file(app_->user_cache_dir() / "real" / "f.bin", "x");
    // As written, the link lies outside both roots. The URI names the target's place, real/f.bin,
    // and not the link.
    fs::create_directory_symlink(app_->user_cache_dir() / "real", root() / "link");
    EXPECT_EQ(path_to_ov_uri(*app_, root() / "link" / "f.bin"), "ov://usercache/real/f.bin");
}

TEST_F(OvUri, TempPathsGetANewGrantEachTime) {
    const auto file = app_->session_temp_dir() / "pick.txt";
    write_file(file, "picked");
    // The pattern is that of a random (version 4) UUID: the third group starts with 4 and the
    // fourth with 8, 9, a or b.
    const std::regex form("ov://temp/[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    auto first = path_to_ov_uri(*app_, file);
    auto second = path_to_ov_uri(*app_, file);
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(std::regex_match(*first, form)) << *first;
    EXPECT_TRUE(std::regex_match(*second, form)) << *second;
    EXPECT_NE(*first, *second);
    const auto grant = find_transient_grant("app.files", app_->session_id(), first->substr(10));
    ASSERT_TRUE(grant);
    // The grant holds the resolved path, so the expected side has to be made canonical as well.
    EXPECT_EQ(grant->path, fs::canonical(file));
    EXPECT_FALSE(find_transient_grant("app.files", app_->session_id() + 1, first->substr(10)));

    // The file variant refuses a directory; the same folder is accepted below once the caller asks
    // for the Directory kind.
    EXPECT_EQ(register_temp_file_grant(*app_, app_->session_temp_dir()).error(),
              OvAppError::invalid_parameter(fmt::format("invalid transient path kind: {}",
                                                        app_->session_temp_dir().string())));
    EXPECT_EQ(register_temp_file_grant(*app_, root() / "missing").error().kind, OvAppError::Kind::ResourceNotFound);
    EXPECT_TRUE(register_transient_path(*app_, app_->session_temp_dir(), TransientPathKind::Directory));
}

TEST_F(OvUri, PickedFileReferencesAreGrantedToTheSessionOnly) {
    const auto session = app_->session_id();
    // Blanks and tabs around a reference are dropped both when it is granted and when it is looked
    // up, so differently padded spellings match.
    ASSERT_TRUE(add_transient_file_grant("app.files", session, "  file:///home/u/a.png \t"));
    EXPECT_TRUE(has_transient_file_grant(*app_, "file:///home/u/a.png"));
    EXPECT_TRUE(has_transient_file_grant(*app_, " file:///home/u/a.png "));
    ASSERT_TRUE(add_transient_file_grant("app.files", session, "CONTENT://media/1"));
    EXPECT_TRUE(has_transient_file_grant(*app_, "CONTENT://media/1"));
    EXPECT_FALSE(has_transient_file_grant(*app_, "content://media/1"));  // the scheme is kept as written

    // The last literal is split because a hex escape takes as many hex digits as follow: "\x7fb"
    // would read the b as part of the number.
    for (const std::string bad : {"", "   ", "https://example.com/a.png", "C:\\Users\\a.png", "/home/u/a.png",
                                  "file:///a\tb", "file:///a\u0085b", "file:///a\x7f" "b"}) {
        EXPECT_EQ(normalize_transient_file_reference(bad).error(),
                  OvAppError::invalid_parameter("invalid transient file reference"))
            << bad;
        EXPECT_FALSE(has_transient_file_grant(*app_, bad)) << bad;
    }
    EXPECT_EQ(normalize_transient_file_reference(" datashare://x/y ").value(), "datashare://x/y");

    // Another session of the app (a reopened app) holds none of them.
    ASSERT_TRUE(add_transient_file_grant("app.files", session + 1, "file:///other"));
    remove_transient_file_grants("app.files", session);
    EXPECT_FALSE(has_transient_file_grant(*app_, "file:///home/u/a.png"));
}

TEST(OvUriText, AppReferencesAndUriChecks) {
    struct Case {
        const char* text;
        bool reference;
    };
    // Surrounding blanks do not matter and empty text counts as a reference; a "..", a leading
    // slash or a foreign scheme or drive does not pass.
    for (const auto& c : {Case{"ov://temp/x", true}, Case{"data:x", false}, Case{"a/../b", false},
                          Case{"./a/b", true}, Case{"C:\\x", false}, Case{"", true}, Case{"/etc/passwd", false},
                          Case{"  pages/a.png ", true}}) {
        EXPECT_EQ(is_app_reference(c.text), c.reference) << c.text;
    }
    EXPECT_EQ(parse_ov_uri("  ov://temp/x "), "ov://temp/x");
    // The four refusals differ by how far the text gets: blank, no scheme, a scheme other than ov,
    // then ov with nothing before the path.
    EXPECT_EQ(parse_ov_uri(" ").error(), OvAppError::invalid_parameter("empty uri"));
    EXPECT_EQ(parse_ov_uri("nothing").error(), OvAppError::invalid_parameter("invalid uri"));
    EXPECT_EQ(parse_ov_uri("https://a/b").error(), OvAppError::invalid_parameter("invalid scheme"));
    EXPECT_EQ(parse_ov_uri("ov:///x").error(), OvAppError::invalid_parameter("missing host"));
}

}  // namespace
