#include <orvane/webview/console.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace orvane::webview {
namespace {

using nlohmann::json;

TEST(RemoteObjectText, RendersEachKindOfRemoteObject) {
    struct Case {
        const char* object;
        const char* text;
    };
    const Case cases[] = {
        {R"({"type":"string","value":"hi"})", "hi"},
        {R"({"type":"number","value":1.5})", "1.5"},
        {R"({"type":"object","subtype":"null","value":null})", "null"},
        {R"({"type":"boolean","value":true})", "true"},
        {R"({"type":"number","unserializableValue":"NaN","description":"NaN"})", "NaN"},
        {R"({"type":"undefined"})", "undefined"},
        {R"({"type":"function"})", "function"},
        {R"({"type":"function","description":"function f() {}"})", "function f() {}"},
        {R"({"type":"object","subtype":"error","description":"Error: x\n    at f"})", "Error: x\n    at f"},
        {R"({"type":"object","description":"HTMLDivElement"})", "HTMLDivElement"},
        {R"({"type":"symbol"})", "symbol"},
        {R"({})", ""},
        {R"({"type":"object","preview":{"type":"object"}})", "[object]"},
        {R"({"type":"object","preview":{"description":"Window","properties":5}})", "Window"},
        {R"({"type":"object","preview":{"description":"Object","properties":[
            {"name":"a","type":"number","value":"1"},{"name":"b","type":"string","value":"x"}]}})",
         R"({a: 1, b: "x"})"},
        {R"j({"type":"object","preview":{"description":"Map(2)","properties":[
            {"name":"a","type":"number","value":"1"},{"name":"b","type":"string","value":"x"}]}})j",
         R"j(Map(2) {a: 1, b: "x"})j"},
        {R"({"type":"object","preview":{"subtype":"array","overflow":true,"properties":[
            {"name":"0","type":"number","value":"1"},{"name":"1","type":"number","value":"2"}]}})",
         "[1, 2, \xE2\x80\xA6]"},
        {R"({"value":"wins","type":"function"})", "wins"},
        {R"({"type":"object","preview":{"properties":[{"type":"number"}],"overflow":"yes"}})", "{: }"},
    };
    for (const auto& c : cases) EXPECT_EQ(remote_object_text(json::parse(c.object)), c.text) << c.object;
}

TEST(ConsoleEvents, ConvertsConsoleApiCalls) {
    auto line = convert_console_event(
        "Runtime.consoleAPICalled",
        R"({"type":"warning","args":[{"type":"string","value":"low"},{"type":"number","value":3}]})");
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, (ConsoleLine{3, "low 3"}));
    EXPECT_EQ(convert_console_event("Runtime.consoleAPICalled", R"({"args":[]})")->level, 2);
    EXPECT_EQ(convert_console_event("Runtime.consoleAPICalled", R"({"type":"assert","args":[]})")->level, 4);
    EXPECT_EQ(convert_console_event("Runtime.consoleAPICalled", R"({"type":"trace","args":[]})")->level, 1);
    for (const char* skipped : {"clear", "startGroup", "startGroupCollapsed", "endGroup"})
        EXPECT_FALSE(convert_console_event("Runtime.consoleAPICalled",
                                           std::string(R"({"type":")") + skipped + R"("})"))
            << skipped;
}

TEST(ConsoleEvents, ConvertsExceptionsWithTheirLocation) {
    auto line = convert_console_event(
        "Runtime.exceptionThrown",
        R"({"exceptionDetails":{"text":"Uncaught","url":"ov://app/a.js","lineNumber":4,"columnNumber":2,
            "exception":{"type":"object","subtype":"error","description":"TypeError: x"}}})");
    EXPECT_EQ(*line, (ConsoleLine{4, "TypeError: x (ov://app/a.js:4:2)"}));
    EXPECT_EQ(convert_console_event("Runtime.exceptionThrown", R"({"exceptionDetails":{"text":"Uncaught"}})")->text,
              "Uncaught");
    EXPECT_EQ(convert_console_event("Runtime.exceptionThrown", R"({"exceptionDetails":{}})")->text,
              "Uncaught exception");
    // A location already in the text is not repeated.
    EXPECT_EQ(convert_console_event(
                  "Runtime.exceptionThrown",
                  R"({"exceptionDetails":{"text":"at ov://a.js:1:2","url":"ov://a.js","lineNumber":1,"columnNumber":2}})")
                  ->text,
              "at ov://a.js:1:2");
}

TEST(ConsoleEvents, ConvertsLogEntries) {
    auto line = convert_console_event(
        "Log.entryAdded", R"({"entry":{"source":"network","level":"error","text":"404","url":"https://x.test/a"}})");
    EXPECT_EQ(*line, (ConsoleLine{4, "[network] 404 (https://x.test/a)"}));
    EXPECT_EQ(*convert_console_event("Log.entryAdded", R"({"entry":{"level":"verbose","text":"v","url":"u","lineNumber":9}})"),
              (ConsoleLine{1, "v (u:9)"}));
    EXPECT_EQ(convert_console_event("Log.entryAdded", R"({"entry":{"source":""}})")->text, "");
    // Unlike exceptions, a browser entry's location is appended even when its text names it.
    EXPECT_EQ(convert_console_event("Log.entryAdded", R"({"entry":{"source":"network","text":"x u:2","url":"u","lineNumber":2}})")
                  ->text,
              "[network] x u:2 (u:2)");
}

TEST(ConsoleEvents, EventsWithoutTheirPayloadReportNothing) {
    EXPECT_FALSE(convert_console_event("Runtime.consoleAPICalled", R"({"type":"log"})"));
    EXPECT_FALSE(convert_console_event("Runtime.consoleAPICalled", R"({"type":"log","args":{}})"));
    EXPECT_FALSE(convert_console_event("Runtime.exceptionThrown", R"({})"));
    EXPECT_FALSE(convert_console_event("Log.entryAdded", R"({"text":"loose"})"));
}

TEST(ConsoleEvents, OtherEventsAndBrokenJsonGiveNothing) {
    EXPECT_FALSE(convert_console_event("Network.requestWillBeSent", "{}"));
    EXPECT_FALSE(convert_console_event("Runtime.consoleAPICalled", "{not json"));
}

}  // namespace
}  // namespace orvane::webview
