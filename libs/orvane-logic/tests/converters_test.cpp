// Argument converters and record readers on values of a real script context.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <tuple>

#include <nlohmann/json.hpp>

#include "orvane/logic/converters.h"
#include "script_context_fixture.h"

namespace orvane::logic {
namespace {

// A record with one field of each kind the readers are used with.
struct Probe {
    std::string label;
    std::string file_path;
    // From here on an empty optional means that the script left the field out or gave null or
    // undefined. The two fields above are required, so reading fails without them.
    std::optional<bool> enabled;
    std::optional<std::vector<std::string>> tags;
    std::optional<std::vector<ActionSheetItem>> items;
    // The integer fields differ in how they treat numbers out of range: the 32-bit ones wrap
    // around, the 64-bit ones stop at their limits.
    std::optional<std::int32_t> small;
    std::optional<std::uint32_t> small_unsigned;
    std::optional<std::int64_t> large;
    std::optional<std::uint64_t> large_unsigned;
    std::optional<double> ratio;
};

// Fields are read in the order of the chain, and finish reports the first failure. Each call takes
// the property name the script uses and then the name for error messages, such as filePath and
// file_path. On failure the partly filled record is dropped.
std::expected<Probe, ApiError> read_probe(const vesk::Value& object) {
    Probe probe;
    auto done = RecordReader(object)
                    .required<std::string>("label", "label", probe.label, convert_text)
                    .required<std::string>("filePath", "file_path", probe.file_path, convert_text)
                    .optional<bool>("enabled", "enabled", probe.enabled, convert_bool)
                    .optional<std::vector<std::string>>("tags", "tags", probe.tags, convert_text_list)
                    .optional<std::vector<ActionSheetItem>>(
                        "items", "items", probe.items,
                        [](const vesk::Value& v) {
                            // Each element goes through a record reader of its own, so an
                            // element's error ends up inside the message for "items".
                            return convert_list<ActionSheetItem>(v, record_converter<ActionSheetItem>(read_action_sheet_item));
                        })
                    .optional<std::int32_t>("small", "small", probe.small, convert_i32)
                    .optional<std::uint32_t>("smallUnsigned", "small_unsigned", probe.small_unsigned, convert_u32)
                    .optional<std::int64_t>("large", "large", probe.large, convert_i64)
                    .optional<std::uint64_t>("largeUnsigned", "large_unsigned", probe.large_unsigned, convert_u64)
                    .optional<double>("ratio", "ratio", probe.ratio, convert_f64)
                    .finish();
    if (!done) return std::unexpected(std::move(done.error()));
    return probe;
}

class ConvertersTest : public testing::ScriptContextTest {
protected:
    // The parentheses make a leading brace start an object literal. Without them the script would
    // parse it as a block.
    vesk::Value eval(const std::string& source) { return value_of("(" + source + ")"); }
    // The given fields come after the two required ones, so a label among them wins over 'l'. An
    // empty string leaves only a trailing comma, which script allows.
    std::expected<Probe, ApiError> probe(const std::string& fields) {
        return read_probe(eval("{label: 'l', filePath: 'p', " + fields + "}"));
    }
};

TEST_F(ConvertersTest, FieldFailuresNameTheSnakeCaseField) {
    // A converter's failure is wrapped: the outer code is E_INVALID_ARG and the inner code and
    // message follow the field name. A missing required field is reported directly, unless it
    // belongs to a list element, as with 'id' in items. An Error thrown by a getter adds only its
    // message, and any other thrown value gets a fixed text.
    const std::tuple<std::string, std::string_view, std::string_view> cases[] = {
        {"{filePath: 'p'}", "E_MISSING_PROPERTY", "Required field 'label' is missing"},
        {"{label: 'l'}", "E_MISSING_PROPERTY", "Required field 'file_path' is missing"},
        {"{label: 'l', filePath: 'p', enabled: 1}", "E_INVALID_ARG",
         "Failed to convert field 'enabled': E_TYPE: Expected JSValue to be type bool, but got Number"},
        {"{label: 'l', filePath: 'p', tags: 'a'}", "E_INVALID_ARG",
         "Failed to convert field 'tags': E_NOT_ARRAY: Not JS Array"},
        {"{label: 'l', filePath: 'p', items: [{id: 'a', label: 'b'}, {label: 'c'}]}", "E_INVALID_ARG",
         "Failed to convert field 'items': E_MISSING_PROPERTY: Required field 'id' is missing"},
        {"{label: 'l', filePath: 'p', items: [{id: 'a', label: 'b'}, 5]}", "E_INVALID_ARG",
         "Failed to convert field 'items': E_TYPE: Not JS Object"},
        {"{label: Symbol('s'), filePath: 'p'}", "E_INVALID_ARG",
         "Failed to convert field 'label': E_TYPE: Expected JSValue to be type string, but got Symbol"},
        {"{label: {toString() { throw new Error('no text'); }}, filePath: 'p'}", "E_INVALID_ARG",
         "Failed to convert field 'label': E_TYPE: Expected JSValue to be type string, but got Object"},
        {"{label: 'l', get filePath() { throw new RangeError('boom'); }}", "E_INVALID_ARG",
         "Failed to convert field 'file_path': boom"},
        {"{label: 'l', get filePath() { throw 5; }}", "E_INVALID_ARG",
         "Failed to convert field 'file_path': JavaScript threw a value"},
        {"{label: 'l', filePath: 'p', small: '1'}", "E_INVALID_ARG",
         "Failed to convert field 'small': E_TYPE: Expected JSValue to be type i32, but got String"},
        {"{label: 'l', filePath: 'p', large: true}", "E_INVALID_ARG",
         "Failed to convert field 'large': E_TYPE: Expected JSValue to be type i64, but got Boolean"},
        // The first failing field in declared order is reported.
        {"{enabled: 1, tags: 'x'}", "E_MISSING_PROPERTY", "Required field 'label' is missing"},
        {"{label: 'l', filePath: 'p', tags: 'x', enabled: 1}", "E_INVALID_ARG",
         "Failed to convert field 'enabled': E_TYPE: Expected JSValue to be type bool, but got Number"},
    };
    for (const auto& [source, code, message] : cases) {
        const auto read = read_probe(eval(source));
        ASSERT_FALSE(read) << source;
        EXPECT_EQ(read.error().code, code) << source;
        EXPECT_EQ(read.error().message, message) << source;
        // This holds for every row, even where the getter threw a RangeError.
        EXPECT_EQ(read.error().name, "TypeError") << source;
        EXPECT_FALSE(read.error().data) << source;
    }
}

TEST_F(ConvertersTest, KindNamesOfFailingValues) {
    // Errors, promises, arrays, functions and dates are objects too, so the specific kinds have to
    // be recognised before the plain "Object".
    const std::pair<std::string, std::string_view> cases[] = {
        {"new Error('e')", "Error"},  {"Promise.resolve(1)", "Promise"},  {"[1]", "Array"},
        {"new ArrayBuffer(2)", "ArrayBuffer"}, {"() => 1", "Function"},  {"undefined", "Undefined"},
        {"null", "Null"},             {"true", "Boolean"},                {"1.5", "Number"},
        {"10n", "BigInt"},            {"'s'", "String"},                  {"new Date(0)", "Date"},
        {"Symbol('s')", "Symbol"},    {"({})", "Object"},
    };
    for (const auto& [source, kind] : cases) {
        EXPECT_EQ(value_kind_name(eval(source)), kind) << source;
        // true is the only value here that converts. There is no truthiness: 1.5, 's' and null all
        // fail, although null in an optional record field counts as absent.
        if (source != "true") {
            const auto flag = convert_bool(eval(source));
            ASSERT_FALSE(flag) << source;
            EXPECT_EQ(flag.error().message, "Expected JSValue to be type bool, but got " + std::string(kind));
        }
    }
}

TEST_F(ConvertersTest, ValuesConvertByTheScriptRules) {
    // small drops its fraction to 4294967301 and wraps by 2^32 = 4294967296, which leaves 5.
    // smallUnsigned wraps -1 to 4294967295. The 64-bit fields clamp instead: 1e30 becomes the
    // largest int64 and -1 becomes 0.
    auto read = probe("label: 42, tags: [1, true], small: 4294967301.9, smallUnsigned: -1, large: 1e30, "
                      "largeUnsigned: -1, ratio: 2.5");
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->label, "42");
    EXPECT_EQ(read->tags, (std::vector<std::string>{"1", "true"}));
    EXPECT_EQ(read->small, 5);
    EXPECT_EQ(read->small_unsigned, 4294967295u);
    EXPECT_EQ(read->large, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(read->large_unsigned, 0u);
    EXPECT_EQ(read->ratio, 2.5);

    // Fractions are cut toward zero, so -7.9 gives -7, and NaN gives 0. 2^32 + 3 wraps to 3. A
    // null label is present, so the required field takes its text "null".
    read = probe("label: null, large: -7.9, largeUnsigned: NaN, smallUnsigned: 2**32 + 3");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->label, "null");
    EXPECT_EQ(read->large, -7);
    EXPECT_EQ(read->large_unsigned, 0u);
    EXPECT_EQ(read->small_unsigned, 3u);

