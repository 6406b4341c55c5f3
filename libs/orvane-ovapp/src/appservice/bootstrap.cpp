/*
 * Builds the script context a mini-app's logic runs in and evaluates the logic entry there. The
 * part that depends on no app can be prepared ahead and parked as the worker's spare; binding then
 * adds one instance's policy, storage and extensions. prepare_logic_context joins both: it waits
 * for the grants, takes the spare or builds a context, reads the entry on the shared runtime, runs
 * it and only then stores the context in the worker. The waits for grants, source and development
 * mocks are raced against the session's end, and a context that is not stored is torn down.
 */
#include <orvane/ovapp/appservice/bootstrap.h>

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <orvane/base/asset_reader.h>
#include <orvane/base/limits.h>
#include <orvane/log/tagged_log.h>
#include <orvane/messaging/async_receive.h>
#include <orvane/ovapp/common/async_runtime.h>
#include <orvane/ovapp/appservice/event_bus.h>
#include <orvane/ovapp/appservice/extension_registry.h>
#include <orvane/ovapp/appservice/network_policy.h>
#include <orvane/ovapp/appservice/runtime_context.h>
#include <vesk/async.h>
#include <vesk/modules.h>
#include <vesk/web_storage.h>

#include "orvane/ovapp/common/first_of.h"
#include "common/log_line.h"

