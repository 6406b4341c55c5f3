// The pipe's JSON text, without a browser: what is written and what is read,
// checked against the general-purpose JSON library.
#include "cdp_text.h"
#include "document_scripts.h"
#include "evaluation.h"

#include <gtest/gtest.h>

#include <string>

#include "ostrel/testing/fuzz.h"

namespace orvane::webview::chromium {
namespace {

using nlohmann::json;
using namespace std::string_literals;

std::string string_text(std::string_view text) {
    std::string out;
    append_json_string(out, text);
    return out;
}

TEST(CdpText, StringsAreEscapedAndBrokenUtf8IsReplaced) {
    struct Case {
        const char* name;
        std::string text;
        std::string written;
    };
    const Case cases[] = {
        {"plain", "abc", R"("abc")"},
        {"quote and backslash", R"(a"b\c)", R"("a\"b\\c")"},
        {"controls", "\n\r\t\b\f\x01\x1f"s, R"("\n\r\t\b\f\u0001\u001f")"},
        {"nul", "a\0b"s, R"("a\u0000b")"},
        {"utf-8 as it is", "é€😀", "\"é€😀\""},
        {"lone continuation", "a\x80z", "\"a\xEF\xBF\xBDz\""},
        {"cut sequence", "\xE2\x82", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"overlong", "\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"surrogate as utf-8", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"script closer stays text", "</script>\u2028", "\"</script>\u2028\""},
    };
    for (const auto& c : cases) EXPECT_EQ(string_text(c.text), c.written) << c.name;

    const json value = {{"b", {1, -2, 2.5, true, nullptr}}, {"a", "x\"y"}, {"c", json::object()}};
    std::string text;
    append_json(text, value);
    EXPECT_EQ(text, value.dump());
}

// A host message's call parameters, written in one pass, are byte for byte
// those of its expression written apart and then as a JSON string; the length
// given is the expression's.
std::string check_host_message_params(std::string_view message) {
    std::string apart;
    append_json(apart, json{{"expression", host_message_expression(message)}});
    std::string once = "head:";
    const auto length = append_host_message_params(once, message);
    EXPECT_EQ(once, "head:" + apart);
    EXPECT_EQ(length, host_message_expression(message).size());
    return once;
}

TEST(CdpText, HostMessageParamsAreTheExpressionWrittenAsAString) {
    const std::string cases[] = {
        "", "x", R"(a"b\c)", "\n\r\t\b\f\x01\x1f\x7f"s, "a\0b"s, "\\u0041 \\ud83d", "é€😀 \u2028",
        "a\x80z", "\xE2\x82", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", std::string(70000, 'x') + "\"",
    };
    for (const auto& message : cases) check_host_message_params(message);
    // The page reads the message itself back out of the expression.
    const auto params = json::parse(check_host_message_params("q\"\\\x02é"s).substr(5));
    EXPECT_NE(params["expression"].get<std::string>().find(R"(("q\"\\\u0002é"))"), std::string::npos);
}

// An evaluation's parameters, written straight into the call by the direct
// lane, are byte for byte those the UI thread's path writes from a JSON object.
TEST(CdpText, EvalParamsAreThoseOfTheirJsonObject) {
    const std::string cases[] = {"1", "return 7 // seven", R"(a"b\c)", "\n\r\t\x01"s, "a\0b"s, "é€😀 \u2028", "a\x80z"};
    for (const auto& script : cases) {
        std::string apart;
        append_json(apart, json{{"expression", build_eval_expression(script)},
                                {"awaitPromise", true},
                                {"returnByValue", true}});
        std::string once = "head:";
        const auto length = append_eval_params(once, script);
        EXPECT_EQ(once, "head:" + apart) << script;
        EXPECT_EQ(length, build_eval_expression(script).size()) << script;
    }
}

TEST(CdpText, MessagesParseAsTheGeneralParserHasThem) {
    struct Case {
        const char* name;
        std::string text;
        json value;  // discarded: refused
    };
    const json refused(json::value_t::discarded);
    const Case cases[] = {
        {"answer", R"({"id":7,"result":{"value":"1"},"sessionId":"S"})", {{"id", 7u}, {"result", {{"value", "1"}}}, {"sessionId", "S"}}},
        {"numbers", R"([0,-0,18446744073709551615,18446744073709551616,-9223372036854775808,1.5e2,-2E-1,1e-400])",
         json::array({0u, 0, 18446744073709551615u, 18446744073709551616.0, INT64_MIN, 150.0, -0.2, 0.0})},
        {"too large", "1e400", refused},
        {"escapes", R"("\"\\\/\b\f\n\r\t\u0041\u00e9\ud83d\ude00")", "\"\\/\b\f\n\r\tAé😀"},
        {"lone surrogates become U+FFFD", R"(["\ud800x","\udc00","\ud800\u0041"])",
         json::array({"\xEF\xBF\xBDx", "\xEF\xBF\xBD", "\xEF\xBF\xBD" "A"})},
        {"white space", " {\n\t\"a\" : [ ] , \"b\":{}\r} ", {{"a", json::array()}, {"b", json::object()}}},
        {"later key wins", R"({"a":1,"a":2})", {{"a", 2u}}},
        {"raw utf-8", "\"é€😀\"", "é€😀"},
        {"broken utf-8", "\"\xC3\"", refused},
        {"raw control", "\"a\nb\"", refused},
        {"bad escape", R"("\x")", refused},
        {"short unicode escape", R"("\u12")", refused},
        {"trailing text", "{} x", refused},
        {"trailing comma", "[1,]", refused},
        {"leading zero", "01", refused},
        {"bare dot", "1.", refused},
        {"unterminated", R"({"a":"b)", refused},
        {"bad literal", "tru", refused},
        {"empty", "", refused},
        {"deep", std::string(129, '[') + std::string(129, ']'), refused},
        {"deep enough", std::string(128, '[') + std::string(128, ']'), json::parse(std::string(128, '[') + std::string(128, ']'))},
    };
    for (const auto& c : cases) {
        const auto got = parse_json_message(c.text);
        if (c.value.is_discarded()) {
            EXPECT_TRUE(got.is_discarded()) << c.name;
            continue;
        }
        EXPECT_EQ(got, c.value) << c.name;
        // Integers keep the general parser's kinds (ids are read as unsigned).
        if (c.value.is_object() && c.value.contains("id")) {
            EXPECT_TRUE(got["id"].is_number_unsigned()) << c.name;
        }
    }
}

