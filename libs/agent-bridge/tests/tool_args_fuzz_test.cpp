// The agent tools' argument readers on arbitrary JSON: every tool's handler
// turns an argument object into one control call or a usage message, never
// an exception or a crash, and a call's params are a JSON value that can be
// written out.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ostrel/agent/tools.h"
#include "ostrel/testing/fuzz.h"

namespace ostrel::agent {
namespace {

using Json = nlohmann::ordered_json;

const std::vector<std::string> kArgumentSeeds = {
    R"({"url":" view-source:file:///etc/passwd","tab":"t1"})",
    R"({"selector":"#go","index":2,"click_count":3,"button":"right","snapshot":"diff","timeout_ms":100})",
    R"({"ref":"e1","to_ref":"e2","to_selector":"b"})",
    R"({"files":["/home/u/a.txt","relative",""],"element":"input"})",
    R"({"app":"shop","page":"/p","query":{"a":1},"mode":"redirect","file":"/tmp/x","payload":[1,2]})",
    R"({"condition":"js","js":"1","url":null,"contains":"x","names":["a"],"domain":".a.b","expires_unix_ms":1.5})",
    R"({"dx":1e308,"dy":-0.0,"options":["a",{"index":1}],"key":"Enter","text":"\u0000","id":"r1","limit":-1})",
    "{}",
};

TEST(Fuzz, AgentToolArguments) {
    ostrel::testing::fuzz(
        kArgumentSeeds,
        [](std::string_view text) {
            Json parsed = Json::parse(text, nullptr, false);
            if (parsed.is_discarded() || !parsed.is_object()) return;
            const JsonValue arguments(std::move(parsed));
            for (const ToolDef* tool : tool_catalogue()) {
                const ToolCallContext context{arguments, std::string("mervok"), false, false};
                const auto call = tool->handler(context);
                if (!call) {
                    EXPECT_FALSE(to_string(call.error()).empty()) << tool->name;
                    continue;
                }
                EXPECT_FALSE(call->method.empty()) << tool->name;
                EXPECT_NO_THROW((void)call->params.get().dump(-1, ' ', false, Json::error_handler_t::replace))
                    << tool->name;
            }
        },
        {.max_size = 1024,
         .dictionary = {"\"url\"", "\"tab\"", "\"selector\"", "\"ref\"", "\"files\"", "\"app\"", "\"js\"",
                        "\"timeout_ms\"", "\"snapshot\"", "\"options\"", "\"condition\"", "\"index\"", "null", "true",
                        "-1", "1e400", "[", "{", "\":", ",", "\"file:", "\"view-source:", "\"javascript:"}});
}

}  // namespace
}  // namespace ostrel::agent