namespace orvane::ovapp::appservice {
namespace {

using log::Level;

// Runs after the page script: keeps the real timer functions for setData
// before application code can replace them, and hides the capture hook.
constexpr std::string_view kCaptureTimersScript =
    "globalThis.__ovCaptureTimers();\n"
    "delete globalThis.__ovCaptureTimers;\n";

// Both steps are needed: defineProperty stops scripts from replacing the global itself, freeze
// stops them from replacing its properties. The freeze is shallow, so objects held by those
// properties are not frozen by it.
constexpr std::string_view kSealVeskScript =
    "Object.defineProperty(globalThis, 'Vesk', {\n"
    "  value: globalThis.Vesk, writable: false, configurable: false\n"
    "});\n"
    "Object.freeze(globalThis.Vesk);\n";

// Static scripts of ours: compiled once per runtime.
vesk::Result<void> evaluate(const vesk::Context& context, std::string_view source) {
    auto done = context.eval_static(source);
    if (!done) return std::unexpected(done.error());
    return {};
}

// The logic modules this runtime has built in; the others are logged once.
std::vector<std::string_view> available_logic_modules() {
    std::vector<std::string_view> available;
    std::string missing;
    for (auto name : kLogicModules) {
        if (vesk::is_module_available(name)) {
            available.push_back(name);
        } else {
            missing += missing.empty() ? "" : ", ";
            missing += name;
        }
    }
    // The initialiser of a local static runs once per process, even when several workers arrive
    // together, so only the first call's missing list is logged. The returned list is computed
    // anew on each call.
    static const bool logged = [&] {
        if (!missing.empty()) ovapp::detail::log_service_event(Level::Debug, {}, "Vesk modules not built into this runtime: {}", missing);
        return true;
    }();
    (void)logged;
    return available;
}

// Initialises the registered extensions in a freshly bound context. A failing extension is logged
// and the next one still runs, so the context is usable whatever happens here. The guard lives
// until the function returns because `selected` holds bare pointers into the registry's entries.
void run_extensions(const vesk::Context& context, const InstanceRef& instance, WorkerId worker) {
    if (!extension_registry_created()) return;
    auto guard = lock_extension_registry();
    // Regular instances get every extension, the other kinds only those registered with
    // all_instances.
    const bool every = instance->kind() == OvAppKind::Regular;
    std::vector<ScriptExtension*> selected;
    for (const auto& entry : guard.entries()) {
        if (every || entry.all_instances) selected.push_back(entry.extension.get());
    }
    ovapp::detail::log_service_event(Level::Info, {instance->app_id()}, "[Worker {}] Initializing {} user-registered extensions", worker,
             selected.size());
    // The logged number counts within the selection, not within the registry: when entry 0 is left
    // out for this instance, a failure of entry 1 is reported as "#0".
    for (std::size_t index = 0; index < selected.size(); ++index) {
        vesk::Result<void> done;
        try {
            done = selected[index]->initialise(context);
        } catch (const std::exception& e) {
            // Turned into an ordinary error result, so that a throwing extension is logged like
            // one that returned a failure and the exception does not leave the loop.
            done = std::unexpected(vesk::host_error(vesk::kCodeInternal, e.what()));
        }
        if (!done) {
            ovapp::detail::log_service_event(Level::Error, {instance->app_id()}, "[Worker {}] Failed to initialize user extension #{}: {}",
                     worker, index, vesk::to_string(done.error()));
        }
    }
}

// Runs `step` against the session's end. None when the session ended first,
// or ended while the step finished (its result is dropped then).
template <class T>
asio::awaitable<std::optional<T>> unless_terminated(InstanceRef instance, asio::awaitable<T> step) {
    // Lives in this coroutine's frame and is filled by `stepping`, so it has to be declared before
    // the race and stay in place until the race is over.
    std::optional<T> result;
    auto stepping = result_into(std::move(step), result);
    auto first = co_await first_of(std::move(stepping), instance->await_session_terminated());
    // Index 0 is the step. The flag is read as well because the session may have ended in the same
    // turn in which the step won; the caller would otherwise go on working for a finished session.
    if (first != 0 || instance->session_terminated()) co_return std::nullopt;
    co_return result;
}

// Gives the wait a value, since unless_terminated keeps the step's result in an optional, which
// cannot hold void.
asio::awaitable<bool> grants_settled(InstanceRef instance) {
    co_await instance->await_grants_settled();
    co_return true;
}

// The logic entry as script text, or the source error.
using LogicText = vesk::Result<std::string>;

vesk::Error source_error(std::string_view code, std::string message) {
    return vesk::host_error(code, std::move(message));
}

// The entry inside a bundle directory, opened confined to it: a ".." or a link
// that leads out of the bundle is refused like a missing file.
LogicText read_bundle_text(const std::filesystem::path& dir, const std::string& entry) {
    // Used for the messages only; the file is opened from `dir` and `entry` below. relative_path
    // drops a leading root, because joining "/bundle" with "/logic.js" would otherwise give
    // "/logic.js" and name the wrong file.
    const auto path = dir / std::filesystem::path(entry).relative_path();
    auto reader = platform::open_asset_reader(dir, entry);
    if (!reader) {
        using Kind = platform::PlatformError::Kind;
        if (reader.error().kind == Kind::AssetNotFound)
            return std::unexpected(source_error("E_NOT_FOUND", fmt::format("failed to read {}: no such file", path.string())));
        if (reader.error().kind == Kind::InvalidParameter)
            return std::unexpected(
                source_error("E_NOT_FOUND", fmt::format("failed to read {}: path leaves the bundle", path.string())));
        return std::unexpected(source_error("E_IO", fmt::format("failed to read {}: cannot open file", path.string())));
    }
    auto text = reader->read_all(orvane::base::kMaxLogicEntryBytes);
    // A file over the limit keeps the system's error text, so the log tells an oversized entry
    // from one that could not be read; other read errors get the short message.
    if (!text && text.error() == std::errc::file_too_large)
        return std::unexpected(source_error("E_IO", fmt::format("failed to read {}: {}", path.string(), text.error().message())));
    if (!text) return std::unexpected(source_error("E_IO", fmt::format("failed to read {}", path.string())));
    return std::move(*text);
}

// Unlike for a bundle, every failure to open is reported as E_NOT_FOUND here; the reader's own
// text in brackets tells the causes apart. The size limit is the same one.
LogicText read_builtin_logic(const std::filesystem::path& assets_dir, const std::string& asset_path) {
    auto reader = platform::open_asset_reader(assets_dir, asset_path);
    if (!reader) {
        return std::unexpected(source_error(
            "E_NOT_FOUND", fmt::format("builtin ovapp logic not found: {} ({})", asset_path, platform::to_string(reader.error()))));
    }
    auto text = reader->read_all(orvane::base::kMaxLogicEntryBytes);
    if (!text) {
        return std::unexpected(source_error(
            "E_IO", fmt::format("failed to read builtin ovapp logic: {} ({})", asset_path, text.error().message())));
    }
    return std::move(*text);
}

// Reads on the shared runtime (file reads block) and hands the text back.
asio::awaitable<LogicText> read_off_worker(std::move_only_function<LogicText()> read) {
    auto [sender, receiver] = messaging::oneshot<LogicText>();
    // The job owns the sender. If the job is destroyed before it ran, the sender goes with it and
    // the receive below ends without a value. The result of send is ignored because the waiting
    // side may be gone already, when the session ended during the read; the text is then simply
    // dropped.
    asio::post(ovapp::shared_runtime(),
               [read = std::move(read), sender = std::move(sender)]() mutable { (void)sender.send(read()); });
    auto read_done = co_await messaging::async_receive(receiver, asio::use_awaitable);
    if (!read_done) co_return std::unexpected(source_error("E_IO", "logic source read was abandoned"));
    co_return std::move(*read_done);
}

// Finds and loads the logic entry; none when logic is disabled.
asio::awaitable<std::optional<LogicText>> load_logic_source(LogicSource where) {
    // No entry means disabled logic, which is not an error: the caller still installs the context,
    // only without running a script.
    if (!where.entry) co_return std::nullopt;
    const std::string& entry = *where.entry;
    // Checked before anything is read; "main.mjs" or a bare "main" is refused with the
    // not-supported code.
    if (std::filesystem::path(entry).extension() != ".js") {
        co_return LogicText(std::unexpected(
            source_error(vesk::kCodeNotSupported, fmt::format("ovapp logic entry must be a .js file: {}", entry))));
    }
    // Each reader below captures copies of its paths, because it runs on another thread and may
    // outlive this coroutine when the session ends first.
    std::move_only_function<LogicText()> read;
    // An active bundle directory takes precedence over the source kind, so an instance with one
    // reads its logic there even when its source is a built-in asset.
    if (where.active_bundle_dir) {
        read = [dir = *where.active_bundle_dir, entry] { return read_bundle_text(dir, entry); };
    } else if (where.source.kind == AppSourceOverride::Kind::Installed ||
               where.source.kind == AppSourceOverride::Kind::DevPath) {
        read = [dir = where.bundle_dir, entry] { return read_bundle_text(dir, entry); };
    } else {
        // Slashes are trimmed on both sides so that exactly one joins them: "apps/home/" and
        // "/logic.js" give "apps/home/logic.js". An empty asset_dir gives "/logic.js".
        std::string dir = where.asset_dir;
        while (!dir.empty() && dir.back() == '/') dir.pop_back();
        std::string_view relative = entry;
        while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
        read = [assets = where.assets_dir, path = fmt::format("{}/{}", dir, relative)] {
            return read_builtin_logic(assets, path);
        };
    }
    auto text = co_await read_off_worker(std::move(read));
    co_return std::optional<LogicText>(std::move(text));
}

// Tears a half-built context down and lets it go.
asio::awaitable<void> abandon(vesk::Context context) {
    // The teardown is awaited first because it still works on the context; releasing comes after
    // it.
    co_await teardown_logic_context(context);
    context.release();
}

// "{file}:{line}: {error}" for a logic entry that did not evaluate: the line
// from the engine's trace of the entry ("    at logic.js:6"), the error as a
// script prints it (the thrown value's text, "SyntaxError: ..."), else its
// message; without a line, "{file}: {error}".
std::string logic_failure_report(std::string_view file_name, const vesk::Error& error) {
    std::string what = error.message;
    // The thrown text replaces the message only when it is a non-empty string; with any other
    // shape of data the engine's message stays.
    if (error.data && error.data->is_object()) {
        const auto thrown = error.data->find("thrown");
        if (thrown != error.data->end() && thrown->is_string() && !thrown->get_ref<const std::string&>().empty())
            what = thrown->get<std::string>();
    }
    const std::string marker = fmt::format("{}:", file_name);
    // Takes the first usable hit in the trace. With the file name "logic.js", "    at logic.js:6"
    // gives start at the 6 and the report "logic.js:6: ...". A hit without digits after the colon
    // is passed over and the search goes on one character further.
    for (auto at = error.stack.find(marker); at != std::string::npos; at = error.stack.find(marker, at + 1)) {
        // The name must begin a word or follow a bracket, so that "lib/logic.js:3" is not taken
        // for the entry "logic.js".
        if (at > 0 && error.stack[at - 1] != ' ' && error.stack[at - 1] != '(') continue;
        auto digits = at + marker.size();
        const auto start = digits;
        while (digits < error.stack.size() && error.stack[digits] >= '0' && error.stack[digits] <= '9') ++digits;
        if (digits > start) return fmt::format("{}:{}: {}", file_name, error.stack.substr(start, digits - start), what);
    }
    return fmt::format("{}: {}", file_name, what);
}

// After a failed logic entry: the app and each of its pages registered empty,
// one by one (the entry may have registered some before it failed), so that
// the pages open and show the failure instead of leaving the window blank.
void register_stand_in_logic(vesk::Context& context, const LogicInstance& instance) {
    // The results of these evaluations are dropped: the failure that matters has been reported
    // already, and one registration that fails must not keep the remaining pages from getting
    // theirs.
    vesk::EvalOptions options;
    options.file_name = "<ovapp-logic-stand-in>";
    (void)context.eval("__registerApp({}, '[]');", options);
    // The path is written as a JSON string, which quotes and escapes it for the script, so a quote
    // or backslash in it cannot end the literal early. Invalid UTF-8 is replaced, since dump would
    // throw on it by default.
    for (const auto& path : instance.page_paths()) {
        (void)context.eval(fmt::format("__registerPage({}, {{ data: {{}} }}, '{{\"handlers\":[]}}');",
                                       nlohmann::json(path).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)),
                           options);
    }
}

// Steps 15 and 16: the development mock wait, then the logic. False when the
// context must not be installed (the session ended, or the wait failed).
asio::awaitable<bool> run_logic(vesk::Context context, InstanceRef instance, WorkerId worker, std::string logic) {
    const ovapp::detail::LogTags fields{instance->app_id()};
    // The optional call gives undefined when no such function is defined, so there is nothing to
    // wait for then.
    auto waiting = vesk::eval_and_await(context, "globalThis.__ovWaitForDevMocks?.()", "<ovapp-dev-mocks>");
    auto raced = unless_terminated(instance, std::move(waiting));
    auto mocks = co_await std::move(raced);
    // Two layers: an empty optional means the session ended, which is not logged; an error inside
    // it means the wait itself failed.
    if (!mocks) co_return false;
    if (!*mocks) {
        ovapp::detail::log_service_event(Level::Error, fields, "[Worker {}] Logic was not started: {}", worker,
                                         vesk::to_string(mocks->error()));
        co_return false;
    }
    // The same name goes to the engine and to logic_failure_report. They must agree, or the
    // entry's line is not found in the trace and the report loses its line number.
    const std::string file_name = instance->logic_source().entry.value_or("logic.js");
    vesk::EvalOptions options;
    options.file_name = file_name;
    if (auto ran = context.eval(logic, options); !ran) {
        auto report = logic_failure_report(file_name, ran.error());
        ovapp::detail::log_service_event(Level::Error, fields, "[Worker {}] eval logic JS failed: {}", worker, report);
        instance->logic_failed(std::move(report));
        register_stand_in_logic(context, *instance);
    } else {
        ovapp::detail::log_service_event(Level::Info, fields, "[Worker {}] Successfully loaded logic JS", worker);
    }
    co_return true;
}

}  // namespace

