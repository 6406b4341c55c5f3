// The readers of media preview entries, navigation-bar style patches and
// Wi-Fi records: input to exact result or text.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "english_app_fixture.h"
#include "orvane/base/text.h"
#include "records/input_records.h"
#include "vesk/vesk.h"

namespace orvane::logic::records {
namespace {

std::string detail_of(const ApiError& error) {
    if (!error.data || !error.data->is_object()) return "no data: " + error.message;
    return error.code + " " + error.data->value("detail", std::string());
}

// An entry with only the members given.
struct Entry {
    std::optional<std::string> path;
    std::optional<std::string> type;
    std::optional<std::uint16_t> rotate;
    std::optional<std::string> fit;
    std::optional<double> duration;
    PreviewItemInput input() const {
        PreviewItemInput in;
        in.path = path;
        in.type = type;
        in.rotate = rotate;
        in.object_fit = fit;
        in.duration_ms = duration;
        return in;
    }
};
Entry at(std::string path) { return Entry{std::move(path), {}, {}, {}, {}}; }
Entry with_type(std::string path, std::string type) { return Entry{std::move(path), std::move(type), {}, {}, {}}; }
Entry with_rotate(std::string path, std::uint16_t rotate, std::optional<std::string> fit = {}) {
    return Entry{std::move(path), {}, rotate, std::move(fit), {}};
}
Entry with_fit(std::string path, std::string fit) { return Entry{std::move(path), {}, {}, std::move(fit), {}}; }
Entry with_duration(std::string path, double duration) { return Entry{std::move(path), {}, {}, {}, duration}; }

class PreviewItems : public testing::EnglishAppTest {
protected:
    PreviewItems() : EnglishAppTest("app.preview") {}
};

TEST_F(PreviewItems, RefusalsInTheirOrder) {
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        Entry entry;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {Entry{}, "E_INVALID_ARG previewMedia item requires path"},
        {at(" \t "), "E_INVALID_ARG previewMedia item path cannot be empty"},
        {at("pics/[object Object].png"),
         "E_INVALID_ARG previewMedia item path must be a string path, got [object Object]"},
        {at("https://user@example.com/a.png"), "E_INVALID_ARG previewMedia item path must be an http(s) URL with a host"},
        {at("HTTP://"), "E_INVALID_ARG previewMedia item path must be an http(s) URL with a host"},
        {at("https:///a.png"), "E_INVALID_ARG previewMedia item path must be an http(s) URL with a host"},
        {at("https://localhost/a.png"), "E_PERMISSION_DENIED domain 'localhost' is not allowed by ovapp security policy"},
        {at("https://[::1]:8080/a.png"), "E_PERMISSION_DENIED domain '::1' is not allowed by ovapp security policy"},
        {with_type("a.png", "audio"), "E_INVALID_ARG previewMedia invalid type: audio"},
        {with_rotate("a.png", 360), "E_INVALID_ARG previewMedia invalid rotate: 360"},
        {with_rotate("a.png", 45), "E_INVALID_ARG previewMedia invalid rotate: 45"},
        {with_fit("a.png", "stretch"), "E_INVALID_ARG previewMedia invalid objectFit: stretch"},
        {with_duration("a.png", -1), "E_INVALID_ARG previewMedia durationMs must be a finite non-negative number"},
        {with_duration("a.png", inf), "E_INVALID_ARG previewMedia durationMs must be a finite non-negative number"},
        {with_duration("a.png", nan), "E_INVALID_ARG previewMedia durationMs must be a finite non-negative number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry.path.value_or("(none)"));
        const auto got = validate_preview_item(*app_, c.entry.input());
        ASSERT_FALSE(got);
        EXPECT_EQ(detail_of(got.error()), c.expected);
    }
    // An FTP URL is a local path, refused by the path resolution.
    EXPECT_FALSE(validate_preview_item(*app_, at("ftp://example.com/a.png").input()));
}

TEST_F(PreviewItems, LocalEntriesAreNormalised) {
    const auto bundle = app_->bundle_dir();
    struct Case {
        Entry entry;
        bool video;
        std::optional<PreviewObjectFit> fit;
        std::optional<std::uint16_t> rotate;
        std::optional<std::uint64_t> duration;
    };
    const auto max = std::numeric_limits<std::uint64_t>::max();
    const std::vector<Case> cases = {
        {at("  clips/a.webm "), false, {}, {}, {}},
        {at("clips/noext"), false, {}, {}, {}},
        {at("clips/a.MOV"), true, {}, {}, {}},
        {with_type("clips/a.png", " Video "), true, {}, {}, {}},
        {with_type("clips/a.mp4", "IMAGE"), false, {}, {}, {}},
        {with_rotate("a.png", 0, "FILL"), false, PreviewObjectFit::Fill, 0, {}},
        {with_rotate("a.png", 270, " fit"), false, PreviewObjectFit::Fit, 270, {}},
        {with_duration("a.png", 0), false, {}, {}, {}},
        {with_duration("a.png", -0.0), false, {}, {}, {}},
        {with_duration("a.png", 1.5), false, {}, {}, 2},
        {with_duration("a.png", 2.5), false, {}, {}, 3},
        {with_duration("a.png", 1e30), false, {}, {}, max},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(*c.entry.path);
        const auto got = validate_preview_item(*app_, c.entry.input());
        ASSERT_TRUE(got) << got.error().message;
        EXPECT_EQ(got->path, *c.entry.path);
        EXPECT_EQ(got->source, (bundle / std::string(base::trim_white_space(*c.entry.path))).string());
        EXPECT_EQ(got->is_video, c.video);
        EXPECT_EQ(got->video, c.video);
        EXPECT_EQ(got->object_fit, c.fit);
        EXPECT_EQ(got->rotate, c.rotate);
        EXPECT_EQ(got->duration_ms, c.duration);
    }
}

TEST_F(PreviewItems, MoreActionEntries) {
    auto runtime = vesk::Runtime::create();
    ASSERT_TRUE(runtime);
    auto context = (*runtime)->new_context();
    ASSERT_TRUE(context);
    std::filesystem::create_directories(app_->bundle_dir() / "icons");
    std::ofstream(app_->bundle_dir() / "icons" / "more.png") << "png";
    auto read = [&](const std::string& source) -> std::string {
        auto object = context->eval("(" + source + ")");
        if (!object) return "threw: " + object.error().message;
        auto action = read_more_action(*context, *object, *app_);
        if (!action) return action.error().code + " " + action.error().message + (action.error().data ? " (data)" : "");
        return "ok " + action->icon + " " + action->label + " " + action->icon_file.value_or("-");
    };
    const auto icon_file = (app_->bundle_dir() / "icons" / "more.png").string();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{icon: ' icons/more.png ', label: ' Share ', onClick() {}}", "ok icons/more.png Share " + icon_file},
        // Accepted; the resolver refuses "." segments, so there is no icon file.
        {"{icon: './icons/more.png', label: 'A', onClick() {}}", "ok ./icons/more.png A -"},
        {"{icon: 'icons/none.png', label: 'A', onClick() {}}", "ok icons/none.png A -"},
        {"{icon: 'ov://assets/more.png', label: 'A', onClick() {}}", "ok ov://assets/more.png A -"},
        {"{icon: 'a.png', label: 'A', onClick() {}, id: 1}", "E_INVALID_ARG unknown More action field 'id'"},
        {"{label: 'A', onClick() {}}", "E_INVALID_ARG More action icon must be a string"},
        {"{icon: {toString() { throw 1 }}, label: 'A', onClick() {}}", "E_INVALID_ARG More action icon must be a string"},
        {"{icon: '  ', label: 'A', onClick() {}}", "E_INVALID_ARG More action icon must not be empty"},
        {"{icon: 'a\\u0085b', label: 'A', onClick() {}}",
         "E_INVALID_ARG More action icon must not contain control characters"},
        {"{icon: 'a.png', label: 'a\\tb', onClick() {}}",
         "E_INVALID_ARG More action label must not contain control characters"},
        {"{icon: 'a.png', label: ' ', onClick() {}}", "E_INVALID_ARG More action label must not be empty"},
        {"{icon: 'a.png', label: 'A', onClick: 'go'}", "E_INVALID_ARG More action onClick must be a function"},
        {"{icon: 'a.png', label: 'A'}", "E_INVALID_ARG More action onClick must be a function"},
    };
    for (const auto& [source, expected] : cases) EXPECT_EQ(read(source), expected) << source;
    // The icon as the script's source writes it, and as the message shows it.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"https://example.com/a.png", "https://example.com/a.png"},
        {"../more.png", "../more.png"},
        {"icons/../../x.png", "icons/../../x.png"},
        {"/more.png", "/more.png"},
        {R"(\\more.png)", R"(\more.png)"},
        {R"(\\server\\share\\a.png)", R"(\server\share\a.png)"},
        {R"(C:\\more.png)", R"(C:\more.png)"},
    };
    for (const auto& [literal, shown] : refused)
        EXPECT_EQ(read("{icon: '" + literal + "', label: 'A', onClick() {}}"),
                  "E_INVALID_ARG More action icon '" + shown + "' must be an ovapp-accessible local resource path")
            << shown;
}

