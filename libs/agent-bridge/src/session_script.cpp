/*
 * Lets scripts spawn, drive and end agent sessions, answering with promises or, for a bad receiver
 * or argument, with a direct error. Script values are converted while the call is still on the
 * stack, so the tasks that follow hold plain C++ data. `start` spawns a coroutine on the call's
 * worker; spawning, writing, killing and disposing go on through `on_shared_runtime`, while
 * reading waits on the worker itself. Directory and limits calls settle their promise before they
 * return. After a wait, the promise's context is looked up again, because it may have closed in
 * the meantime.
 */
#include "session_script.h"

#include <cmath>
#include <filesystem>

#include <fmt/format.h>
#include <vesk/async.h>

#include "orvane/base/json_read_helpers.h"
#include "orvane/base/json_reader.h"
#include "orvane/base/json_record.h"
#include "orvane/base/text.h"
#include "orvane/ovapp/appservice/runtime_context.h"
#include "orvane/ovapp/bridge/browser_authority.h"
#include "orvane/ovapp/bridge/session.h"
#include "orvane/ovapp/core/ovapp.h"
#include "ostrel/agent/detect.h"
#include "ostrel/agent/locate.h"
#include "ostrel/agent/mcp_relay.h"
#include "ostrel/agent/script_api.h"
#include "ostrel/agent/session.h"
#include "ostrel/pal/paths.h"
#include "shared_runtime_wait.h"

