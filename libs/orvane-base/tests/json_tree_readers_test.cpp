// Readers for internally tagged, untagged and flattened records.
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/base/json_read_helpers.h"
#include "orvane/base/json_record.h"

namespace orvane::json {
namespace {

// The position in this list is the tag: content->tag is 0 for "pair" and 1 for "none", and
// read_pair picks the fields by that number.
constexpr std::string_view kWords[] = {"pair", "none"};
// `a` is required and `b` may be absent. The order matters twice: it gives the index passed to the
// field callback and the place of each value in the array form.
constexpr Field kPairFields[] = {{"a", true}, {"b"}};

// Reads a tagged union "pair {a, b?} | none" and gives "tag:a,b" or the error.
std::string read_pair(Reader& r) {
    auto content = read_tagged_union(r, "kind", kWords, "internally tagged enum Pair");
    if (!content) return content.error().to_string();
    // `b` starts as "-" so that the result shows whether it was read: `["none"]` gives "none:,-",
    // with `a` still empty.
    std::string a, b = "-";
    // "none" gets an empty span, which makes any element after its tag one too many: `["none",1]`
    // is refused with length 1, expected 0.
    const std::span<const Field> fields = content->tag == 0 ? std::span<const Field>(kPairFields) : std::span<const Field>{};
    auto st = read_variant_fields(*content, "Pair", content->tag == 0 ? "Pair" : "None", fields,
                                  [&](std::size_t i, Reader& f) { return read_into(i == 0 ? a : b, f.read_string()); });
    // A field error takes its position from the outer reader, which has already passed the whole
    // value. In `{"kind":"pair","a":1}` the number ends at column 20, but the error says column
    // 21, the closing brace.
    if (!st) return r.fix_position(st.error()).to_string();
    return std::string(kWords[content->tag]) + ":" + a + "," + b;
}

TEST(TaggedUnion, ObjectAndArrayFormsWithTheirRefusals) {
    // Lengths in the array form leave out the tag, so `["pair","x","y","z"]` counts as 3. The
    // first row also shows that the tag may follow other members and that the unknown `zz` is
    // skipped.
    const struct {
        const char* text;
        const char* out;
    } cases[] = {
        {R"({"a":"x","kind":"pair","zz":1})", "pair:x,-"},
        {R"(["pair","x","y"])", "pair:x,y"},
        {R"(["none"])", "none:,-"},
        {R"({"kind":"pair"})", "missing field `a` at line 1 column 15"},
        {R"(["pair"])", "invalid length 0, expected struct variant Pair::Pair with 2 elements at line 1 column 8"},
        {R"(["pair","x","y","z"])", "invalid length 3, expected 2 elements in sequence at line 1 column 20"},
        {R"(["none",1])", "invalid length 1, expected 0 elements in sequence at line 1 column 10"},
        {"[]", "missing field `kind` at line 1 column 2"},
        {R"([7])", "invalid type: integer `7`, expected variant identifier at line 1 column 2"},
        {R"(["other"])", "unknown variant `other`, expected `pair` or `none` at line 1 column 8"},
        {R"("pair")", "invalid type: string \"pair\", expected internally tagged enum Pair at line 1 column 6"},
        {R"({"kind":"pair","kind":"none"})", "duplicate field `kind` at line 1 column 21"},
        {R"({"kind":"pair","a":1})", "invalid type: integer `1`, expected a string at line 1 column 21"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Reader r(c.text);
        EXPECT_EQ(read_pair(r), c.out);
    }
    // A tree value carries no position.
    Reader tree(Reader::tree_value, nlohmann::ordered_json::parse(R"(["pair"])"));
    EXPECT_EQ(read_pair(tree), "invalid length 0, expected struct variant Pair::Pair with 2 elements");
}

TEST(Untagged, FirstAttemptThatReadsTheWholeValueWins) {
    std::string seen;
    // The place in this array is the number read_untagged returns. Text "7" fails the string
    // attempt and is read by the second one, giving 1 and "n7".
    const std::function<Status(Reader&)> attempts[] = {
        [&](Reader& r) { return read_into(seen, r.read_string()); },
        [&](Reader& r) -> Status {
            // The first argument is the largest value accepted: 7 is read, while 10 is refused and
            // leaves no attempt to match.
            auto n = r.read_unsigned(9, "u8");
            if (!n) return std::unexpected(n.error());
            seen = "n" + std::to_string(*n);
            return {};
        },
    };
    for (auto [text, out] : {std::pair{R"("s")", "0:s"}, {"7", "1:n7"}, {"10", "none"}, {"[1]", "none"}}) {
        Reader r(text, Mode::Tree);
        auto which = read_untagged(r, "Choice", attempts);
        // `seen` outlives each round and may hold an earlier value, so it is used only when an
        // attempt succeeded.
        EXPECT_EQ(which ? std::to_string(*which) + ":" + seen : "none", out) << text;
        if (!which) {
            EXPECT_EQ(which.error().message, "data did not match any variant of untagged enum Choice");
        }
    }
}

TEST(Flattened, OwnFieldsReadAndTheRestHeldInOrder) {
    // The third entry is a second name for the same field. `value` therefore fills `body`, and
    // giving both names counts as a duplicate, reported under `text`.
    static constexpr Field kFields[] = {{"id", true}, {"text", false, "value"}};
    static constexpr RecordSpec kSpec{"Args", kFields};
    auto run = [](const char* text, HeldMembers& rest) -> std::string {
        Reader r(text, Mode::Tree);
        std::string id, body;
        // This callback gets just an index and reads from `r` itself, whereas the one for
        // read_held_record is handed a reader for the held value.
        auto st = read_flattened_record(r, kSpec, [&](std::size_t i) { return read_into(i == 0 ? id : body, r.read_string()); },
                                        rest);
        return st ? id + "|" + body : st.error().message;
    };
    HeldMembers rest;
    EXPECT_EQ(run(R"({"z":[1],"id":"i","value":"v","a":{"b":2}})", rest), "i|v");
    ASSERT_EQ(rest.size(), 2u);
    // Input order is kept, not key order: `z` comes before `a`.
    EXPECT_EQ(rest[0].first, "z");
    EXPECT_EQ(rest[1].second.dump(), R"({"b":2})");

    static constexpr Field kHeld[] = {{"a", true}};
    static constexpr RecordSpec kHeldSpec{"Inner", kHeld};
    std::string a;
    // The unknown member `x` is passed over without an error, although its value is not a string.
    EXPECT_TRUE(read_held_record({{"x", 1}, {"a", "held"}}, kHeldSpec,
                                 [&](std::size_t, Reader& f) { return read_into(a, f.read_string()); }));
    EXPECT_EQ(a, "held");

    HeldMembers more;
    EXPECT_EQ(run(R"({"id":"i","text":"a","value":"b"})", more), "duplicate field `text`");
    EXPECT_EQ(run(R"(["i"])", more), "invalid type: sequence, expected struct Args");
    EXPECT_EQ(run(R"({"text":"a"})", more), "missing field `id`");
    // With no members at all, the required field is still checked, so the error comes from the
    // spec and not from the callback, which would succeed.
    EXPECT_EQ(read_held_record({}, kHeldSpec, [](std::size_t, Reader&) -> Status { return {}; }).error().message,
              "missing field `a`");
}

}  // namespace
}  // namespace orvane::json
