// Evaluation in a logic context for the host, and logic script loading.
#include <gtest/gtest.h>

#include <fstream>

#include <orvane/ovapp/appservice/logic_eval.h>
#include <orvane/ovapp/appservice/script_loader.h>

#include "appservice_test_support.h"
#include "ostrel/testing/temp_dir.h"

namespace orvane::ovapp::appservice::testing {
namespace {

using nlohmann::json;

class LogicEvalTest : public LogicContextFixture {
protected:
    // The reply to evaluating `script`; a ChannelError "no reply" when none came.
    EvalReply evaluate(std::string script) {
        auto [reply, answer] = messaging::oneshot<EvalReply>();
        EXPECT_TRUE(run_task(*runtime, evaluate_in_logic(context, std::move(script), std::move(reply))));
        if (auto got = answer.try_receive()) return std::move(*got);
        return std::unexpected(OvAppError::channel_error("no reply"));
    }
};

struct EvalRow {
    const char* script;
    const char* text;  // the answer's JSON text, or "" when `error` is expected
    OvAppError error{};
};

TEST_F(LogicEvalTest, ResultsAndErrors) {
    eval("globalThis.counter = 0;");
    const EvalRow rows[] = {
        {"1+2", "3.0"},
        {"'a\"b'", R"("a\"b")"},
        {"undefined", "null"},
        {"null", "null"},
        {"[1, 'x', { y: true }]", R"([1,"x",{"y":true}])"},
        {"true", "true"},
        {"Promise.resolve(0.5)", "0.5"},
        // Numbers as 64-bit floats in their shortest form: whole ones keep ".0", large ones take an exponent.
        {"2**53 + 2", "9.007199254740994e+15"},
        {"-(2**60)", "-1.152921504606847e+18"},
        {"1e21", "1e+21"},
        {"123456789012345", "123456789012345.0"},
        {"-0", "-0.0"},
        {"0.1 + 0.2", "0.30000000000000004"},
        {"Symbol('s')", "null"},
        {"return 40 + 2", "42.0"},
        {"const a = 2; a * 3", "6.0"},
        {"await new Promise((r) => setTimeout(() => r(7), 1))", "null"},
        {"  if (true) { return 'stmt'; }", R"("stmt")"},
        {"counter += 1", "1.0"},
        {"0/0", "", OvAppError::runtime("eval returned invalid number")},
        {"1/0", "", OvAppError::runtime("eval returned invalid number")},
        {"returnValue", "", OvAppError::vesk_js("ReferenceError: 'returnValue' is not defined")},
        {"throw 'plain text'", "", OvAppError::vesk_js("plain text")},
        {"Promise.reject(new TypeError('bad'))", "", OvAppError::vesk_js("TypeError: bad")},
        {"throw { message: 'denied', code: 'E_PERMISSION_DENIED', data: { n: 1, s: 'x' } }", "",
         OvAppError::vesk_js_host("E_PERMISSION_DENIED", "Error: denied", json::parse(R"({"n":1,"s":"x"})"))},
        {"throw { name: 5, message: 'm', code: 'C', data: null }", "", OvAppError::vesk_js_host("C", "Error: m")},
        {"throw { name: 'Custom', message: 'm' }", "", OvAppError::vesk_js("Custom: m")},
        {"throw 42", "", OvAppError::vesk_js("42")},
        {"({ toJSON() { throw new Error('no json'); } })", "", OvAppError::vesk_js("Error: no json")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.script);
        auto reply = evaluate(row.script);
        if (*row.text != '\0') {
            ASSERT_TRUE(reply) << debug_string(reply.error());
            EXPECT_EQ(reply->dump(), row.text);
        } else {
            ASSERT_FALSE(reply) << reply->dump();
            EXPECT_EQ(reply.error(), row.error) << debug_string(reply.error());
        }
    }
    EXPECT_EQ(read("counter"), 1) << "an expression that parses runs once";
}

TEST_F(LogicEvalTest, SyntaxErrorsWithoutStatementMarkersAreReportedAtOnce) {
    auto reply = evaluate("1 +* 2");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, OvAppError::Kind::VeskJS);
    EXPECT_TRUE(reply.error().message.starts_with("SyntaxError: ")) << reply.error().message;
    // A statement body that still does not parse reports the second failure.
    auto second = evaluate("let x = ;");
    ASSERT_FALSE(second);
    EXPECT_TRUE(second.error().message.starts_with("SyntaxError: ")) << second.error().message;
}

TEST_F(LogicEvalTest, NothingIsSentWhenTheRequesterStoppedWaiting) {
    auto [reply, answer] = messaging::oneshot<EvalReply>();
    auto pending = evaluate_in_logic(context, "await new Promise(() => {})", std::move(reply));
    auto done = std::make_shared<bool>(false);
    asio::co_spawn(runtime->io(), std::move(pending), [done](std::exception_ptr) { *done = true; });
    runtime->run_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(*done);
    {
        auto gone = std::move(answer);
    }
    EXPECT_TRUE(runtime->run_until([&] { return *done; }, std::chrono::duration_cast<std::chrono::milliseconds>(kPatience)));
}

class ScriptLoaderTest : public LogicContextFixture {
protected:
    std::filesystem::path write(const std::string& name, std::string_view bytes) {
        auto path = dir_.path() / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    vesk::Result<vesk::ScriptSource> load(std::filesystem::path path, vesk::BytecodeTrust trust) {
        std::optional<vesk::Result<vesk::ScriptSource>> out;
        auto task = [](std::filesystem::path p, vesk::BytecodeTrust t,
                       std::optional<vesk::Result<vesk::ScriptSource>>* into) -> asio::awaitable<void> {
            *into = co_await load_script_source(std::move(p), t);
        };
        EXPECT_TRUE(run_task(*runtime, task(std::move(path), trust, &out)));
        return out ? std::move(*out) : std::unexpected(vesk::host_error("E_TEST", "no answer"));
    }
    ostrel::testing::TempDir dir_;
};

TEST_F(ScriptLoaderTest, ReadsChecksAndEvaluates) {
    auto missing = load(dir_.path() / "absent.js", vesk::BytecodeTrust::Unverified);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, "E_IO");
    EXPECT_EQ(missing.error().message, std::make_error_code(std::errc::no_such_file_or_directory).message());

