// The surface URL rule against a running app whose network grant is
// "*.example.com" and whose user data directory is the authorised location.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "granted_app_fixture.h"
#include "orvane/ovapp/core/ovapp.h"
#include "surface/surface_url.h"

namespace orvane::logic::surface {
namespace {

// Each test puts its URLs through check(), which flattens the result of check_surface_url into one
// string, so a single comparison covers the outcome, the error code, the reason and the message.
// The expected strings are therefore exact, and rewording a message in the checker breaks the rows
// that quote it.
class SurfaceUrl : public testing::GrantedAppTest {
protected:
    SurfaceUrl() : GrantedAppTest("app.urls", {"*.example.com"}) {}
    void SetUp() override {
        GrantedAppTest::SetUp();
        // A fatal failure inside the base SetUp returns only from that function, so this line can
        // still run with no app. The guard avoids a null dereference; gtest then skips the test
        // body, so check() may dereference app_ freely.
        if (app_) data_ = app_->user_data_dir().string();
    }

    // "ok:<url>" or "<code>:<data.code>:<message>".
    std::string check(const std::string& url) {
        auto checked = check_surface_url(*app_, url);
        if (checked) return "ok:" + *checked;
        const auto& error = checked.error();
        // An error without data, or without a "code" in it, leaves the middle field empty
        // ("E_INVALID_ARG::..."), which matches no expected string here.
        const auto reason = error.data ? error.data->value("code", std::string()) : std::string();
        return error.code + ":" + reason + ":" + error.message;
    }

    std::string data_;
};

constexpr const char* kNotAbsolute = "E_INVALID_ARG:invalid_arg:url must be an absolute https or file URL";
constexpr const char* kPercent = "E_INVALID_ARG:invalid_arg:file URL contains invalid percent encoding";
constexpr const char* kOutside =
    "E_PERMISSION_DENIED:denied:file URL is outside this ovapp's host-authorized paths";

// Both members own their text because many rows are joined at run time from data_.
struct UrlCase {
    std::string url;
    std::string expected;
};

TEST_F(SurfaceUrl, HttpsHostsGoThroughTheAppsGrants) {
    const UrlCase cases[] = {
        {"  https://cdn.example.com/a?b#c \n", "ok:https://cdn.example.com/a?b#c"},
        {"HTTPS://cdn.example.com", "ok:HTTPS://cdn.example.com"},
        {"https://cdn.example.com.:8443/x", "ok:https://cdn.example.com.:8443/x"},
        {"https://example.com/",
         "E_PERMISSION_DENIED:denied:domain 'example.com' is not allowed by ovapp security policy"},
        {"https://other.org:443/",
         "E_PERMISSION_DENIED:denied:domain 'other.org' is not allowed by ovapp security policy"},
        {"https://[::1]:8080/", "E_PERMISSION_DENIED:denied:domain '::1' is not allowed by ovapp security policy"},
        {"http://cdn.example.com/", "E_INVALID_ARG:invalid_arg:url must use https or an authorized file URL"},
        {"ftp://cdn.example.com/", "E_INVALID_ARG:invalid_arg:url must use https or an authorized file URL"},
        {"https://user@cdn.example.com/", kNotAbsolute},
        {"https://", kNotAbsolute},
        {"https:///cdn.example.com", kNotAbsolute},
        {"https://.:1/", kNotAbsolute},
        {"https://[::1/", kNotAbsolute},
        {"cdn.example.com", kNotAbsolute},
        {" \t ", "E_INVALID_ARG:invalid_arg:url must be non-empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(check(c.url), c.expected);
    }
}

// What a browser strips, turns around or re-encodes could make the checked
// host differ from the loaded one.
TEST_F(SurfaceUrl, RefusesTextTheBrowserWouldReadDifferently) {
    const std::string file = "file://" + data_;
    // A browser reads "\" as "/", so the first row would load "localhost" although its text ends
    // in ".example.com"; it also drops the tab in "loc\talhost". Raw characters of this kind give
    // kNotAbsolute for file URLs too, while escaped control bytes such as %00, %0a and %7F give
    // kPercent.
    const UrlCase cases[] = {
        {"https://localhost\\.example.com/", kNotAbsolute},
        {"https://cdn.example.com/a b", kNotAbsolute},
        {std::string("https://loc\talhost.example.com/"), kNotAbsolute},
        {std::string("https://cdn.example.com/\x7f"), kNotAbsolute},
        {std::string("https://localhost\n.example.com/"), kNotAbsolute},
        {file + "/a b.html", kNotAbsolute},
        {file + "\\..\\x", kNotAbsolute},
        {file + "/a%00.html", kPercent},
        {file + "/a%0a.html", kPercent},
        {file + "/a%7F", kPercent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(check(c.url), c.expected);
    }
}

TEST_F(SurfaceUrl, FileUrlsMustNameAuthorisedLocalPaths) {
    // Only the directory is created, no page inside it, so the accepted rows don't depend on this
    // test having made the files they name.
    std::filesystem::create_directories(data_ + "/pages");
    // The link's own path lies inside the authorised directory but leads to /etc, so the
    // "/etc-link/passwd" row fails if paths are compared as text without resolving links.
    std::filesystem::create_symlink("/etc", data_ + "/etc-link");
    const std::string file = "file://" + data_;
    // Escapes are decoded before the path is judged: "/%2e%2e/%2e%2e/etc/passwd" becomes
    // "/../../etc/passwd" and leaves the root, and "/c%3A/x.html" becomes a drive path. %FF alone
    // is not valid UTF-8, hence kPercent.
    const UrlCase cases[] = {
        {file + "/pages/index.html", "ok:" + file + "/pages/index.html"},
        {"FILE://LocalHost" + data_ + "/pages/x.html", "ok:FILE://LocalHost" + data_ + "/pages/x.html"},
        // An escape that is not one stays in the path; a real one is returned undecoded.
        {file + "/100%zz.html", "ok:" + file + "/100%zz.html"},
        {file + "/pages/%69ndex.html", "ok:" + file + "/pages/%69ndex.html"},
        {"file:" + data_ + "/x", "E_INVALID_ARG:invalid_arg:file URL must use file://"},
        {"file://server/share/x", "E_PERMISSION_DENIED:denied:remote file URL authorities are not allowed"},
        {"file://localhost", "E_INVALID_ARG:invalid_arg:file URL must contain an absolute path"},
        {"file://", "E_INVALID_ARG:invalid_arg:file URL must contain an absolute path"},
        {file + "/x.html?y=1", "E_INVALID_ARG:invalid_arg:file URL query and fragment components are not supported"},
        {file + "/x.html#top", "E_INVALID_ARG:invalid_arg:file URL query and fragment components are not supported"},
        {file + "/%FF.html", kPercent},
        // A drive letter is no root on Linux.
        {"file:///C:/Users/x.html", "E_INVALID_ARG:invalid_arg:file URL path must be absolute"},
        {"file://localhost/c%3A/x.html", "E_INVALID_ARG:invalid_arg:file URL path must be absolute"},
        // A "/" path outside every root is not read as bundle-relative.
        {"file:///etc/passwd", kOutside},
        {file + "/../../../etc/passwd", kOutside},
        {file + "/%2e%2e/%2e%2e/etc/passwd", kOutside},
        {file + "/etc-link/passwd", kOutside},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(check(c.url), c.expected);
    }
}

}  // namespace
}  // namespace orvane::logic::surface
