// The cloud-function manifest: its three fatal texts, one message per entry
// left out, duplicates dropped, and the lookups.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ostrel/cloud/delegate_manifest.h"

namespace ostrel::cloud {
namespace {

// Checks how the manifest parser separates fatal problems from those that cost a single entry. Bad
// JSON, a root that is no object and a "functions" that is no array fail the parse. Any other
// problem tested here removes the entry or capability concerned and adds a message to left_out,
// while the parse succeeds. The lookups then work on the cleaned document. The constant is the
// shared ending of the effect message, to which the tests add the entry's position and name.
constexpr std::string_view kEffectRule = R"(.effect must be "read", "write" or "sensitive")";

std::vector<std::string> names(const DelegateManifest& manifest) {
    std::vector<std::string> out;
    // The names come out in document order, so comparing them also checks that the kept entries
    // are not reordered.
    for (const auto& entry : manifest.document().at("functions")) out.push_back(entry.at("name").get<std::string>());
    return out;
}

TEST(DelegateManifest, OnlyThreeProblemsFailTheWholeManifest) {
    // The columns count from 1. The object {"functions":[]} is 16 characters long, so an x right
    // after it is at column 17, and a second object after a blank is at 18. Empty input reports
    // column 0.
    const std::pair<std::string_view, std::string> cases[] = {
        {"{}", "manifest functions must be an array"},
        {R"({"functions":{}})", "manifest functions must be an array"},
        {"[]", "manifest root must be an object"},
        {"\"x\"", "manifest root must be an object"},
        {R"({"functions":[]} {})", "invalid manifest JSON: trailing characters at line 1 column 18"},
        {R"({"functions":[]}x)", "invalid manifest JSON: trailing characters at line 1 column 17"},
        {"", "invalid manifest JSON: EOF while parsing a value at line 1 column 0"},
    };
    for (const auto& [body, text] : cases) {
        auto parsed = parse_delegate_manifest(body);
        ASSERT_FALSE(parsed) << body;
        EXPECT_EQ(parsed.error(), malformed(text)) << body;
    }
    // The root object is a level too: 126 arrays inside it make 127 levels, and 127 arrays make
    // 128, which is one too many.
    std::string deep = R"({"functions":[],"x":)" + std::string(126, '[') + std::string(126, ']') + "}";
    EXPECT_TRUE(parse_delegate_manifest(deep)) << "127 levels pass";
    deep = R"({"functions":[],"x":)" + std::string(127, '[') + std::string(127, ']') + "}";
    auto refused = parse_delegate_manifest(deep);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().text.starts_with("invalid manifest JSON: recursion limit exceeded"))
        << refused.error().text;