// Fills worker.logic_context, or leaves the context held there untouched when it returns early.
// The instance is taken by value and so stays alive across the suspensions; the worker is taken by
// reference and must outlive the coroutine.
asio::awaitable<void> prepare_logic_context(LogicWorker& worker, InstanceRef instance) {
    const ovapp::detail::LogTags fields{instance->app_id()};
    const WorkerId id = worker.id;

    auto grants = grants_settled(instance);
    auto raced_grants = unless_terminated(instance, std::move(grants));
    auto settled = co_await std::move(raced_grants);
    if (!settled) co_return;

    vesk::Context context;
    // The exchange leaves an empty context behind, so the spare is used once and
    // refill_spare_logic_context sees that a new one is needed.
    if (worker.spare_context) {
        context = bind_logic_context(std::exchange(worker.spare_context, vesk::Context()), instance, id);
    } else {
        auto built = build_logic_context(*worker.runtime, instance, id);
        // Already logged by build_logic_context, with the step that failed.
        if (!built) co_return;
        context = std::move(*built);
    }

    auto loading = load_logic_source(instance->logic_source());
    auto raced_load = unless_terminated(instance, std::move(loading));
    auto loaded = co_await std::move(raced_load);
    // `loaded` has three layers: empty outside when the session ended, empty inside when logic is
    // disabled, and innermost the text or the read error. Only the outer case prevents
    // installation at this point; disabled logic and a failed read both install a context in which
    // no entry ran.
    bool install = loaded.has_value();
    if (install) {
        if (!*loaded) {
            ovapp::detail::log_service_event(Level::Info, fields, "[Worker {}] Logic disabled; skipping JS bootstrap", id);
        } else if (!**loaded) {
            ovapp::detail::log_service_event(Level::Error, fields, "[Worker {}] Failed to load logic source: {}", id,
                                             vesk::to_string((**loaded).error()));
        } else {
            // Passes a second handle to the same script context, so what the logic sets up there
            // is present in the one stored or abandoned below.
            auto running = run_logic(context, instance, id, std::move(***loaded));
            install = co_await std::move(running);
        }
    }
    if (!install) {
        auto abandoning = abandon(std::move(context));
        co_await std::move(abandoning);
        co_return;
    }
    worker.logic_context = std::move(context);  // releases the context held before
}