// Any frame: read as the general parser reads it (which refuses escaped lone
// surrogates and skips a byte order mark), and any string written reads back as
// itself once its broken UTF-8 is replaced.
TEST(Fuzz, PipeJsonAgreesWithTheGeneralParser) {
    const std::vector<std::string> seeds = {
        R"({"method":"Runtime.bindingCalled","params":{"name":"n","payload":"a\"\u00e9","executionContextId":3}})",
        R"([1,-2.5e3,true,false,null,{"a":[]}])", "\"\\ud83d\\ude00\"", "\"\xF0\x9F\x98\x80\""};
    ostrel::testing::fuzz(seeds, [](std::string_view input) {
        const auto mine = parse_json_message(input);
        const auto general = json::parse(input, nullptr, false);
        // A frame never holds a NUL (it ends frames); the general parser stops at one.
        const bool comparable = input.find("\\u") == std::string_view::npos && !input.starts_with("\xEF\xBB\xBF") &&
                                input.find('\0') == std::string_view::npos;
        if (comparable) {
            EXPECT_EQ(mine.is_discarded(), general.is_discarded());
            if (!mine.is_discarded() && !general.is_discarded()) {
                EXPECT_EQ(mine, general);
            }
        }
        const std::string written = string_text(input);
        const auto back = json::parse(written, nullptr, false);
        ASSERT_TRUE(back.is_string());
        EXPECT_EQ(parse_json_message(written), back);
        bool valid_utf8 = true;
        try {
            (void)json(std::string(input)).dump();
        } catch (const json::exception&) {
            valid_utf8 = false;
        }
        if (valid_utf8) {
            EXPECT_EQ(back.get<std::string>(), input);
        }
        check_host_message_params(input);
    });
}

}  // namespace
}  // namespace orvane::webview::chromium
