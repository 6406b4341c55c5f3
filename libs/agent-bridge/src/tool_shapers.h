#pragma once
// The result shapers of the cookie and network tools: they keep credentials
// from the agent and bound what it reads.
#include <expected>
#include <string>

#include "ostrel/agent/tools.h"

namespace ostrel::agent::tools {

std::expected<JsonValue, ToolError> mask_cookie_values(const ToolCallContext& context, JsonValue result);
std::expected<JsonValue, ToolError> filter_cookie_names(const ToolCallContext& context, JsonValue result);
std::expected<JsonValue, ToolError> list_requests(const ToolCallContext& context, JsonValue result);
std::expected<JsonValue, ToolError> request_detail(const ToolCallContext& context, JsonValue result);

}  // namespace ostrel::agent::tools
