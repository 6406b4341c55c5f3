#pragma once
// The `tools()` and `callTool()` members of the agent namespace.
#include <vesk/context.h>
#include <vesk/value.h>

namespace ostrel::agent {

// Adds `tools` and `callTool` to the namespace object `agent`.
vesk::Result<void> add_tool_members(const vesk::Context& context, const vesk::Value& agent);

}  // namespace ostrel::agent