    // The 64-bit readers take BigInt as well. 2^63 is one above the largest int64, so it fits only
    // the unsigned field, and it must arrive exactly.
    read = probe("label: undefined, large: -(2n ** 40n), largeUnsigned: 2n ** 63n");
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->label, "undefined") << "a present undefined is converted";
    EXPECT_EQ(read->large, -(std::int64_t{1} << 40));
    EXPECT_EQ(read->large_unsigned, std::uint64_t{1} << 63);
}

TEST_F(ConvertersTest, OptionalFieldsAndInheritedProperties) {
    // The first string gives the fields as null and undefined, the second leaves them out. Both
    // must read as empty optionals.
    for (const auto* fields : {"enabled: null, tags: undefined", ""}) {
        const auto read = probe(fields);
        ASSERT_TRUE(read) << fields;
        EXPECT_EQ(read->enabled, std::nullopt);
        EXPECT_EQ(read->tags, std::nullopt);
    }
    // The object has no properties of its own, so the reader has to look them up through the
    // prototype chain as script does.
    const auto inherited = read_probe(eval("Object.create({label: 'from proto', filePath: 'p'})"));
    ASSERT_TRUE(inherited);
    EXPECT_EQ(inherited->label, "from proto");
}

TEST_F(ConvertersTest, ValueConversionsOutsideRecords) {
    // Outside a record there is no field to name, so the text is just the code and the message
    // without the wrapping.
    EXPECT_EQ(convert_text_list(eval("'x'")).error().text(), "E_NOT_ARRAY: Not JS Array");
    EXPECT_EQ(convert_function(eval("1")).error().text(), "E_NOT_FUNCTION: Not JS Function");
    EXPECT_TRUE(convert_function(eval("() => 1")));
    EXPECT_EQ(convert_object(eval("'s'")).error().text(), "E_TYPE: Not JS Object");
    // Numbers are not parsed from strings, even though text fields do accept numbers.
    EXPECT_EQ(convert_f64(eval("'1'")).error().text(), "E_TYPE: Expected JSValue to be type f64, but got String");
    // record_converter turns a record reader into a converter for single values, which is called
    // here directly on a number.
    const auto element = record_converter<ActionSheetItem>(read_action_sheet_item)(eval("3"));
    EXPECT_EQ(element.error().text(), "E_TYPE: Not JS Object");
}

