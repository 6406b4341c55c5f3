// The module registry, the built-in additions and module installation.
#include "vesk/modules.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "js_sources.h"
#include "state.h"

namespace vesk {

namespace detail {
Result<void> install_timer_module(const Context& context);
Result<void> install_console_natives(const Context& context, const Value& internals);
Result<void> install_encoding_natives(const Context& context, const Value& internals);
}  // namespace detail

namespace {

struct ModuleInfo {
    std::string_view name;
    std::vector<std::string_view> dependencies;
    bool available;
};

const std::vector<ModuleInfo>& module_table() {
    static const std::vector<ModuleInfo> table = {
        {"timer", {}, true},
        {"cron", {"timer"}, false},
        {"event", {}, true},
        {"exception", {}, true},
        {"abort", {"timer", "event", "exception"}, true},
        {"encoding", {}, true},
        {"console", {}, true},
        {"url", {"encoding"}, false},
        {"buffer", {"encoding"}, false},
        {"stream", {"event", "abort", "encoding"}, false},
        {"http", {"abort", "encoding", "url", "buffer", "stream"}, false},
        {"compression", {"buffer", "stream"}, false},
        {"storage", {}, false},
        {"crypto", {"buffer"}, false},
    };
    return table;
}

const ModuleInfo* find_module(std::string_view name) {
    for (const auto& info : module_table())
        if (info.name == name) return &info;
    return nullptr;
}

void add_with_dependencies(std::string_view name, std::vector<std::string_view>& closure) {
    if (std::find(closure.begin(), closure.end(), name) != closure.end()) return;
    closure.push_back(name);
    if (const auto* info = find_module(name))
        for (auto dependency : info->dependencies) add_with_dependencies(dependency, closure);
}

// Evaluates one embedded source (a function expression) and calls it with the
// context's native helpers. The source is compiled once per runtime; later
// contexts read the bytecode, which this runtime wrote itself.
Result<void> run_embedded(const Context& context, std::string_view source, std::string_view name) {
    auto& cache = context.state().runtime.embedded_bytecode;
    auto cached = cache.find(source.data());
    if (cached == cache.end()) {
        auto compiled = context.compile(source, {.file_name = name, .strict = true});
        if (!compiled) return std::unexpected(std::move(compiled.error()));
        cached = cache.emplace(source.data(), std::move(*compiled)).first;
    }
    auto function = context.eval_bytecode(VerifiedBytecode::trust_verified(cached->second));
    if (!function) return std::unexpected(std::move(function.error()));
    Value args[] = {context.state().internals};
    auto called = function->call(args);
    if (!called) return std::unexpected(std::move(called.error()));
    return {};
}

JSValue microtask_job(JSContext* ctx, int, JSValueConst* argv) {
    return JS_Call(ctx, argv[0], JS_UNDEFINED, 0, nullptr);
}

}  // namespace

bool is_module_name(std::string_view name) noexcept { return find_module(name) != nullptr; }

bool is_module_available(std::string_view name) noexcept {
    const auto* info = find_module(name);
    return info && info->available;
}

std::span<const std::string_view> module_dependencies(std::string_view name) noexcept {
    const auto* info = find_module(name);
    if (!info) return {};
    return info->dependencies;
}

Result<void> Context::enable_modules(std::span<const std::string_view> names) const {
    for (auto name : names) {
        if (!is_module_name(name))
            return std::unexpected(host_error(kCodeInvalidArg, fmt::format("unknown module: {}", name)));
    }
    std::vector<std::string_view> closure;
    for (auto name : names) add_with_dependencies(name, closure);
    std::vector<std::string_view> missing;
    for (auto name : names) {
        if (!is_module_available(name) && std::find(missing.begin(), missing.end(), name) == missing.end())
            missing.push_back(name);
    }
    for (auto name : closure) {
        if (!is_module_available(name) && std::find(missing.begin(), missing.end(), name) == missing.end())
            missing.push_back(name);
    }
    if (!missing.empty()) {
        return std::unexpected(host_error(
            kCodeNotSupported, fmt::format("module not available: {}", fmt::join(missing, ", "))));
    }
    for (auto name : kModuleNames) {
        if (std::find(closure.begin(), closure.end(), name) == closure.end()) continue;
        if (module_enabled(name)) continue;
        if (auto installed = detail::install_module(*this, name); !installed) {
            Error error = std::move(installed.error());
            error.message = fmt::format("module {} failed to initialize: {}", name, error.message);
            return std::unexpected(std::move(error));
        }
        state_->enabled_modules.emplace_back(name);
    }
    return {};
}

bool Context::module_enabled(std::string_view name) const {
    const auto& enabled = state_->enabled_modules;
    return std::find(enabled.begin(), enabled.end(), name) != enabled.end();
}

namespace detail {

Result<void> install_builtins(const Context& context) {
    auto& state = context.state();
    const Value& internals = state.internals;

    auto then = context.eval("Promise.prototype.then", {.file_name = "<builtins>"});
    if (!then) return std::unexpected(std::move(then.error()));
    state.promise_then = std::move(*then);

    Value report = context.new_function("report", 1, [](const CallInfo& call) -> Result<Value> {
        call.context.report_error(call.arg(0));
        return Value();
    });
    if (auto r = internals.set("report", std::move(report)); !r) return r;

    Value queue = context.new_function("queueMicrotask", 1, [](const CallInfo& call) -> Result<Value> {
        Value callback = call.arg(0);
        if (!callback.is_function())
            return std::unexpected(type_error(
                "Failed to execute 'queueMicrotask': parameter 1 is not of type 'Function'."));
        JSValueConst argv[] = {callback.raw()};
        if (JS_EnqueueJob(call.context.js_context(), microtask_job, 1, argv) < 0)
            return std::unexpected(call.context.take_exception());
        return Value();
    });
    if (auto r = internals.set("queueMicrotask", std::move(queue)); !r) return r;
    if (auto r = internals.set("veskVersion", context.string(kVeskVersion)); !r) return r;
    if (auto r = internals.set("veskRevision", context.string(kVeskRevision)); !r) return r;
    if (auto r = install_console_natives(context, internals); !r) return r;
    if (auto r = install_encoding_natives(context, internals); !r) return r;
    return run_embedded(context, js::kBuiltins, "<builtins>");
}

Result<void> install_module(const Context& context, std::string_view name) {
    if (name == "timer") return install_timer_module(context);
    if (name == "event") return run_embedded(context, js::kEvent, "<event>");
    if (name == "exception") return run_embedded(context, js::kException, "<exception>");
    if (name == "abort") return run_embedded(context, js::kAbort, "<abort>");
    if (name == "encoding") return run_embedded(context, js::kEncoding, "<encoding>");
    if (name == "console") return run_embedded(context, js::kConsole, "<console>");
    return std::unexpected(host_error(kCodeNotSupported, fmt::format("module not available: {}", name)));
}

}  // namespace detail

}  // namespace vesk
