// The navigation and device methods' argument records and their checks.
#include <gtest/gtest.h>

#include "orvane/ovapp/bridge/navigator_options.h"

namespace {

using namespace orvane::ovapp;
using namespace orvane::ovapp::bridge;

// Wraps the text as present params. std::nullopt stands for no params at all, which the readers
// tell apart from "{}" and from the text "null".
std::optional<std::string> p(const char* text) { return std::string(text); }

// Success becomes "ok", so a check that expects an error fails with readable text when the read
// went through.
template <class T>
std::string error_of(const std::expected<T, OvAppError>& r) {
    return r ? std::string("ok") : to_string(r.error());
}

TEST(BridgeNavigatorOptions, Reading) {
    // An absent delta and a null one both mean 1, but an explicit 0 is kept. 4294967296 is 2^32,
    // one more than 32 unsigned bits hold; it must be refused, since cutting it down would give a
    // valid-looking 0.
    EXPECT_EQ(read_navigate_back_options(p("{}"))->delta_or_default(), 1u);
    EXPECT_EQ(read_navigate_back_options(p(R"({"delta":null})"))->delta_or_default(), 1u);
    EXPECT_EQ(read_navigate_back_options(p(R"({"delta":0})"))->delta_or_default(), 0u);
    EXPECT_TRUE(error_of(read_navigate_back_options(p(R"({"delta":4294967296})")))
                    .starts_with("Invalid parameter: Invalid input JSON: "));

    EXPECT_EQ(error_of(read_set_leave_guard_options(std::nullopt)), "Invalid parameter: Missing input");
    // No conversion between types: the string "true" is not a boolean, just as a numeric
    // phoneNumber below is not a string.
    EXPECT_TRUE(error_of(read_set_leave_guard_options(p(R"({"enabled":"true"})")))
                    .starts_with("Invalid parameter: Invalid input JSON: invalid type: string \"true\", expected a boolean"));
    EXPECT_TRUE(read_set_leave_guard_options(p(R"({"enabled":true})"))->enabled);

    EXPECT_EQ(read_leave_options(p(R"({"reason":"home"})"))->reason, LeaveReason::Home);
    // Variant names are case-sensitive here, unlike the openUrl targets, which open_url_target
    // matches in any case.
    EXPECT_NE(error_of(read_leave_options(p(R"({"reason":"Back"})"))).find("unknown variant `Back`"), std::string::npos);
    EXPECT_EQ(error_of(read_leave_options(std::nullopt)), "Invalid parameter: Missing input");

    // Open-url options refuse fields they do not know, whereas page target options skip them, as
    // the "extra" case in PageTargetForms shows.
    EXPECT_NE(error_of(read_open_url_options(p(R"({"url":"u","extra":1})"))).find("unknown field `extra`"),
              std::string::npos);
    EXPECT_NE(error_of(read_make_phone_call_params(p(R"({"phoneNumber":123})"))).find("invalid type"),
              std::string::npos);
    EXPECT_NE(error_of(read_page_target_options(p(R"({"page":"a","page":"b"})"))).find("duplicate field `page`"),
              std::string::npos);
    // In turn: unfinished JSON, text after a complete object, a value that is no object, and a
    // field of the wrong type. All share one message prefix.
    for (const char* bad : {"[", "{} x", "1", R"({"appId":1})"})
        EXPECT_TRUE(error_of(read_navigate_to_app_options(p(bad))).starts_with("Invalid parameter: Invalid input JSON: "))
            << bad;
}

TEST(BridgeNavigatorOptions, PageTargetForms) {
    struct Case {
        std::optional<std::string> params;
        std::optional<std::string> page;
        std::optional<std::string> path;
        std::optional<nlohmann::json> query;
        // Compared as a prefix, so a case may stop before the parser's own wording.
        std::string error;  // empty: reads
    };
    const auto q = nlohmann::json{{"a", 1}};
    // A target may also come as an array in the order page, path, query. All three places must be
    // filled, with null for an absent one: ["home",null,{"a":1}] reads, ["home"] does not. A null
    // field reads as absent, so a null query gives an empty optional and not a JSON null.
    const Case cases[] = {
        {p("{}"), {}, {}, {}, ""},
        {p(R"( {"page":"home","extra":[1,{"x":2}]} )"), "home", {}, {}, ""},
        {p(R"({"page":null,"path":null,"query":null})"), {}, {}, {}, ""},
        {p(R"({"path":"pages/a"})"), {}, "pages/a", {}, ""},
        {p(R"(["home",null,{"a":1}])"), "home", {}, q, ""},
        {p(R"(["home"])"), {}, {}, {}, "Invalid parameter: Invalid input JSON: invalid length 1, expected struct PageTargetOptions with 3 elements"},
        {p(R"({"page":"a","page":"b"})"), {}, {}, {}, "Invalid parameter: Invalid input JSON: duplicate field `page`"},
        {p(R"("home")"), {}, {}, {}, "Invalid parameter: Invalid input JSON: "},
        {p("null"), {}, {}, {}, "Invalid parameter: Invalid input JSON: "},
        {p(R"({"page":"a"} 1)"), {}, {}, {}, "Invalid parameter: Invalid input JSON: "},
        {std::nullopt, {}, {}, {}, "Invalid parameter: Missing input"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params.value_or("<none>"));
        const auto read = read_page_target_options(c.params);
        if (!c.error.empty()) {
            EXPECT_TRUE(error_of(read).starts_with(c.error)) << error_of(read);
            continue;
        }
        ASSERT_TRUE(read) << error_of(read);
        EXPECT_EQ(read->page, c.page);
        EXPECT_EQ(read->path, c.path);
        EXPECT_EQ(read->query, c.query);
    }
}

TEST(BridgeNavigatorOptions, Checks) {
    auto only_app = read_navigate_to_app_options(p(R"({"appId":"a.b"})"));
    ASSERT_TRUE(only_app);
    // Reading and checking are separate steps: an empty appId or a given path reads without error
    // and is refused only by the check.
    EXPECT_TRUE(check_navigate_to_app(*only_app));
    EXPECT_EQ(error_of(check_navigate_to_app(*read_navigate_to_app_options(p(R"({"appId":"a","path":"x","page":"p"})")))),
              "Invalid parameter: path is not supported; pass the configured page name in page");
    // A blank page is an error although an absent one is accepted, while a blank targetVersion
    // counts as absent.
    EXPECT_EQ(error_of(check_navigate_to_app(*read_navigate_to_app_options(p(R"({"appId":"a","page":"  "})")))),
              "Invalid parameter: page must be a non-empty configured page name");
    EXPECT_EQ(error_of(check_navigate_to_app(*read_navigate_to_app_options(p(R"({"appId":""})")))),
              "Invalid parameter: navigateToApp requires appId");
    // A blank targetVersion is absent; a present one is a semantic version.
    auto blank = check_navigate_to_app(*read_navigate_to_app_options(p(R"({"appId":"a","targetVersion":" "})")));
    ASSERT_TRUE(blank);
    EXPECT_FALSE(blank->target_version);
    // The check returns the trimmed version, so " 1.2.3 " becomes "1.2.3"; callers should use its
    // result and not the options they passed in.
    EXPECT_EQ(check_navigate_to_app(*read_navigate_to_app_options(p(R"({"appId":"a","targetVersion":" 1.2.3 "})")))
                  ->target_version,
              "1.2.3");
    EXPECT_EQ(error_of(check_navigate_to_app(*read_navigate_to_app_options(p(R"({"appId":"a","targetVersion":"1.2"})")))),
              "Invalid parameter: targetVersion must be semantic version: 1.2");
    EXPECT_EQ(error_of(check_open_url(OpenUrlOptions{"  ", std::nullopt})), "Invalid parameter: openUrl requires url");

    // Target names are trimmed and matched in any case. An unknown name such as "window" is no
    // error: it falls back to External, the same as no target.
    EXPECT_EQ(open_url_target(std::string("  ASIDE ")), OpenUrlTarget::Aside);
    EXPECT_EQ(open_url_target(std::string("New_Browser_Tab")), OpenUrlTarget::NewBrowserTab);
    EXPECT_EQ(open_url_target(std::string("self")), OpenUrlTarget::Self);
    EXPECT_EQ(open_url_target(std::nullopt), OpenUrlTarget::External);
    EXPECT_EQ(open_url_target(std::string("window")), OpenUrlTarget::External);
}

}  // namespace