TEST_F(ConvertersTest, RecordReadersOfThisLibrary) {
    // A banner action needs no label, so null reads as empty. The action sheet item below requires
    // one.
    const auto action = read_banner_action(eval("{id: 'ok', label: null}"));
    ASSERT_TRUE(action);
    EXPECT_EQ(action->id, "ok");
    EXPECT_EQ(action->label, std::nullopt);
    EXPECT_EQ(action->style, std::nullopt);

    const auto item = read_action_sheet_item(eval("{id: 1, label: 'One'}"));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->id, "1");
    EXPECT_EQ(read_action_sheet_item(eval("{id: 'a'}")).error().message, "Required field 'label' is missing");

    // The caller passes the number of entries, and the reader goes by that count rather than by
    // the array's length.
    const auto placements = read_placement_list(eval("['main', 'side']"), 2);
    EXPECT_EQ(placements, (std::vector<std::string>{"main", "side"}));
    // Each source fails at index 1 when three entries are asked for: a hole, an array that is too
    // short, and a getter that throws. A missing entry is not turned into the text "undefined",
    // and the thrown value does not show in the error.
    for (const auto* source : {"['main', , 'side']", "['main']",
                               "Object.defineProperty(['a', 'b', 'c'], '1', {get() { throw 1; }})"}) {
        const auto list = eval(source);
        const auto read = read_placement_list(list, 3);
        ASSERT_FALSE(read) << source;
        // Unlike the field failures above, this is a plain Error, and it carries data with a code
        // of its own.
        EXPECT_EQ(read.error().name, "Error");
        EXPECT_EQ(read.error().code, "E_INVALID_ARG");
        EXPECT_EQ(read.error().message, "every entry of as must be a placement name");
        EXPECT_EQ(read.error().data, (nlohmann::json{{"code", "invalid_arg"}}));
    }
}

}  // namespace
}  // namespace orvane::logic