    // White space after the root, line breaks included, is not counted as trailing characters.
    auto empty = parse_delegate_manifest("{\"functions\": []}\r\n ");
    ASSERT_TRUE(empty) << empty.error().text;
    EXPECT_TRUE(empty->left_out().empty());
    EXPECT_TRUE(names(*empty).empty());
}

TEST(DelegateManifest, EachBadEntryLeavesOneMessage) {
    // The messages are expected in order, and the names kept are listed beside them, so a case
    // shows both what was lost and what survived.
    struct Case {
        std::string functions;
        std::vector<std::string> left_out;
        std::vector<std::string> kept;
    };
    // This is the valid remainder of an entry, so each case can vary the name alone or spell out
    // the one member it breaks.
    const std::string ok = R"("effect":"read","delegate":true)";
    // An entry that is not an object is reported as having no name. For duplicates there is no
    // first winner: with "a", "b", "a" both "a" entries go and only "b" stays. In the last case
    // the first "a" already fails on its effect but still counts as a use of the name, so the
    // valid second one is dropped as well. The refused " send" does not count against "send".
    const Case cases[] = {
        {R"(["send"])", {"functions[0].name must be a non-empty string"}, {}},
        {R"([{"name":5}])", {"functions[0].name must be a non-empty string"}, {}},
        {R"([{"name":""}])", {"functions[0].name must be a non-empty string"}, {}},
        {R"([{"name":"  "}])", {"functions[0].name must be a non-empty string"}, {}},
        {R"([{"name":"a",)" + ok + R"(},{"name":"b",)" + ok + R"(},{"name":"c",)" + ok + R"(},{"name":" send",)" + ok +
             R"(},{"name":"send",)" + ok + "}]",
         {"functions[3].name ' send' must not contain surrounding whitespace"},
         {"a", "b", "c", "send"}},
        {R"([{"name":"x",)" + ok + R"(},{"name":"a","effect":"read","delegate":"true"}])",
         {"functions[1] ('a').delegate must be true"},
         {"x"}},
        {R"([{"name":"x",)" + ok + R"(},{"name":"a","effect":"Read","delegate":true}])",
         {"functions[1] ('a')" + std::string(kEffectRule)},
         {"x"}},
        {R"([{"name":"a",)" + ok + R"(},{"name":"b",)" + ok + R"(},{"name":"a",)" + ok + "}]",
         {"function 'a' is listed more than once"},
         {"b"}},
        {R"([{"name":"a","effect":"run","delegate":true},{"name":"a",)" + ok + "}]",
         {"functions[0] ('a')" + std::string(kEffectRule), "function 'a' is listed more than once"},
         {}},
    };
    for (const auto& c : cases) {
        const auto body = R"({"functions":)" + c.functions + "}";
        auto parsed = parse_delegate_manifest(body);
        // A manifest that loses all its entries is still a success; the problems show only in
        // left_out.
        ASSERT_TRUE(parsed) << body;
        EXPECT_EQ(parsed->left_out(), c.left_out) << body;
        EXPECT_EQ(names(*parsed), c.kept) << body;
    }
}

TEST(DelegateManifest, TheUploadCapabilityIsCheckedAndRemovedWhenInvalid) {
    auto null_upload = parse_delegate_manifest(R"({"functions":[],"upload":null})");
    ASSERT_TRUE(null_upload);
    // A null upload is the same as none: no capability and no message, unlike the value true
    // below.
    EXPECT_TRUE(null_upload->left_out().empty());
    EXPECT_FALSE(delegate_upload(*null_upload));

    auto bad = parse_delegate_manifest(R"({"functions":[],"upload":true,"extra":1})");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->left_out(), std::vector<std::string>{"upload must be an object"});
    EXPECT_FALSE(bad->document().contains("upload"));
    // Comparing the dump also fixes the member order, with "functions" ahead of "extra" as
    // received and not sorted by name.
    EXPECT_EQ(bad->document().dump(), R"({"functions":[],"extra":1})") << "the rest of the root stays as received";

    // The function entry and the capability have different effects, read and write, so the answer
    // tells which of them was found.
    auto good = parse_delegate_manifest(
        R"({"functions":[{"name":"upload","effect":"read","delegate":true}],"upload":{"effect":"write","delegate":true}})");
    ASSERT_TRUE(good);
    EXPECT_TRUE(good->left_out().empty());
    auto found = find_delegate_function(*good, "upload");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->at("effect"), "write") << "\"upload\" names the capability, never a function entry";
}

TEST(DelegateManifest, LookupsTrimTheNameButCompareExactly) {
    auto manifest = parse_delegate_manifest(
        R"({"functions":[{"name":"report","effect":"sensitive","delegate":true,"doc":"d"}]})");
    ASSERT_TRUE(manifest);
    // Only the name asked for is trimmed. Names in the manifest cannot have blanks around them,
    // since such entries are left out.
    auto found = find_delegate_function(*manifest, "  report ");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->at("doc"), "d");
    EXPECT_EQ(parse_function_effect(found->at("effect").get<std::string>()), FunctionEffect::Sensitive);
    EXPECT_FALSE(find_delegate_function(*manifest, "Report"));
    EXPECT_FALSE(find_delegate_function(*manifest, "  "));
    // Without an upload capability the name finds nothing, like any unknown one.
    EXPECT_FALSE(find_delegate_function(*manifest, "upload"));
    // Unlike the lookup, the effect reader does not trim, so a leading blank makes the text
    // invalid.
    EXPECT_FALSE(parse_function_effect(" read"));
}

}  // namespace
}  // namespace ostrel::cloud
