#pragma once
// Fixtures of the agent bridge's tests: shell-script programs in a temporary
// tree, the process environment replaced for a test and restored after, a
// script's value as text, and a mini-app to bind a script context to.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <vesk/context.h>

#include "orvane/ovapp/appservice/runtime_context.h"
#include "orvane/ovapp/appservice/service_message.h"
#include "ostrel/testing/files.h"

namespace ostrel::agent::testing {

// Writes an executable /bin/sh script at `path` with `body` after its `#!`
// line (or exactly `text` with `raw`).
inline void write_script(const std::filesystem::path& path, const std::string& body, bool executable = true) {
    ostrel::testing::write_file(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), executable ? 0755 : 0644);
}

inline void write_node_script(const std::filesystem::path& path) {
    ostrel::testing::write_file(path, "#!/usr/bin/env node\nconsole.log('cli');\n");
    ::chmod(path.c_str(), 0755);
}

// Sets (or, with none, unsets) environment variables for the guard's life.
class EnvGuard {
public:
    EnvGuard(std::initializer_list<std::pair<const char*, std::optional<std::string>>> values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name);
            saved_.emplace(name, old ? std::optional<std::string>(old) : std::nullopt);
            set(name, value);
        }
    }
    ~EnvGuard() {
        for (const auto& [name, value] : saved_) set(name.c_str(), value);
    }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    static void set(const char* name, const std::optional<std::string>& value) {
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

// What `source` gives as text, or "threw " and its error.
inline std::string script_text(const vesk::Context& context, std::string_view source) {
    auto value = context.eval(source);
    if (!value) return "threw " + value.error().message;
    auto text = value->to_string();
    return text ? *text : "<no text>";
}

// A live regular mini-app behind a script context, for the capability gate.
class AppInstance final : public orvane::ovapp::appservice::LogicInstance {
public:
    explicit AppInstance(std::string app_id, std::uint64_t session_id = 3)
        : app_id_(std::move(app_id)), session_id_(session_id) {}
    const std::string& app_id() const override { return app_id_; }
    std::uint64_t session_id() const override { return session_id_; }
    orvane::ovapp::OvAppKind kind() const override { return orvane::ovapp::OvAppKind::Regular; }
    bool logic_enabled() const override { return true; }
    bool session_terminated() const override { return false; }
    orvane::ovapp::appservice::ServiceSender service_sender() const override { return {}; }

private:
    std::string app_id_;
    std::uint64_t session_id_;
};

}  // namespace ostrel::agent::testing
