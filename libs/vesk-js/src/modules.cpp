// The module registry, the built-in additions and module installation.
#include "vesk/modules.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "js_sources.h"
#include "js_web_sources.h"
#include "state.h"

namespace vesk {

namespace detail {
Result<void> install_timer_module(const Context& context);
Result<void> install_console_natives(const Context& context, const Value& internals);
Result<void> install_encoding_natives(const Context& context, const Value& internals);
Result<void> install_url_module(const Context& context, const Value& internals);
Result<void> install_buffer_module(const Context& context, const Value& internals);
Result<void> install_crypto_module(const Context& context, const Value& internals);
Result<void> install_storage_module(const Context& context, const Value& internals);
}  // namespace detail

namespace {

struct ModuleInfo {
    std::string_view name;
    std::vector<std::string_view> dependencies;
    bool available;
};

// Never destroyed: workers may still prepare contexts while the process exits.
const std::vector<ModuleInfo>& module_table() {
    static const auto* table = new std::vector<ModuleInfo>{
        {"timer", {}, true},
        {"cron", {"timer"}, false},
        {"event", {}, true},
        {"exception", {}, true},
        {"abort", {"timer", "event", "exception"}, true},
        {"encoding", {}, true},
        {"console", {}, true},
        {"url", {"encoding"}, true},
        {"buffer", {"encoding", "exception"}, true},
        {"stream", {"event", "abort", "encoding"}, false},
        {"http", {"abort", "encoding", "url", "buffer", "stream"}, false},
        {"compression", {"buffer", "stream"}, false},
        {"storage", {"exception"}, true},
        {"crypto", {"exception", "buffer"}, true},
    };
    return *table;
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

// Evaluates one embedded source (a function expression), compiled once per
// runtime, and calls it with the context's native helpers.
Result<void> run_embedded(const Context& context, std::string_view source, std::string_view name) {
    auto function = context.eval_static(source, {.file_name = name, .strict = true});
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
    using Natives = Result<void> (*)(const Context&, const Value&);
    struct Embedded {
        std::string_view name;
        Natives natives;  // installed into the hidden helpers first, when set
        std::string_view source;
        std::string_view file;
    };
    static constexpr Embedded kEmbedded[] = {
        {"event", nullptr, js::kEvent, "<event>"},
        {"exception", nullptr, js::kException, "<exception>"},
        {"abort", nullptr, js::kAbort, "<abort>"},
        {"encoding", nullptr, js::kEncoding, "<encoding>"},
        {"console", nullptr, js::kConsole, "<console>"},
        {"url", install_url_module, js::kUrl, "<url>"},
        {"buffer", install_buffer_module, js::kBuffer, "<buffer>"},
        {"storage", install_storage_module, js::kStorage, "<storage>"},
        {"crypto", install_crypto_module, js::kCrypto, "<crypto>"},
    };
    for (const auto& module : kEmbedded) {
        if (module.name != name) continue;
        if (module.natives) {
            if (auto r = module.natives(context, context.state().internals); !r) return r;
        }
        return run_embedded(context, module.source, module.file);
    }
    return std::unexpected(host_error(kCodeNotSupported, fmt::format("module not available: {}", name)));
}

}  // namespace detail

}  // namespace vesk