    auto source = load(write("logic.js", "globalThis.loaded = 'yes';"), vesk::BytecodeTrust::Unverified);
    ASSERT_TRUE(source);
    ASSERT_TRUE(vesk::evaluate_script_source(context, *source));
    EXPECT_EQ(read("loaded"), "yes");

    auto compiled = context.compile("globalThis.fromVesk = 5;");
    ASSERT_TRUE(compiled);
    std::string file = "VESK" + std::string(vesk::kEngineName) + std::string(1, '\0');
    file.append(compiled->begin(), compiled->end());
    const auto vesk_path = write("logic.vesk", file);
    EXPECT_EQ(load(vesk_path, vesk::BytecodeTrust::Unverified).error().code, "E_NOT_SUPPORTED");
    auto bytecode = load(vesk_path, vesk::BytecodeTrust::Verified);
    ASSERT_TRUE(bytecode);
    ASSERT_TRUE(vesk::evaluate_script_source(context, *bytecode));
    EXPECT_EQ(read("fromVesk"), 5);

    auto foreign = load(write("old.vesk", std::string("VESKQuickJS-NG") + '\0' + "xx"), vesk::BytecodeTrust::Verified);
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error().message, "Bytecode was compiled for a different engine. Expected: VESKquickjs-2021-03-27, "
                                       "Found: VESKQuickJS-NG");
}

}  // namespace
}  // namespace orvane::ovapp::appservice::testing
