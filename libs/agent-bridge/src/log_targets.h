#pragma once
// The log targets of the agent bridge: the module that logs.
#include <string_view>

namespace ostrel::agent {

inline constexpr std::string_view kDetectTarget = "ostrel_agent_bridge::detect";
inline constexpr std::string_view kJsTarget = "ostrel_agent_bridge::js";

}  // namespace ostrel::agent
