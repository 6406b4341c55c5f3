#include "tool_script.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <vesk/async.h>

#include "orvane/base/json_read_helpers.h"
#include "orvane/base/json_reader.h"
#include "orvane/base/json_record.h"
#include "orvane/messaging/blocking_pool.h"
#include "ostrel/agent/script_api.h"
#include "ostrel/agent/tools.h"
#include "orvane/log/log_text.h"

namespace ostrel::agent::tools {
namespace {

vesk::Error tool_script_error(std::string_view name, std::string_view code, std::string message) {
    vesk::Error error = vesk::host_error(code, std::move(message));
    error.name = std::string(name);
    return error;
}

vesk::Error tool_invalid(std::string message) {
    return agent_error_to_api_error(AgentError::with_message(AgentErrorKind::ToolInvalid, std::move(message)));
}

void reject_tool_promise(const vesk::PromiseCapability& promise, const vesk::Error& error) {
    if (vesk::Context::from(promise.promise.js_context())) (void)promise.reject(error);
}

void settle_tool_promise(const vesk::PromiseCapability& promise, std::string_view text) {
    auto context = vesk::Context::from(promise.promise.js_context());
    if (!context) return;
    auto value = context.parse_json(text);
    if (!value) {
        (void)promise.reject(tool_script_error("Error", "E_ERROR", value.error().message));
        return;
    }
    (void)promise.resolve(*value);
}

// `approved` of CallToolOptions; other keys skipped, a repeated key refused.
std::expected<bool, std::string> read_call_tool_options(std::string_view text) {
    namespace json = orvane::json;
    static constexpr json::Field kFields[] = {{"approved"}};
    static constexpr json::RecordSpec kSpec{"CallToolOptions", kFields};
    auto approved = json::parse_document(text, [](json::Reader& r) -> json::Result<bool> {
        bool value = false;
        auto status = json::read_record(r, kSpec, [&](std::size_t) { return json::read_into(value, r.read_bool()); });
        if (!status) return std::unexpected(status.error());
        return value;
    });
    if (!approved) return std::unexpected(approved.error().to_string());
    return *approved;
}

bool spawn_or_fail(const vesk::Context& context, asio::awaitable<void> task) {
    return vesk::spawn_tracked(context, std::move(task));
}

asio::awaitable<void> tools_task(vesk::PromiseCapability promise, std::optional<vesk::Error> refusal) {
    if (refusal) co_return reject_tool_promise(promise, *refusal);
    settle_tool_promise(promise, tool_listing_json());
}

vesk::Result<vesk::Value> tools_member(const vesk::CallInfo& call) {
    auto refusal = require_agent_grant(call.context);
    auto promise = call.context.new_promise();
    if (!promise) return std::unexpected(std::move(promise.error()));
    vesk::Value result = promise->promise;
    if (!spawn_or_fail(call.context, tools_task(std::move(*promise), std::move(refusal))))
        return std::unexpected(vesk::host_error(vesk::kCodeAbort, "logic context is closing"));
    return result;
}

struct ToolCall {
    std::optional<vesk::Error> refusal;
    std::optional<vesk::Error> arguments_error;
    std::optional<vesk::Error> options_error;
    std::string name;
    nlohmann::ordered_json arguments;
    bool approved = false;
    std::optional<std::string> caller_app_id;
};

asio::awaitable<void> call_tool_task(vesk::PromiseCapability promise, ToolCall call) {
    if (call.refusal) co_return reject_tool_promise(promise, *call.refusal);
    if (call.arguments_error) co_return reject_tool_promise(promise, *call.arguments_error);
    if (call.options_error) co_return reject_tool_promise(promise, *call.options_error);
    const ToolDef* tool = find_tool(call.name);
    if (!tool) co_return reject_tool_promise(promise, tool_invalid(fmt::format("unknown Ostrel tool `{}`", orvane::log::echoed_input(call.name))));
    if (!call.arguments.is_object())
        co_return reject_tool_promise(promise, tool_invalid("tool arguments must be an object"));
    using Outcome = std::expected<ToolResult, std::string>;
    std::move_only_function<Outcome()> job = [tool, arguments = std::move(call.arguments), approved = call.approved,
                                              app = std::move(call.caller_app_id)]() mutable -> Outcome {
        // A method that throws ends the task, not the pool thread.
        try {
            return call_agent_tool(*tool, JsonValue(std::move(arguments)), approved, std::move(app));
        } catch (const std::exception& e) {
            return std::unexpected(fmt::format("internal error: task failed: {}", e.what()));
        } catch (...) {
            return std::unexpected(std::string("internal error: task failed"));
        }
    };
    auto result = co_await orvane::messaging::on_blocking_pool<Outcome>(std::move(job));
    if (!result)
        co_return reject_tool_promise(promise, tool_script_error("Error", "E_ERROR",
                                                                 "internal error: task failed: the tool call was "
                                                                 "dropped before it ran"));
    if (!*result) co_return reject_tool_promise(promise, tool_script_error("Error", "E_ERROR", std::move(result->error())));
    settle_tool_promise(promise, (*result)->json_text());
}

vesk::Result<vesk::Value> call_tool_member(const vesk::CallInfo& call) {
    const vesk::Context& context = call.context;
    ToolCall tool_call;
    auto name = call.arg(0).to_string();
    if (!name) return std::unexpected(tool_script_error("TypeError", "E_TYPE", name.error().message));
    tool_call.name = std::move(*name);
    const vesk::Value arguments = call.arg(1);
    const vesk::Value options = call.arg(2);
    if (!options.is_nullish() && !options.is_object())
        return std::unexpected(tool_script_error("TypeError", "E_TYPE", "Not JS Object"));

    tool_call.refusal = require_agent_grant(context);
    tool_call.caller_app_id = calling_app_id(context);
    bool arguments_read = false;
    if (arguments.is_object()) {
        if (auto text = arguments.to_json_text()) {
            auto parsed = nlohmann::ordered_json::parse(*text, nullptr, false);
            if (!parsed.is_discarded()) {
                tool_call.arguments = std::move(parsed);
                arguments_read = true;
            }
        } else if (text.error().kind == vesk::ErrorKind::Thrown || !text.error().name.empty()) {
            // What writing them threw (a cycle, a stack overflow, too deep), as thrown.
            tool_call.arguments_error = std::move(text.error());
        }
    }
    if (!arguments_read && !tool_call.arguments_error)
        tool_call.arguments_error = tool_invalid("callTool arguments must be an object");
    if (!options.is_nullish()) {
        if (auto text = options.to_json_text(); !text) {
            tool_call.options_error = std::move(text.error());
        } else if (auto approved = read_call_tool_options(*text); !approved) {
            tool_call.options_error = tool_script_error(
                "TypeError", "E_TYPE",
                fmt::format("{}: invalid {}: {}", "E_AGENT_TOOL_INVALID", "callTool options", approved.error()));
        } else {
            tool_call.approved = *approved;
        }
    }
    auto promise = context.new_promise();
    if (!promise) return std::unexpected(std::move(promise.error()));
    vesk::Value result = promise->promise;
    if (!spawn_or_fail(context, call_tool_task(std::move(*promise), std::move(tool_call))))
        return std::unexpected(vesk::host_error(vesk::kCodeAbort, "logic context is closing"));
    return result;
}

}  // namespace
}  // namespace ostrel::agent::tools

namespace ostrel::agent {

vesk::Result<void> add_tool_members(const vesk::Context& context, const vesk::Value& agent) {
    if (auto set = agent.set("tools", context.new_function("tools", 0, &tools::tools_member)); !set) return set;
    return agent.set("callTool",
                     context.new_function("callTool", 2, vesk::with_arity_check(2, &tools::call_tool_member)));
}

}  // namespace ostrel::agent