namespace {

// The steps of prepare_unbound_logic_context; a failure names its step.
struct StepFailure {
    // Worded to follow "Failed to": the step "create JS context" is logged as "Failed to create JS
    // context: ...". It is a view, so it must be given string literals.
    std::string_view step;
    vesk::Error error;
};

// Does everything that needs no instance, which is what lets the result serve as a spare. It stops
// at the first failing step, and the partly built context goes out of scope with the return.
std::expected<vesk::Context, StepFailure> prepare_steps(vesk::Runtime& runtime) {
    // Everything built here stays alive: no collection while it is built.
    vesk::Runtime::CollectionPause pause(runtime);
    auto created = runtime.new_context();
    if (!created) return std::unexpected(StepFailure{"create JS context", created.error()});
    vesk::Context context = std::move(*created);
    auto failed = [](std::string_view step, const vesk::Error& error) {
        return std::unexpected(StepFailure{step, error});
    };
    if (auto done = install_app_runtime(context); !done) return failed("initialize App runtime", done.error());
    if (auto done = install_page_runtime(context); !done) return failed("initialize PageInstance runtime", done.error());
    if (auto done = install_plugin_runtime(context); !done) return failed("initialize Plugin runtime", done.error());
    event_bus_registry(context);
    const auto modules = available_logic_modules();
    // Most logic uses few of them: each is installed when first used.
    if (auto done = context.enable_modules(modules, vesk::ModuleLoading::OnFirstUse); !done) {
        return failed("initialize Vesk modules", done.error());
    }
    if (auto done = evaluate(context, kCaptureTimersScript); !done) {
        return failed("capture timers for setData", done.error());
    }
    if (auto done = context.set_global("ov", context.new_object()); !done) {
        return failed("initialize the ov namespace", done.error());
    }
    // Comes last because a frozen object accepts no new properties: anything added directly to
    // Vesk has to be there before this.
    if (auto done = evaluate(context, kSealVeskScript); !done) return failed("seal reserved Vesk namespace", done.error());
    return context;
}

}  // namespace