TEST(UrlChecks, SchemeAndHost) {
    EXPECT_TRUE(has_http_scheme("HTTPS://a.b"));
    EXPECT_TRUE(has_http_scheme("http://"));
    EXPECT_FALSE(has_http_scheme("ftp://a.b"));
    EXPECT_FALSE(has_http_scheme("https:/a.b"));
    using Split = std::optional<std::pair<std::string, std::string>>;
    const std::vector<std::pair<std::string, Split>> cases = {
        {"HTTPS://Example.com:8443/v.mp4", std::pair{"https", "Example.com"}},
        {"https://[2001:db8::1]:443/x", std::pair{"https", "2001:db8::1"}},
        {"http://cdn.example.com../x", std::pair{"http", "cdn.example.com"}},
        {"http://  a.b  /x", std::pair{"http", "a.b"}},
        {"http://u:p@a.b/", std::nullopt},
        {"http:///x", std::nullopt},
        {"http://:80/x", std::nullopt},
        {"no scheme", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        const auto got = split_url_scheme_host(text);
        EXPECT_EQ(got ? Split(std::pair{got->first, std::string(got->second)}) : std::nullopt, expected) << text;
    }
}

TEST(NavigationBarStylePatches, ReadsStatesAndColourTexts) {
    using S = ColorPatchState;
    const ColorPatch keep{};
    const ColorPatch reset{S::Reset, 0};
    struct Case {
        std::string json;
        std::optional<NavigationBarStylePatch> expected;
    };
    const std::vector<Case> cases = {
        {"{}", NavigationBarStylePatch{}},
        {R"({"backgroundColor": null})", NavigationBarStylePatch{reset, keep, keep}},
        {R"({"backgroundColor": "#FF000080", "dividerColor": " #ff0000 "})",
         NavigationBarStylePatch{{S::Set, 0xFF000080}, keep, {S::Set, 0xFF0000FF}}},
        {R"([null, "#00ff00"])", NavigationBarStylePatch{reset, {S::Set, 0x00FF00FF}, keep}},
    };
    for (const auto& c : cases) {
        const auto got = read_navigation_bar_style_patch(c.json);
        ASSERT_TRUE(got) << c.json << ": " << got.error();
        EXPECT_EQ(*got, c.expected) << c.json;
    }
    const auto none = read_navigation_bar_style_patch("null");
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, std::nullopt);

    const std::vector<std::pair<std::string, std::string>> refused = {
        {R"({"backgroundColor": "#f00"})", "expected #RRGGBB or #RRGGBBAA"},
        {R"({"backgroundColor": "f00000"})", "expected #RRGGBB or #RRGGBBAA"},
        {R"({"backgroundColor": "#GG0000"})", "expected hexadecimal #RRGGBB"},
        {R"({"backgroundColor": "#+00000"})", "expected hexadecimal #RRGGBB"},
        {R"({"backgroundColor": "#GG000000"})", "expected hexadecimal #RRGGBBAA"},
        {R"({"titleColor": "#000000"})", "unknown field `titleColor`"},
        {R"({"backgroundColor": null, "backgroundColor": null})", "duplicate field `backgroundColor`"},
        {R"([null, null, null, null])", ""},  // refused; the reader words a surplus element its own way
        {R"(42)", "struct NavigationBarStylePatch"},
        {R"({"backgroundColor": 5})", "invalid type"},
    };
    for (const auto& [json, text] : refused) {
        const auto got = read_navigation_bar_style_patch(json);
        ASSERT_FALSE(got) << json;
        EXPECT_NE(got.error().find(text), std::string::npos) << json << ": " << got.error();
    }
}

TEST(WifiRecords, MembersFallBackToTheCallersDefaults) {
    struct Case {
        const char* json;
        WifiInfo expected;
    };
    const std::vector<Case> cases = {
        {R"({"ssid": "Home", "bssid": "aa:bb", "frequency": 5180, "secure": false, "signalStrength": 250})",
         {"Home", "aa:bb", 5180, false, 100}},
        {R"({"SSID": "Up", "BSSID": "cc", "signalStrength": -5})", {"Up", "cc", std::nullopt, true, 100}},
        {R"({"ssid": 7, "SSID": "ignored", "signalStrength": 70.5, "secure": "true"})", {"", std::nullopt, std::nullopt, true, 100}},
        {R"({"frequency": 4294967297, "bssid": 3, "BSSID": "ignored"})", {"", std::nullopt, 1, true, 100}},
        {R"({"frequency": -1, "signalStrength": 40})", {"", std::nullopt, std::nullopt, true, 40}},
    };
    for (const auto& c : cases) EXPECT_EQ(read_wifi_info(nlohmann::json::parse(c.json), 100, true), c.expected) << c.json;
    EXPECT_EQ(read_wifi_info(nlohmann::json::parse("{}"), 0, false), (WifiInfo{"", std::nullopt, std::nullopt, false, 0}));
}

}  // namespace
}  // namespace orvane::logic::records