namespace ostrel::agent {

// Tasks call this after a co_await, when the script context may already have closed, so the
// context is derived from the promise at that moment instead of being carried along by the caller.
void reject_in_context(const vesk::PromiseCapability& promise, const vesk::Error& error) {
    if (vesk::Context::from(promise.promise.js_context())) (void)promise.reject(error);
}

namespace {

namespace fs = std::filesystem;
namespace json = orvane::json;
using Ms = std::chrono::milliseconds;

// host_error sets the code; the name is replaced afterwards so that a script sees a TypeError, as
// it would for a wrong argument to a built-in function.
vesk::Error type_error(std::string message) {
    vesk::Error error = vesk::host_error("E_TYPE", std::move(message));
    error.name = "TypeError";
    return error;
}

// For work that threw or never delivered a value. Failures the session code reports itself arrive
// as an AgentError and go through agent_error_to_api_error instead.
vesk::Error task_failed(std::string_view reason) {
    return vesk::host_error("E_ERROR", fmt::format("agent-cli task failed: {}", reason));
}

// A script value's JSON text; a value without a JSON form reads as the text
// "undefined", which every options reader refuses.
vesk::Result<std::string> options_text(const vesk::Value& value) {
    auto text = value.to_json_text();
    // Only this code is turned into text. Other conversion errors keep their own code and reach
    // the script unchanged, not as an "invalid options" TypeError.
    if (!text && text.error().code == "E_INVALID_DATA") return std::string("undefined");
    return text;
}

// The bounded-number rule: finite values clamped to [low, high], the fraction
// dropped; absent, null or not finite: the default.
std::uint64_t bounded(const std::optional<double>& value, std::uint64_t low, std::uint64_t high, std::uint64_t fallback) {
    // The finite check has to come before the clamp, since a NaN would pass through std::clamp and
    // its cast to an integer is undefined.
    if (!value || !std::isfinite(*value)) return fallback;
    // With the range 1 to 2048, 0.5 is cut to 0 and then raised to 1, while 5000 becomes 2048. A
    // negative number becomes the low bound, not the default.
    const double clamped = std::clamp(std::trunc(*value), static_cast<double>(low), static_cast<double>(high));
    return static_cast<std::uint64_t>(clamped);
}

// A record of optional numbers (kill and read options).
std::expected<std::vector<std::optional<double>>, std::string> read_numbers(std::string_view text,
                                                                              const json::RecordSpec& shape) {
    // The result has one slot for each field of `shape`, in the order of the spec, and a field
    // that is not given leaves its slot empty. With kReadSpec, {"max":10} gives an empty slot 0
    // and 10 in slot 1.
    auto values = json::parse_document(text, [&](json::Reader& r) -> json::Result<std::vector<std::optional<double>>> {
        std::vector<std::optional<double>> out(shape.fields.size());
        auto status = json::read_record(r, shape, [&](std::size_t i) {
            return json::read_optional(r, out[i], [&] { return r.read_float(); });
        });
        if (!status) return std::unexpected(status.error());
        return out;
    });
    if (!values) return std::unexpected(values.error().to_string());
    return *values;
}

// Reads optional options with `shape`; the error is the TypeError "invalid
// {what}: {description}".
std::expected<std::vector<std::optional<double>>, vesk::Error> read_options(const vesk::Value& value,
                                                                            const json::RecordSpec& shape,
                                                                            std::string_view what) {
    // Missing options give the same result as an empty object: slots that are all empty, which
    // `bounded` later turns into the defaults. The size must match the spec, because the tasks
    // index the vector without a check.
    if (value.is_nullish()) return std::vector<std::optional<double>>(shape.fields.size());
    auto text = options_text(value);
    if (!text) return std::unexpected(std::move(text.error()));
    auto numbers = read_numbers(*text, shape);
    if (!numbers) return std::unexpected(type_error(fmt::format("invalid {}: {}", what, numbers.error())));
    return *numbers;
}

// The position of a name in these tables is its index in the vector from read_options. kill_task
// reads slot 0, read_task slots 0 and 1, so a reordered or inserted field must be followed there.
constexpr json::Field kKillFields[] = {{"graceMs"}};
constexpr json::RecordSpec kKillSpec{"KillOptions", kKillFields};
constexpr json::Field kReadFields[] = {{"timeoutMs"}, {"max"}};
constexpr json::RecordSpec kReadSpec{"ReadOptions", kReadFields};

// Takes JSON text, not a script value, because the text can be made without a context. It is
// parsed in the promise's own context, found only now.
void settle_json(const vesk::PromiseCapability& promise, std::string_view text) {
    auto context = vesk::Context::from(promise.promise.js_context());
    if (!context) return;
    auto value = context.parse_json(text);
    // Text that does not parse still settles the promise, with a rejection, so that a script
    // awaiting it does not hang.
    if (!value) {
        (void)promise.reject(vesk::host_error("E_ERROR", value.error().message));
        return;
    }
    (void)promise.resolve(*value);
}

void settle_undefined(const vesk::PromiseCapability& promise) {
    if (auto context = vesk::Context::from(promise.promise.js_context())) (void)promise.resolve(context.undefined());
}

// Starts `task` on the call's worker and returns its promise.
vesk::Result<vesk::Value> start(const vesk::Context& context,
                                std::function<asio::awaitable<void>(vesk::PromiseCapability)> task) {
    auto promise = context.new_promise();
    if (!promise) return std::unexpected(std::move(promise.error()));
    // The promise value is copied out first, because the next statement moves the capability into
    // the task.
    vesk::Value result = promise->promise;
    // `task` is destroyed when this function returns, while the coroutine it made may still be
    // running. The lambdas passed in are therefore plain functions that call a coroutine taking
    // its arguments by value. A lambda that was itself a coroutine would lose its captures at its
    // first suspension.
    if (!vesk::spawn_tracked(context, task(std::move(*promise))))
        return std::unexpected(vesk::host_error(vesk::kCodeAbort, "logic context is closing"));
    return result;
}

// Common ending for operations that have no result value: `work` runs on the shared runtime, and
// the promise is settled back on the worker with undefined or an error.
asio::awaitable<void> settle_write(vesk::PromiseCapability promise,
                                   asio::awaitable<std::expected<void, AgentError>> work) {
    auto written = co_await on_shared_runtime(std::move(work));
    // There are two layers of failure. The outer one holds text, for work that threw or whose
    // result never came; the inner one is the AgentError that the work returned. The outer layer
    // must be tested first, since the inner exists only if it holds a value.
    if (!written) co_return reject_in_context(promise, task_failed(written.error()));
    if (!*written) co_return reject_in_context(promise, agent_error_to_api_error(written->error()));
    settle_undefined(promise);
}

asio::awaitable<std::expected<void, AgentError>> send_mcp(std::string id, std::string line, std::string channel) {
    // The line rule of send first, then the session.
    if (line.find('\n') != std::string::npos)
        co_return std::unexpected(AgentError::with_message(AgentErrorKind::LineInvalid, "line must not contain '\\n'"));
    // The limit is inclusive and counts bytes, not characters: a line of 1048576 bytes passes, one
    // of 1048577 is refused.
    if (line.size() > (1u << 20))
        co_return std::unexpected(AgentError::with_message(
            AgentErrorKind::LineInvalid, fmt::format("line is {} bytes; the limit is 1048576", line.size())));
    auto session = find_session(id);
    if (!session) co_return std::unexpected(session.error());
    // An exited session can still be found by its id, so finding it is not enough to know that it
    // can take a line.
    if (session_exited(**session)) co_return std::unexpected(AgentError::session(AgentErrorKind::SessionClosed, id));
    const McpRelay* found = session_relay(**session);
    // A session without a relay is reported as a failed write that names the cause, since the
    // session itself exists and is running.
    if (!found)
        co_return std::unexpected(
            AgentError::with_message(AgentErrorKind::WriteFailed, fmt::format("{} was not spawned with mcp: true", id)));
    // Copied before the wait, so that send_line is called on an object in this coroutine's frame
    // and not through a pointer obtained from the session.
    const McpRelay relay = *found;
    // Only `line` is moved; `channel` is still needed for the message below.
    auto sent = co_await relay.send_line(channel, std::move(line));
    if (sent) co_return std::expected<void, AgentError>{};
    // A channel with nothing connected gets a text of its own that names the session and the
    // channel. Other relay errors pass on the relay's text.
    if (sent.error().not_connected)
        co_return std::unexpected(AgentError::with_message(
            AgentErrorKind::WriteFailed,
            fmt::format("the MCP relay of {} is not connected on channel '{}'", id, channel)));
    co_return std::unexpected(AgentError::with_message(AgentErrorKind::WriteFailed, "MCP relay: " + sent.error().text));
}


// Gives kill_session, whose result is not used, the result type settle_write expects. The one
// error returned here is that of an id that find_session does not know.
asio::awaitable<std::expected<void, AgentError>> kill_by_id(std::string id, Ms grace) {
    auto session = find_session(id);
    if (!session) co_return std::unexpected(session.error());
    co_await kill_session(*session, grace);
    co_return std::expected<void, AgentError>{};
}

// Does no lookup of its own and returns no AgentError, so a disposal fails for the script only
// when dispose_session throws or its result never arrives.
asio::awaitable<std::expected<void, AgentError>> dispose_by_id(std::string id) {
    co_await dispose_session(std::move(id));
    co_return std::expected<void, AgentError>{};
}

using Numbers = std::expected<std::vector<std::optional<double>>, vesk::Error>;

// `options` may hold an error: a bad options object is found during the call but reported here, so
// the script gets a rejected promise and not a direct error.
asio::awaitable<void> read_task(vesk::PromiseCapability promise, std::string id, Numbers options) {
    if (!options) co_return reject_in_context(promise, options.error());
    // Slot 0 is timeoutMs, from 0 to 60000 with 20000 as the default; slot 1 is max, from 1 to
    // 2048 with 256 as the default. A timeoutMs of 90000 thus waits for at most 60000.
    const Ms timeout(bounded((*options)[0], 0, 60000, 20000));
    const std::size_t max = bounded((*options)[1], 1, 2048, 256);
    // On the worker itself: the wait holds no lock and no thread.
    auto result = co_await read_session(id, timeout, max);
    if (!result) co_return reject_in_context(promise, agent_error_to_api_error(result.error()));
    settle_json(promise, *result);
}

asio::awaitable<void> kill_task(vesk::PromiseCapability promise, std::string id, Numbers options) {
    if (!options) co_return reject_in_context(promise, options.error());
    // The grace period is 2000 ms unless given. An explicit 0 stays 0 and does not fall back to
    // the default.
    const Ms grace(bounded((*options)[0], 0, 60000, 2000));
    co_await settle_write(std::move(promise), kill_by_id(id, grace));
}

// ---- Spawn options ----------------------------------------------------------

constexpr json::Field kSpawnFields[] = {{"program", true}, {"args"},  {"cwd", true}, {"env"},
                                        {"programPath"},   {"label"}, {"mcp"}};
// As with the other specs, the order of the fields is a contract: the case numbers in
// read_spawn_options are positions in kSpawnFields.
constexpr json::RecordSpec kSpawnSpec{"SpawnOptions", kSpawnFields};

std::expected<LaunchRequest, std::string> read_spawn_options(std::string_view text) {
    auto request = json::parse_document(text, [](json::Reader& r) -> json::Result<LaunchRequest> {
        LaunchRequest out;
        auto status = json::read_record(r, kSpawnSpec, [&](std::size_t i) -> json::Status {
            // Case 0 is program, then args, cwd, env, programPath and label in turn; mcp, at 6,
            // takes the default branch. A field added to the table needs a case before it, or it
            // would be read into out.mcp.
            switch (i) {
            case 0: {
                auto name = r.read_string();
                if (!name) return std::unexpected(name.error());
                // The name is checked while parsing, so an unknown program is refused through
                // r.error like any other malformed option. What is stored is the table's name for
                // it, not the script's text.
                auto known = parse_known_program_name(*name);
                if (!known) return std::unexpected(r.error(to_string(known.error())));
                out.program = std::string((*known)->name);
                return {};
            }
            case 1: return json::read_into(out.args, json::read_string_list(r));
            case 2: return json::read_into(out.cwd, r.read_string());
            case 3: {
                // A null env counts as no env at all. It has to be consumed here, because read_map
                // expects a map.
                auto is_null = r.try_null();
                if (!is_null) return std::unexpected(is_null.error());
                if (*is_null) return {};
                return json::read_map(r, [&](std::string key) -> json::Status {
                    std::optional<std::string> value;
                    // A null value is kept as an entry without a value, which differs from a name
                    // that is not there: {"A":null} stores A with nullopt, {} stores nothing.
                    auto read = json::read_optional(r, value, [&] { return r.read_string(); });
                    if (!read) return read;
                    out.env[std::move(key)] = std::move(value);
                    return {};
                });
            }
            case 4: return json::read_optional(r, out.program_path, [&] { return r.read_string(); });
            case 5: return json::read_optional(r, out.label, [&] { return r.read_string(); });
            default: return json::read_into(out.mcp, r.read_bool());
            }
        });
        if (!status) return std::unexpected(status.error());
        return out;
    });
    if (!request) return std::unexpected(request.error().to_string());
    return std::move(*request);
}

// The grant is judged before the options, so a caller without one gets the refusal even if its
// options are malformed too.
asio::awaitable<void> spawn_task(vesk::PromiseCapability promise, std::optional<vesk::Error> refusal,
                                 std::expected<LaunchRequest, vesk::Error> request) {
    if (refusal) co_return reject_in_context(promise, *refusal);
    if (!request) co_return reject_in_context(promise, request.error());
    // Done ahead of the launch, and only for a spawn that got past both checks above.
    configure_detect_cache_location();
    auto launched = co_await on_shared_runtime(launch_agent_session(std::move(*request)));
    // As in settle_write, the outer failure is a thrown or lost result and the inner one an
    // AgentError.
    if (!launched) co_return reject_in_context(promise, task_failed(launched.error()));
    if (!*launched) co_return reject_in_context(promise, agent_error_to_api_error(launched->error()));
    // Needed afresh after the wait: the session object is built in this context, and with the
    // context gone there is no promise left to settle.
    auto context = vesk::Context::from(promise.promise.js_context());
    if (!context) co_return;
    auto session = wrap_agent_session(context, std::move(**launched));
    if (!session) co_return reject_in_context(promise, session.error());
    (void)promise.resolve(*session);
}

vesk::Result<vesk::Value> spawn_member(const vesk::CallInfo& call) {
    const vesk::Value options = call.arg(0);
    // The one failure reported directly. A missing grant and unreadable options are carried into
    // the task and reject the promise.
    if (!options.is_object()) return std::unexpected(type_error("Not JS Object"));
    auto refusal = require_agent_grant(call.context);
    // Only a starting value, since the variable needs some state; each branch below replaces it.
    std::expected<LaunchRequest, vesk::Error> request = std::unexpected(vesk::Error{});
    if (auto text = options_text(options); !text) {
        request = std::unexpected(std::move(text.error()));
    } else if (auto read = read_spawn_options(*text); !read) {
        request = std::unexpected(
            type_error(fmt::format("{}: invalid {}: {}", "E_AGENT_SPAWN_FAILED", "spawn options", read.error())));
    } else {
        // The owner is taken from the calling context and is not among the option fields, so a
        // script cannot name another one.
        read->owner = agent_owner_id(call.context);
        request = std::move(*read);
    }
    // Mutable, because the captures are moved out into the coroutine. The lambda can thus be used
    // once, which fits `start`, where it is called a single time.
    return start(call.context, [refusal = std::move(refusal), request = std::move(request)](
                                   vesk::PromiseCapability promise) mutable {
        return spawn_task(std::move(promise), std::move(refusal), std::move(request));
    });
}

// ---- Directories ------------------------------------------------------------

AgentError cwd_invalid(std::string text) { return AgentError::with_message(AgentErrorKind::CwdInvalid, std::move(text)); }

// The directory rule: `text` trimmed, an ov:// reference through `grant`, else
// an absolute path; canonicalised, and a directory.
std::expected<std::string, AgentError> resolve_directory_reference(
    std::string_view text, const std::function<std::expected<fs::path, std::string>(std::string_view)>& grant) {
    const std::string ref(orvane::base::trim_white_space(text));
    if (ref.empty()) return std::unexpected(cwd_invalid("empty directory reference"));
    // System calls take a path only up to its first NUL, so the directory checked would not be the
    // one the whole text names.
    if (ref.find('\0') != std::string::npos) return std::unexpected(cwd_invalid("directory reference contains NUL"));
    fs::path path;
    if (ref.starts_with("ov://")) {
        auto local = grant(ref);
        // A refused grant is reported as an invalid directory, with the reason the callback gave
        // added to the text.
        if (!local) return std::unexpected(cwd_invalid(fmt::format("{} is not an accessible directory: {}", ref, local.error())));
        path = *local;
    } else if (!fs::path(ref).is_absolute()) {
        // A relative path is refused, not resolved, since its meaning would depend on the current
        // directory of the host process.
        return std::unexpected(cwd_invalid(fmt::format("{} is neither an ov:// directory grant nor an absolute path", ref)));
    } else {
        path = ref;
    }
    std::error_code ec;
    // Follows symbolic links and fails if the path does not exist, so the directory test below and
    // the returned text both concern the final target.
    const fs::path canonical = fs::canonical(path, ec);
    if (ec) return std::unexpected(cwd_invalid(fmt::format("{} does not exist: {}", path.string(), ec.message())));
    if (!fs::is_directory(canonical, ec))
        return std::unexpected(cwd_invalid(fmt::format("{} is not a directory", canonical.string())));
    return orvane::base::lossy_utf8(canonical.native());
}

void settle_directory(const vesk::Context& context, const vesk::PromiseCapability& promise,
                      const std::expected<std::string, AgentError>& directory) {
    if (!directory) return reject_in_context(promise, agent_error_to_api_error(directory.error()));
    (void)promise.resolve(context.string(*directory));
}

// Settles a promise made now with what the worker found synchronously.
vesk::Result<vesk::Value> settled(const vesk::Context& context, std::optional<vesk::Error> refusal,
                                  std::function<std::expected<std::string, AgentError>()> work) {
    auto promise = context.new_promise();
    if (!promise) return std::unexpected(std::move(promise.error()));
    // With a refusal, `work` is not called at all. Without a grant, defaultWorkspace therefore
    // creates no folder and resolveDirectory looks up no path.
    if (refusal)
        (void)promise->reject(*refusal);
    else
        settle_directory(context, *promise, work());
    return promise->promise;
}

// An argument that cannot be made a string is a direct TypeError, while an unusable directory or a
// missing grant rejects the promise.
vesk::Result<vesk::Value> resolve_directory_member(const vesk::CallInfo& call) {
    auto text = call.arg(0).to_string();
    if (!text) return std::unexpected(type_error(text.error().message));
    auto refusal = require_agent_grant(call.context);
    // The lambda may capture by reference because settled calls it before returning. Run later, as
    // a task given to `start`, it would refer to variables that are gone.
    return settled(call.context, std::move(refusal), [&] {
        // An ov:// reference is resolved in the scope of the calling mini-app,
        // which must still be the live session it was.
        return resolve_directory_reference(*text, [&](std::string_view ref) -> std::expected<fs::path, std::string> {
            auto instance = orvane::ovapp::appservice::ovapp_from_js_context(call.context);
            if (!instance) return std::unexpected(instance.error().message);
            auto app = std::dynamic_pointer_cast<orvane::ovapp::OvApp>(*instance);
            if (!app) return std::unexpected(std::string("caller has no app scope"));
            auto local = orvane::ovapp::bridge::check_resource_scope(orvane::ovapp::bridge::host_call_context_for_app(app), ref);
            if (!local) return std::unexpected(orvane::ovapp::to_string(local.error()));
            return *local;
        });
    });
}

// An isolated run keeps the agent's folder with the rest of its state, so
// that the real home stays as it was.
std::optional<fs::path> default_workspace_dir() {
    // A state root of /tmp/run gives /tmp/run/Agent; otherwise a home of /home/a gives
    // /home/a/Ostrel/Agent. With neither, there is no workspace, and the caller reports it.
    if (auto root = ostrel::pal::state_root_override(ostrel::pal::system_env)) return *root / "Agent";
    if (auto home = home_directory()) return *home / "Ostrel" / "Agent";
    return std::nullopt;
}

vesk::Result<vesk::Value> default_workspace_member(const vesk::CallInfo& call) {
    auto refusal = require_agent_grant(call.context);
    return settled(call.context, std::move(refusal), []() -> std::expected<std::string, AgentError> {
        const auto workspace = default_workspace_dir();
        if (!workspace) return std::unexpected(cwd_invalid("no home directory"));
        std::error_code ec;
        // A folder that is already there is no error, so the call can be repeated. Creation must
        // come before the resolving below, which refuses a path that does not exist.
        fs::create_directories(*workspace, ec);
        if (ec) return std::unexpected(cwd_invalid(fmt::format("cannot create {}: {}", workspace->string(), ec.message())));
        return resolve_directory_reference(orvane::base::lossy_utf8(workspace->native()),
                                           [](std::string_view) -> std::expected<fs::path, std::string> {
                                               return std::unexpected(std::string("not a grant"));
                                           });
    });
}

vesk::Result<vesk::Value> limits_member(const vesk::CallInfo& call) {
    auto refusal = require_agent_grant(call.context);
    auto promise = call.context.new_promise();
    if (!promise) return std::unexpected(std::move(promise.error()));
    // The limits, too, are given only to a caller with a grant.
    if (refusal)
        (void)promise->reject(*refusal);
    else
        settle_json(*promise, fmt::format(R"({{"maxRunningSessions":{},"maxLiveSessions":4}})", kMaxRunningSessions));
    return promise->promise;
}

}  // namespace

// `id_of` runs during the call, and its error is returned directly. The id is then copied into the
// task, so nothing in the task refers to the receiver object, and the session is looked up by id
// when the work runs.
std::vector<vesk::HostMethod> agent_session_methods(SessionIdOf id_of) {
    std::vector<vesk::HostMethod> methods;
    methods.push_back({"send", 1, vesk::with_arity_check(1, [id_of](const vesk::CallInfo& call) -> vesk::Result<vesk::Value> {
        auto id = id_of(call);
        if (!id) return std::unexpected(std::move(id.error()));
        auto line = call.arg(0).to_string();
        if (!line) return std::unexpected(type_error(line.error().message));
        return start(call.context, [id = *id, line = *line](vesk::PromiseCapability promise) {
            return settle_write(std::move(promise), send_session_line(id, line));
        });
    })});
    methods.push_back({"sendMcp", 2, vesk::with_arity_check(2, [id_of](const vesk::CallInfo& call) -> vesk::Result<vesk::Value> {
        auto id = id_of(call);
        if (!id) return std::unexpected(std::move(id.error()));
        auto line = call.arg(0).to_string();
        if (!line) return std::unexpected(type_error(line.error().message));
        // The channel is a required argument, converted before the task starts like the line.
        auto channel = call.arg(1).to_string();
        if (!channel) return std::unexpected(type_error(channel.error().message));
        return start(call.context, [id = *id, line = *line, channel = *channel](vesk::PromiseCapability promise) {
            return settle_write(std::move(promise), send_mcp(id, line, channel));
        });
    })});
    methods.push_back({"read", 0, vesk::with_arity_check(0, [id_of](const vesk::CallInfo& call) -> vesk::Result<vesk::Value> {
        auto id = id_of(call);
        if (!id) return std::unexpected(std::move(id.error()));
        // The options are read now, since they are script values, but the result is not tested
        // here: read_task rejects the promise if it holds an error.
        auto options = read_options(call.arg(0), kReadSpec, "read options");
        return start(call.context, [id = *id, options = std::move(options)](vesk::PromiseCapability promise) {
            return read_task(std::move(promise), id, options);
        });
    })});
    methods.push_back({"kill", 0, vesk::with_arity_check(0, [id_of](const vesk::CallInfo& call) -> vesk::Result<vesk::Value> {
        auto id = id_of(call);
        if (!id) return std::unexpected(std::move(id.error()));
        auto options = read_options(call.arg(0), kKillSpec, "kill options");
        return start(call.context, [id = *id, options = std::move(options)](vesk::PromiseCapability promise) {
            return kill_task(std::move(promise), id, options);
        });
    })});
    // Disposing goes through settle_write as well, so the promise is resolved only after
    // dispose_session has ended.
    methods.push_back({"dispose", 0, vesk::with_arity_check(0, [id_of](const vesk::CallInfo& call) -> vesk::Result<vesk::Value> {
        auto id = id_of(call);
        if (!id) return std::unexpected(std::move(id.error()));
        return start(call.context, [id = *id](vesk::PromiseCapability promise) {
            return settle_write(std::move(promise), dispose_by_id(id));
        });
    })});
    return methods;
}

namespace {

// `length` serves twice: as the length of the script function and as the count given to the arity
// check. Plain function pointers allow the tables below to be constexpr.
struct Member {
    const char* name;
    int length;
    vesk::Result<vesk::Value> (*function)(const vesk::CallInfo&);
};

// Stops at the first member that cannot be set and returns that error; the members set before it
// stay on `agent`.
vesk::Result<void> define_members(const vesk::Context& context, const vesk::Value& agent,
                                  std::span<const Member> members) {
    for (const auto& member : members)
        if (auto set = agent.set(member.name, context.new_function(member.name, member.length,
                                                                   vesk::with_arity_check(member.length, member.function)));
            !set)
            return set;
    return {};
}

}  // namespace

vesk::Result<void> install_session_members(const vesk::Context& context, const vesk::Value& agent) {
    static constexpr Member kMembers[] = {{"spawn", 1, &spawn_member},
                                          {"resolveDirectory", 1, &resolve_directory_member},
                                          {"defaultWorkspace", 0, &default_workspace_member}};
    return define_members(context, agent, kMembers);
}

// A table with a single entry, so that limits gets its name, length and arity check in the same
// way as the others.
vesk::Result<void> install_limits_member(const vesk::Context& context, const vesk::Value& agent) {
    static constexpr Member kMembers[] = {{"limits", 0, &limits_member}};
    return define_members(context, agent, kMembers);
}

}  // namespace ostrel::agent