// Unlike build_logic_context this leaves the runtime's network policy alone: the policy belongs to
// the runtime, not to the context prepared here. The failed step's name is dropped and only the
// error is returned.
vesk::Result<vesk::Context> prepare_unbound_logic_context(vesk::Runtime& runtime) {
    auto prepared = prepare_steps(runtime);
    if (!prepared) return std::unexpected(std::move(prepared.error().error));
    return std::move(*prepared);
}

// Turns an unbound context into the instance's own and hands it back. Used for spares and fresh
// contexts alike, so any setting that depends on the app belongs here and not in prepare_steps.
vesk::Context bind_logic_context(vesk::Context context, const InstanceRef& instance, WorkerId worker) {
    install_runtime_context(context, instance);
    // Set on the runtime and replaced on each binding, so a spare prepared under another policy
    // gets this app's rules before any extension or logic runs.
    vesk::set_network_policy(context.runtime(), app_network_policy(instance));
    vesk::set_private_addresses_allowed(context.runtime(), instance->private_addresses_allowed());
    context.set_console_identity(vesk::ConsoleIdentity{instance->app_id(), std::string(log::kLogicScope)});
    // An empty path means the instance has no storage file, and none is set then.
    if (auto file = instance->local_storage_file(); !file.empty()) vesk::set_local_storage_file(context, std::move(file));
    // After the policy, console identity and storage, so that extensions already start under the
    // app's own settings.
    run_extensions(context, instance, worker);
    ovapp::detail::log_service_event(Level::Info, {instance->app_id()}, "[Worker {}] Created JS context", worker);
    return context;
}

