#pragma once
// Environment lookups that tests can replace.
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

namespace ostrel::pal {

// Looks up one environment variable: its value, or nothing when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The process environment (std::getenv). Safe on any thread as long as nobody
// changes the environment at the same time.
inline std::optional<std::string> system_env(const char* name) {
    if (const char* v = std::getenv(name)) return std::string(v);
    return std::nullopt;
}

}  // namespace ostrel::pal
