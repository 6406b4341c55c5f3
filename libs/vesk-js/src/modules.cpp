// The module registry, the built-in additions and module installation.
#include "vesk/modules.h"

#include <algorithm>
#include <array>
#include <vector>

#include <fmt/format.h>

#include "state.h"
#include "vesk_abort_script.h"
#include "vesk_buffer_script.h"
#include "vesk_builtins_script.h"
#include "vesk_clone_script.h"
#include "vesk_compression_script.h"
#include "vesk_console_script.h"
#include "vesk_cron_script.h"
#include "vesk_crypto_script.h"
#include "vesk_encoding_script.h"
#include "vesk_event_script.h"
#include "vesk_exception_script.h"
#include "vesk_http_script.h"
#include "vesk_performance_script.h"
#include "vesk_storage_script.h"
#include "vesk_stream_script.h"
#include "vesk_url_script.h"

namespace vesk {

namespace detail {
// Unlike its siblings, this one takes no hidden helpers; install_module calls it by name, outside
// the kEmbedded table.
Result<void> install_timer_module(const Context& context);
Result<void> install_cron_natives(const Context& context, const Value& internals);
Result<void> install_compression_natives(const Context& context, const Value& internals);
Result<void> install_console_natives(const Context& context, const Value& internals);
Result<void> install_encoding_natives(const Context& context, const Value& internals);
Result<void> install_url_module(const Context& context, const Value& internals);
Result<void> install_buffer_module(const Context& context, const Value& internals);
Result<void> install_stream_natives(const Context& context, const Value& internals);
Result<void> install_crypto_module(const Context& context, const Value& internals);
Result<void> install_http_module(const Context& context, const Value& internals);
Result<void> install_storage_module(const Context& context, const Value& internals);
}  // namespace detail

namespace {

struct ModuleInfo {
    std::string_view name;
    // Direct needs, with cycles not allowed: install_now recurses into a pending dependency before
    // it takes the module itself off the pending list, so a cycle would recurse without end.
    std::vector<std::string_view> dependencies;
    // When false, is_module_name still knows the name but enable_modules refuses it, and also
    // refuses a module that needs it.
    bool available;
    // What installing it defines, for installing it on first use: globals
    // (writable data properties), globals that are getters without a setter,
    // and names on the hidden helpers that other scripts read. A module with
    // none of these is always installed at once.
    std::vector<std::string_view> globals = {};
    // Assigning to one of these never reaches the module, because its placeholder has no setter.
    std::vector<std::string_view> getter_globals = {};
    std::vector<std::string_view> helpers = {};
};

// Never destroyed: workers may still prepare contexts while the process exits.
const std::vector<ModuleInfo>& module_table() {
    // A row's position is part of every placeholder's number, and so is a name's position in its
    // list. The rows must number at most kPlaceholderModules and each list at most
    // kPlaceholderPlaces, or add_placeholders fails.
    static const auto* table = new std::vector<ModuleInfo>{
        {"timer", {"event", "exception"}, true},
        {"cron", {"timer"}, true, {"cron"}},
        {"event", {}, true, {"Event", "EventTarget", "CustomEvent"}, {}, {"EventTarget"}},
        {"exception", {}, true, {"DOMException"}, {}, {"DOMException"}},
        {"abort", {"timer", "event", "exception"}, true, {"AbortSignal", "AbortController"}},
        {"encoding", {}, true, {"TextEncoder", "TextDecoder"}},
        {"console", {}, true, {"console"}},
        {"url", {"encoding"}, true, {"URL", "URLSearchParams"}},
        {"buffer", {"encoding", "exception", "stream"}, true, {"Blob", "File", "atob", "btoa"}},
        {"stream", {"event", "abort", "encoding"}, true,
         {"ReadableStream", "ReadableStreamDefaultReader", "ReadableStreamBYOBReader", "ReadableStreamBYOBRequest",
          "ReadableStreamDefaultController", "ReadableByteStreamController", "WritableStream",
          "WritableStreamDefaultWriter", "WritableStreamDefaultController", "TransformStream",
          "TransformStreamDefaultController", "ByteLengthQueuingStrategy", "CountQueuingStrategy", "TextEncoderStream",
          "TextDecoderStream"},
         {},
         {"ReadableStream", "WritableStream", "TransformStream", "streamIsReadable", "streamIsDisturbed",
          "streamIsLocked", "streamOpenReader", "streamReadAll"}},
        {"http", {"abort", "encoding", "url", "buffer", "stream"}, true,
         {"Headers", "FormData", "Request", "Response", "fetch"}},
        {"compression", {"buffer", "stream"}, true, {"CompressionStream", "DecompressionStream"}},
        {"storage", {"exception"}, true, {"Storage"}, {"localStorage"}},
        {"crypto", {"exception", "buffer"}, true, {"CryptoKey", "Crypto", "SubtleCrypto", "crypto"}},
    };
    return *table;
}

const ModuleInfo* find_module(std::string_view name) {
    for (const auto& info : module_table())
        if (info.name == name) return &info;
    return nullptr;
}

// Collects a module and everything it needs, directly or not, each name once. "cron" gives cron,
// timer, event, exception. That order puts dependents first, so it tells which modules are wanted,
// not the order to install them in.
void add_with_dependencies(std::string_view name, std::vector<std::string_view>& closure) {
    if (std::find(closure.begin(), closure.end(), name) != closure.end()) return;
    // Recorded before the recursion, so a module reached again by another path ends at the check
    // above.
    closure.push_back(name);
    if (const auto* info = find_module(name))
        for (auto dependency : info->dependencies) add_with_dependencies(dependency, closure);
}

// Evaluates one embedded source (a function expression), compiled once per
// runtime, and calls it with the context's native helpers.
Result<void> run_embedded(const Context& context, std::string_view source, std::string_view name) {
    auto function = context.eval_static(source, {.file_name = name, .strict = true});
    if (!function) return std::unexpected(std::move(function.error()));
    // The script's one argument is the hidden helper object. What the call returns is dropped, so
    // a script has its effect through what it defines on that object or the global one.
    Value args[] = {context.state().internals};
    auto called = function->call(args);
    if (!called) return std::unexpected(std::move(called.error()));
    return {};
}

// The job behind queueMicrotask. A throw from the callback is returned as the job's own failure,
// which Runtime::run_pending_jobs reports on the context.
JSValue microtask_job(JSContext* ctx, int, JSValueConst* argv) {
    return JS_Call(ctx, argv[0], JS_UNDEFINED, 0, nullptr);
}

// Gives the table's size for an unknown name. install_now and enable_modules index the table with
// the result unchecked, so they must be given known names.
std::size_t module_index(std::string_view name) {
    const auto& table = module_table();
    for (std::size_t i = 0; i < table.size(); ++i)
        if (table[i].name == name) return i;
    return table.size();
}

// Timer is the one row with all three lists empty: no property read could trigger its install, so
// it can't wait for one.
bool installs_on_first_use(const ModuleInfo& info) {
    return !info.globals.empty() || !info.getter_globals.empty() || !info.helpers.empty();
}

// Pending means enabled with placeholders in place, but with neither natives nor script run yet.
// The name leaves the list when install_now starts on it.
bool is_pending(const detail::ContextState& state, std::string_view name) {
    return std::find(state.pending_modules.begin(), state.pending_modules.end(), name) != state.pending_modules.end();
}

// An own property as it stood before a module was installed: absent, or its
// descriptor (values held).
struct SavedProperty {
    // Views a name in the module table, which lives as long as the process.
    std::string_view name;
    bool present = false;
    // The engine's JS_PROP_ bits; JS_PROP_GETSET among them tells an accessor from a data
    // property.
    int flags = 0;
    Value value, getter, setter;
};

// Puts the module's name in front of the error's message and leaves its other fields as they were.
// The caller sees to dependencies and placeholders first.
Result<void> install_fresh(const Context& context, std::string_view name) {
    if (auto installed = detail::install_module(context, name); !installed) {
        Error error = std::move(installed.error());
        error.message = fmt::format("module {} failed to initialize: {}", name, error.message);
        return std::unexpected(std::move(error));
    }
    return {};
}

// Installs a pending module now, after the pending modules it needs. Its
// placeholders go first; a global the application replaced or deleted
// meanwhile is put back as the application left it.
Result<void> install_now(const Context& context, std::string_view name) {
    auto& state = context.state();
    const auto& info = module_table()[module_index(name)];
    // A first read of Blob installs buffer, so encoding, exception and stream go first if still
    // pending, and stream in turn brings in event and abort. Dependencies that are already
    // installed are skipped.
    for (auto dependency : info.dependencies) {
        if (is_pending(state, dependency)) {
            if (auto r = install_now(context, dependency); !r) return r;
        }
    }
    // Taken off the list before any module code runs: a placeholder function called during the
    // install then goes straight to the property instead of starting the same install again.
    std::erase(state.pending_modules, name);
    JSContext* ctx = context.js_context();
    Value global = context.global();
    std::vector<SavedProperty> kept;
    // Sorts one global into placeholder, removed here, or the application's own, saved for later.
    // A plain assignment runs the placeholder's setter and so installs the module first; what ends
    // up saved comes from steps that bypass the setter, such as delete or Object.defineProperty.
    auto clear = [&](std::string_view property) {
        JSAtom atom = JS_NewAtomLen(ctx, property.data(), property.size());
        JSPropertyDescriptor desc;
        int found = JS_GetOwnProperty(ctx, &desc, global.raw(), atom);
        // The exception is taken and dropped so that it doesn't stay pending in the context while
        // the install goes on.
        if (found < 0) JS_FreeValue(ctx, JS_GetException(ctx));
        SavedProperty saved;
        saved.name = property;
        saved.present = found > 0;
        if (found > 0) {
            // A found descriptor carries its own references to the value, getter and setter.
            // Adopting them hands their release to SavedProperty.
            saved.flags = desc.flags;
            saved.value = Value::adopt(ctx, desc.value);
            saved.getter = Value::adopt(ctx, desc.getter);
            saved.setter = Value::adopt(ctx, desc.setter);
        }
        // A placeholder is known by identity: its getter is the same function object as one this
        // context made. The object test comes first because a data property's getter is undefined
        // and has no pointer to compare.
        const bool placeholder = saved.present && JS_IsObject(saved.getter.raw()) &&
                                 std::any_of(state.placeholders.begin(), state.placeholders.end(), [&](const Value& p) {
                                     return JS_VALUE_GET_PTR(p.raw()) == JS_VALUE_GET_PTR(saved.getter.raw());
                                 });
        if (placeholder) {
            // Possible because placeholders are defined as configurable.
            JS_DeleteProperty(ctx, global.raw(), atom, 0);
        } else {
            // An absent property is saved too, with present false, so that a global the
            // application deleted stays deleted after the install.
            kept.push_back(std::move(saved));
        }
        JS_FreeAtom(ctx, atom);
    };
    for (auto property : info.globals) clear(property);
    for (auto property : info.getter_globals) clear(property);
    // Helpers are cleared without a saved copy. The deletion has to come before the install: a
    // helper placeholder has no setter, so a strict script's plain assignment over it would throw.
    for (auto helper : info.helpers) {
        JSAtom atom = JS_NewAtomLen(ctx, helper.data(), helper.size());
        JS_DeleteProperty(ctx, state.internals.raw(), atom, 0);
        JS_FreeAtom(ctx, atom);
    }
    // Runs between clearing and restoring: the module finds its names free of placeholders, and
    // the application's own properties then go over what it defined.
    if (auto installed = install_fresh(context, name); !installed) return installed;
    for (auto& saved : kept) {
        JSAtom atom = JS_NewAtomLen(ctx, saved.name.data(), saved.name.size());
        // If a script deleted URL before first reading URLSearchParams, the install has just
        // defined both, and URL is removed again here.
        if (!saved.present) {
            JS_DeleteProperty(ctx, global.raw(), atom, 0);
        } else {
            // The engine changes just the parts of a property whose HAS_ bit is given. Naming the
            // accessor or data half, together with the configurable and enumerable bits below,
            // makes the saved descriptor replace the module's whole property rather than blend
            // with it.
            const int has = (saved.flags & JS_PROP_GETSET) ? JS_PROP_HAS_GET | JS_PROP_HAS_SET
                                                            : JS_PROP_HAS_VALUE | JS_PROP_HAS_WRITABLE;
            // JS_DefineProperty takes no ownership of the values passed; the saved copies release
            // theirs when the list goes.
            JS_DefineProperty(ctx, global.raw(), atom, saved.value.raw(), saved.getter.raw(), saved.setter.raw(),
                              (saved.flags & JS_PROP_C_W_E) | has | JS_PROP_HAS_CONFIGURABLE | JS_PROP_HAS_ENUMERABLE);
        }
        JS_FreeAtom(ctx, atom);
    }
    return {};
}

// What a placeholder function's `magic` holds: whether it also serves as the
// setter, which of its module's lists names the property, the module and the
// place in that list.
enum class PlaceholderList : int { Globals = 0, GetterGlobals = 1, Helpers = 2 };
// Five bits of the number, 3 to 7.
constexpr int kPlaceholderModules = 32;
// Seven bits, 8 to 14. The largest number is then 1 + 4 + 31 * 8 + 127 * 256 = 32765, which fits
// the signed 16 bits the engine keeps for a function's magic; widening either range would overflow
// it.
constexpr int kPlaceholderPlaces = 128;

// Bit 0 is writable, bits 1 and 2 the list, then module and place. AbortController is writable, in
// Globals, module 4, place 1: 1 + 0 + 32 + 256 = 289. localStorage is a getter of module 12, place
// 0: 0 + 2 + 96 + 0 = 98.
int placeholder_magic(bool writable, PlaceholderList list, std::size_t module, std::size_t place) {
    return (writable ? 1 : 0) | (static_cast<int>(list) << 1) | (static_cast<int>(module) << 3) |
           (static_cast<int>(place) << 8);
}

// A placeholder's getter, and setter too for a writable one (on the global
// object or the hidden helpers): installs the module, then reads or writes
// the real property. The engine calls a setter with the value, a getter
// with nothing.
JSValue placeholder_access(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv, int magic) {
    // A function can outlive the host's hold on its context; from then on there is no state to
    // install into.
    Context context = Context::from(ctx);
    if (!context) return JS_ThrowInternalError(ctx, "context released");
    // One function object serves both accessors, so the argument count decides. The writable bit
    // is needed as well: a getter without a setter stays a read even when it is called with
    // arguments.
    const bool setter = (magic & 1) != 0 && argc > 0;
    // Undoes placeholder_magic. For 289: 144 & 3 = 0 is Globals, 36 & 31 = 4 is abort, and 289 >>
    // 8 = 1 is AbortController.
    const auto list = static_cast<PlaceholderList>((magic >> 1) & 3);
    const auto index = static_cast<std::size_t>((magic >> 3) & (kPlaceholderModules - 1));
    const auto place = static_cast<std::size_t>(magic >> 8);
    const auto& table = module_table();
    // Five bits can name 32 modules, more than the table has, so the index is checked before use.
    if (index >= table.size()) return JS_ThrowInternalError(ctx, "unknown module");
    const auto& info = table[index];
    const auto& names = list == PlaceholderList::Globals         ? info.globals
                        : list == PlaceholderList::GetterGlobals ? info.getter_globals
                                                                 : info.helpers;
    if (place >= names.size()) return JS_ThrowInternalError(ctx, "unknown module");
    // Not pending means the module was installed through another of its names, or by
    // enable_modules, while a script still held this function. The access then goes on to the
    // property as it is now.
    if (is_pending(context.state(), info.name)) {
        if (auto installed = install_now(context, info.name); !installed)
            return detail::throw_error(ctx, installed.error());
    }
    const bool helper = list == PlaceholderList::Helpers;
    // Both branches yield a reference of their own, so the single release at the end fits either.
    JSValue target = helper ? context.state().internals.dup_raw() : JS_GetGlobalObject(ctx);
    JSAtom atom = JS_NewAtomLen(ctx, names[place].data(), names[place].size());
    JSValue out = JS_UNDEFINED;
    // A write happens after the install as well, so it lands on the module's real property. The
    // value is duplicated because JS_SetProperty consumes what it is given, while the arguments
    // belong to the caller.
    if (!setter) {
        // The install has removed this name's placeholder, so the lookup finds the real property
        // and doesn't come back here.
        out = JS_GetProperty(ctx, target, atom);
    } else if (JS_SetProperty(ctx, target, atom, JS_DupValue(ctx, argc > 0 ? argv[0] : JS_UNDEFINED)) < 0) {
        out = JS_EXCEPTION;
    }
    JS_FreeAtom(ctx, atom);
    JS_FreeValue(ctx, target);
    return out;
}

// Puts an accessor in place of each name the module would define, without running any of the
// module's code. For storage that is a getter with setter for Storage and a getter alone for
// localStorage. The index must be a valid table row.
Result<void> add_placeholders(const Context& context, std::size_t index) {
    const auto& info = module_table()[index];
    auto& state = context.state();
    JSContext* ctx = context.js_context();
    // Plain numbered functions, one for both accessors: no data record or
    // name string for each; the names' atoms are made once per runtime.
    auto define = [&](const Value& target, PlaceholderList list, std::size_t place, bool writable) -> Result<void> {
        const auto& names = list == PlaceholderList::Globals         ? info.globals
                            : list == PlaceholderList::GetterGlobals ? info.getter_globals
                                                                     : info.helpers;
        const std::string_view property = names[place];
        // Numbers out of range would run into their neighbour's bits: module 32 shifted by 3 is
        // 256, the same as place 1.
        if (index >= static_cast<std::size_t>(kPlaceholderModules) || place >= static_cast<std::size_t>(kPlaceholderPlaces))
            return std::unexpected(host_error(kCodeInternal, "too many module placeholders"));
        const int magic = placeholder_magic(writable, list, index, place);
        JSValue getter = JS_NewCFunctionMagic(ctx, placeholder_access, "", 0, JS_CFUNC_generic_magic, magic);
        if (JS_IsException(getter)) return std::unexpected(context.take_exception());
        // The setter is a second reference to the same function, since the define call below
        // consumes one for each accessor.
        JSValue setter = writable ? JS_DupValue(ctx, getter) : JS_UNDEFINED;
        // The list install_now compares against to tell a placeholder from a property of the
        // application.
        state.placeholders.push_back(Value::borrow(ctx, getter));
        // The number alone can be the key: the table is the same for every context, so a number
        // stands for the same name throughout the runtime. The atoms belong to the runtime, which
        // frees them in its destructor, so none is freed here.
        auto& atoms = state.runtime.placeholder_atoms;
        auto atom = atoms.find(magic);
        if (atom == atoms.end()) {
            const JSAtom made = JS_NewAtomLen(ctx, property.data(), property.size());
            if (made == JS_ATOM_NULL) {
                // Nothing has taken over the two function references yet, so this path has to
                // release them.
                JS_FreeValue(ctx, getter);
                JS_FreeValue(ctx, setter);
                return std::unexpected(context.take_exception());
            }
            atom = atoms.emplace(magic, made).first;
        }
        // The engine consumes getter and setter even when this fails, so neither is freed
        // afterwards. JS_PROP_CONFIGURABLE is what lets install_now delete the property later, and
        // without an enumerable bit the name stays out of enumeration.
        const int defined =
            JS_DefinePropertyGetSet(ctx, target.raw(), atom->second, getter, setter, JS_PROP_CONFIGURABLE);
        if (defined < 0) return std::unexpected(context.take_exception());
        return {};
    };
    Value global = context.global();
    for (std::size_t i = 0; i < info.globals.size(); ++i)
        if (auto r = define(global, PlaceholderList::Globals, i, true); !r) return r;
    for (std::size_t i = 0; i < info.getter_globals.size(); ++i)
        if (auto r = define(global, PlaceholderList::GetterGlobals, i, false); !r) return r;
    for (std::size_t i = 0; i < info.helpers.size(); ++i)
        if (auto r = define(state.internals, PlaceholderList::Helpers, i, false); !r) return r;
    // Marked pending once every accessor is in place. This entry is what makes placeholder_access
    // install the module.
    state.pending_modules.push_back(info.name);
    return {};
}

}  // namespace

bool is_module_name(std::string_view name) noexcept { return find_module(name) != nullptr; }

// False for an unknown name as well as for a known module marked unavailable.
bool is_module_available(std::string_view name) noexcept {
    const auto* info = find_module(name);
    return info && info->available;
}

// Lists direct needs, not those of the dependencies. The span points into the module table, so it
// stays valid for the life of the process. An unknown name gives an empty span, just like a module
// that needs nothing.
std::span<const std::string_view> module_dependencies(std::string_view name) noexcept {
    const auto* info = find_module(name);
    if (!info) return {};
    return info->dependencies;
}

// Checks everything before it changes anything: an unknown name, or an unavailable module anywhere
// in the closure, fails the call with no module touched. After that, modules go in one by one, and
// an error leaves the earlier ones enabled.
Result<void> Context::enable_modules(std::span<const std::string_view> names, ModuleLoading loading) const {
    for (auto name : names) {
        if (!is_module_name(name))
            return std::unexpected(host_error(kCodeInvalidArg, fmt::format("unknown module: {}", name)));
    }
    std::vector<std::string_view> closure;
    for (auto name : names) add_with_dependencies(name, closure);
    std::vector<std::string_view> missing;
    // Modules the caller asked for are listed first, in the caller's order, then missing
    // dependencies. Each is named once, so the message covers all of them together.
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
    // The fixed list sets the order, whatever order the caller used. Immediate installs rely on it
    // to put dependencies first, since install_fresh doesn't look at them.
    for (auto name : kModuleNames) {
        if (std::find(closure.begin(), closure.end(), name) == closure.end()) continue;
        // Enabling again does nothing, except that asking for Now turns a module still waiting
        // behind placeholders into an installed one.
        if (module_enabled(name)) {
            if (loading == ModuleLoading::Now && is_pending(*state_, name)) {
                if (auto installed = install_now(*this, name); !installed) return installed;
            }
            continue;
        }
        const auto index = module_index(name);
        // Enabling cron for first use gives cron, event and exception placeholders, while timer,
        // which has no names to wait on, is installed in this call.
        if (loading == ModuleLoading::OnFirstUse && installs_on_first_use(module_table()[index])) {
            if (auto added = add_placeholders(*this, index); !added) return added;
        } else if (auto installed = install_fresh(*this, name); !installed) {
            return installed;
        }
        // Recorded after success, so a module that failed can be asked for again.
        state_->enabled_modules.emplace_back(name);
    }
    return {};
}

// Also true for a module that so far has just its placeholders; is_pending tells the two apart.
bool Context::module_enabled(std::string_view name) const {
    const auto& enabled = state_->enabled_modules;
    return std::find(enabled.begin(), enabled.end(), name) != enabled.end();
}

namespace detail {

namespace {

using Natives = Result<void> (*)(const Context&, const Value&);

struct EmbeddedModule {
    std::string_view name;
    Natives natives;  // installed into the hidden helpers first, when set
    EmbeddedScript script;
};

constexpr EmbeddedScript kBuiltins{"<builtins>", kVeskBuiltinsScript};
// The timer module's script half, the performance interfaces: read and
// evaluated only when a script first reads one of them.
constexpr EmbeddedScript kPerformance{"<performance>", kVeskPerformanceScript};
// The structured clone algorithm, read and evaluated at the first clone.
constexpr EmbeddedScript kClone{"<clone>", kVeskCloneScript};

// Each script half evaluates to a function that receives the context's hidden
// native helpers. A cron job's state lives in its script, so every value it
// holds is seen by the collector and goes with the context; its timer is an
// ordinary timer of the context, cancelled with the others.
constexpr EmbeddedModule kEmbedded[] = {
    {"cron", install_cron_natives, {"<cron>", kVeskCronScript}},
    {"compression", install_compression_natives, {"<compression>", kVeskCompressionScript}},
    {"event", nullptr, {"<event>", kVeskEventScript}},
    {"exception", nullptr, {"<exception>", kVeskExceptionScript}},
    {"abort", nullptr, {"<abort>", kVeskAbortScript}},
    {"encoding", nullptr, {"<encoding>", kVeskEncodingScript}},
    {"console", nullptr, {"<console>", kVeskConsoleScript}},
    {"url", install_url_module, {"<url>", kVeskUrlScript}},
    {"buffer", install_buffer_module, {"<buffer>", kVeskBufferScript}},
    {"stream", install_stream_natives, {"<stream>", kVeskStreamScript}},
    {"storage", install_storage_module, {"<storage>", kVeskStorageScript}},
    {"crypto", install_crypto_module, {"<crypto>", kVeskCryptoScript}},
    {"http", install_http_module, {"<http>", kVeskHttpScript}},
};

}  // namespace

// Gives the sources the evaluating code here passes to eval_static, gathered once for the process
// on the first call. Three belong to no kEmbedded row and are added by hand, and the 13 rows bring
// the list to 16; a new script outside that table has to be added here too.
std::span<const EmbeddedScript> embedded_scripts() {
    static const std::vector<EmbeddedScript> scripts = [] {
        std::vector<EmbeddedScript> all{kBuiltins, kClone, kPerformance};
        for (const auto& module : kEmbedded) all.push_back(module.script);
        return all;
    }();
    return scripts;
}

namespace {

// The performance interfaces' globals, each an accessor until a script first
// reads one: reading one makes them all, writing one first keeps what was
// written. Native accessors, so that a context that never times anything
// reads none of their script.
constexpr std::array<std::string_view, 5> kPerformanceGlobals = {"PerformanceEntry", "PerformanceMark",
                                                                 "PerformanceMeasure", "Performance", "performance"};
// A bit above the indexes 0 to 4, so one number carries both index and direction: the setter of
// "Performance" is 3 + 8 = 11, and 11 & 7 gives back 3. It must stay a power of two greater than
// the last index.
constexpr int kPerformanceSetter = 8;

// Returns an atom the caller has to free. The index must be within the list.
JSAtom performance_atom(JSContext* ctx, std::size_t index) {
    const auto name = kPerformanceGlobals[index];
    return JS_NewAtomLen(ctx, name.data(), name.size());
}

// Makes the interfaces and puts each in place of its accessor that is still
// there.
Result<void> settle_performance(const Context& context) {
    auto& state = context.state();
    auto function = context.eval_static(kPerformance.source, {.file_name = kPerformance.file, .strict = true});
    if (!function) return std::unexpected(std::move(function.error()));
    Value args[] = {state.internals};
    auto built = function->call(args);
    if (!built) return std::unexpected(std::move(built.error()));
    // Set as soon as the interfaces exist, before any accessor is replaced, so a later read
    // through an accessor doesn't build a second set of classes.
    state.performance_built = true;
    auto define_global = state.internals.get("defineGlobal");
    if (!define_global) return std::unexpected(std::move(define_global.error()));
    JSContext* ctx = context.js_context();
    Value global = context.global();
    for (std::size_t i = 0; i < kPerformanceGlobals.size(); ++i) {
        JSAtom atom = performance_atom(ctx, i);
        JSPropertyDescriptor desc;
        const int found = JS_GetOwnProperty(ctx, &desc, global.raw(), atom);
        JS_FreeAtom(ctx, atom);
        if (found < 0) return std::unexpected(context.take_exception());
        // Deleted by the application, and left that way.
        if (found == 0) continue;
        // The getter is kept for the comparison below; the descriptor's other two references
        // aren't needed and are released at once.
        Value getter = Value::adopt(ctx, desc.getter);
        JS_FreeValue(ctx, desc.value);
        JS_FreeValue(ctx, desc.setter);
        // Compares with the getter made for this same position, so performance_getters must keep
        // the order of kPerformanceGlobals. If a script wrote its own "performance" and then reads
        // PerformanceMark, "performance" is a data property with no getter object and is skipped,
        // while the other four are filled in.
        const bool ours = JS_IsObject(getter.raw()) && i < state.performance_getters.size() &&
                          JS_VALUE_GET_PTR(getter.raw()) == JS_VALUE_GET_PTR(state.performance_getters[i].raw());
        if (!ours) continue;
        // The script's result is an object holding each interface under its global name.
        auto value = built->get(kPerformanceGlobals[i]);
        if (!value) return std::unexpected(std::move(value.error()));
        Value define_args[] = {context.string(kPerformanceGlobals[i]), std::move(*value)};
        if (auto r = define_global->call(define_args); !r) return std::unexpected(std::move(r.error()));
    }
    return {};
}

// Getter and setter for the five globals. Unlike a module placeholder, a write here doesn't load
// the script: it replaces the accessor with the written value, which settle_performance later
// leaves alone.
JSValue performance_access(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv, int magic) {
    Context context = Context::from(ctx);
    if (!context) return JS_ThrowInternalError(ctx, "context released");
    const auto index = static_cast<std::size_t>(magic & (kPerformanceSetter - 1));
    // The mask lets through 0 to 7, but there are five names.
    if (index >= kPerformanceGlobals.size()) return JS_ThrowInternalError(ctx, "unknown performance global");
    JSValue global = JS_GetGlobalObject(ctx);
    JSAtom atom = performance_atom(ctx, index);
    JSValue out = JS_UNDEFINED;
    if ((magic & kPerformanceSetter) != 0) {
        // Defined rather than set, because an ordinary set would find this same setter and call it
        // again. The value is duplicated since the define call consumes it.
        const int defined = JS_DefinePropertyValue(ctx, global, atom, JS_DupValue(ctx, argc > 0 ? argv[0] : JS_UNDEFINED),
                                                   JS_PROP_WRITABLE | JS_PROP_CONFIGURABLE);
        if (defined < 0) out = JS_EXCEPTION;
    } else if (auto settled = context.state().performance_built ? Result<void>{} : settle_performance(context);
               !settled) {
        out = detail::throw_error(ctx, settled.error());
    } else {
        // settle_performance has by now put the real value where the accessor was, so this reads a
        // plain property.
        out = JS_GetProperty(ctx, global, atom);
    }
    JS_FreeAtom(ctx, atom);
    JS_FreeValue(ctx, global);
    return out;
}

// Runs as part of installing timer. Each global gets two functions, told apart by
// kPerformanceSetter, and the getter is also noted so that settle_performance can recognise it.
Result<void> add_performance_accessors(const Context& context) {
    auto& state = context.state();
    JSContext* ctx = context.js_context();
    Value global = context.global();
    for (std::size_t i = 0; i < kPerformanceGlobals.size(); ++i) {
        const int magic = static_cast<int>(i);
        JSValue getter = JS_NewCFunctionMagic(ctx, performance_access, "get", 0, JS_CFUNC_generic_magic, magic);
        if (JS_IsException(getter)) return std::unexpected(context.take_exception());
        JSValue setter =
            JS_NewCFunctionMagic(ctx, performance_access, "set", 1, JS_CFUNC_generic_magic, magic | kPerformanceSetter);
        if (JS_IsException(setter)) {
            // The getter has no owner yet at this point; later the define call takes both
            // functions, whether it succeeds or not.
            JS_FreeValue(ctx, getter);
            return std::unexpected(context.take_exception());
        }
        state.performance_getters.push_back(Value::borrow(ctx, getter));
        JSAtom atom = performance_atom(ctx, i);
        const int defined = JS_DefinePropertyGetSet(ctx, global.raw(), atom, getter, setter, JS_PROP_CONFIGURABLE);
        JS_FreeAtom(ctx, atom);
        if (defined < 0) return std::unexpected(context.take_exception());
    }
    return {};
}

}  // namespace

// Called by Runtime::new_context for every context, once its helper object exists and before the
// context is handed out. It fills that object with native helpers, then runs the builtins script,
// which receives it.
Result<void> install_builtins(const Context& context) {
    auto& state = context.state();
    const Value& internals = state.internals;

    // Read from the intrinsics, not evaluated: no parse for every context.
    auto promise = context.global().get("Promise");
    if (!promise) return std::unexpected(std::move(promise.error()));
    auto prototype = promise->get("prototype");
    if (!prototype) return std::unexpected(std::move(prototype.error()));
    auto then = prototype->get("then");
    if (!then) return std::unexpected(std::move(then.error()));
    // Taken while the context is new, so a script that later replaces Promise.prototype.then
    // doesn't change what the host uses.
    state.promise_then = std::move(*then);

    Value report = context.new_function("report", 1, [](const CallInfo& call) -> Result<Value> {
        call.context.report_error(call.arg(0));
        return Value();
    });
    if (auto r = internals.set("report", std::move(report)); !r) return r;

    Value queue = context.new_function("queueMicrotask", 1, [](const CallInfo& call) -> Result<Value> {
        Value callback = call.arg(0);
        // Checked here so that a wrong argument throws a TypeError at the call itself and not
        // later, inside a job.
        if (!callback.is_function())
            return std::unexpected(type_error(
                "Failed to execute 'queueMicrotask': parameter 1 is not of type 'Function'."));
        // The engine takes its own references to a job's arguments, so the callback may go out of
        // scope here.
        JSValueConst argv[] = {callback.raw()};
        if (JS_EnqueueJob(call.context.js_context(), microtask_job, 1, argv) < 0)
            return std::unexpected(call.context.take_exception());
        return Value();
    });
    if (auto r = internals.set("queueMicrotask", std::move(queue)); !r) return r;
    // detachArrayBuffer(buffer): the source side of a transfer.
    Value detach = context.new_function("detachArrayBuffer", 1, [](const CallInfo& call) -> Result<Value> {
        JS_DetachArrayBuffer(call.context.js_context(), call.arg(0).raw());
        return Value();
    });
    if (auto r = internals.set("detachArrayBuffer", std::move(detach)); !r) return r;
    // makeClone(...args): the clone algorithm, made at the first clone from
    // its own script, which the context's other builtins pass what it uses.
    Value make_clone = context.new_function("makeClone", 0, [](const CallInfo& call) -> Result<Value> {
        auto function = call.context.eval_static(kClone.source, {.file_name = kClone.file, .strict = true});
        if (!function) return std::unexpected(std::move(function.error()));
        // The script gets the helper object first, then the caller's arguments in their order, and
        // its result goes back to the caller.
        std::vector<Value> args{call.context.state().internals};
        args.insert(args.end(), call.args.begin(), call.args.end());
        return function->call(args);
    });
    if (auto r = internals.set("makeClone", std::move(make_clone)); !r) return r;
    if (auto r = internals.set("veskVersion", context.string(kVeskVersion)); !r) return r;
    if (auto r = internals.set("veskRevision", context.string(kVeskRevision)); !r) return r;
    // Console and encoding natives go into every context, enabled or not, which is why their rows
    // in kEmbedded have none.
    if (auto r = install_console_natives(context, internals); !r) return r;
    if (auto r = install_encoding_natives(context, internals); !r) return r;
    // Last, because the script is handed the helpers set above.
    return run_embedded(context, kBuiltins.source, kBuiltins.file);
}

// Installs one module at once, without looking at its dependencies, its placeholders or the
// enabled list; enable_modules and install_now deal with those.
Result<void> install_module(const Context& context, std::string_view name) {
    // Timer has no row in kEmbedded: its natives need no script at install time, and its script
    // half waits behind the performance accessors.
    if (name == "timer") {
        if (auto r = install_timer_module(context); !r) return r;
        return add_performance_accessors(context);
    }
    for (const auto& module : kEmbedded) {
        if (module.name != name) continue;
        // Natives come first, so the script finds them on the helper object when it runs.
        if (module.natives) {
            if (auto r = module.natives(context, context.state().internals); !r) return r;
        }
        return run_embedded(context, module.script.source, module.script.file);
    }
    return std::unexpected(host_error(kCodeNotSupported, fmt::format("module not available: {}", name)));
}

}  // namespace detail

}  // namespace vesk