vesk::Result<vesk::Context> build_logic_context(vesk::Runtime& runtime, const InstanceRef& instance,
                                                WorkerId worker) {
    // Until the app's policy is bound, and for good when the set-up fails.
    vesk::set_network_policy(runtime, deny_all_network_policy());
    vesk::set_private_addresses_allowed(runtime, false);
    auto prepared = prepare_steps(runtime);
    if (!prepared) {
        const auto& failure = prepared.error();
        ovapp::detail::log_service_event(Level::Error, {instance->app_id()}, "[Worker {}] Failed to {}: {}", worker,
                                         failure.step, vesk::to_string(failure.error));
        return std::unexpected(failure.error);
    }
    return bind_logic_context(std::move(*prepared), instance, worker);
}

// Does nothing while a spare is held or when the worker has no runtime. A failure is harmless to
// the next app, because prepare_logic_context builds a context itself when it finds no spare.
void refill_spare_logic_context(LogicWorker& worker) {
    if (worker.spare_context || !worker.runtime) return;
    auto prepared = prepare_unbound_logic_context(*worker.runtime);
    if (prepared) {
        worker.spare_context = std::move(*prepared);
        return;
    }
    // Shared by all workers of the process: only the first failure is logged, with that worker's
    // id, and later ones pass silently.
    static std::once_flag logged;
    std::call_once(logged, [&] {
        ovapp::detail::log_service_event(Level::Debug, {}, "[Worker {}] No spare JS context: {}", worker.id,
                                         vesk::to_string(prepared.error()));
    });
}

}  // namespace orvane::ovapp::appservice
