#include "ostrel/agent/script_api.h"

#include <atomic>

#include <fmt/format.h>
#include <vesk/async.h>

#include "orvane/base/json_read_helpers.h"
#include "orvane/base/json_reader.h"
#include "orvane/base/json_record.h"
#include "orvane/ovapp/appservice/script_caller.h"
#include "ostrel/agent/detect.h"
#include "bridge_state.h"
#include "session_script.h"
#include "shared_runtime_wait.h"
#include "ostrel/agent/session.h"
#include "tool_script.h"

namespace ostrel::agent {
namespace {


// The owner of the sessions a context spawns; kept in the context's store
// for the context's life.
struct AgentOwner {
    explicit AgentOwner(std::uint64_t owner) : id(owner) {}
    std::uint64_t id = 0;
    AgentOwner(const AgentOwner&) = delete;
    AgentOwner& operator=(const AgentOwner&) = delete;
    ~AgentOwner() { on_owner_torn_down(id); }
};

struct AgentSession {
    SessionDescription description;
};

vesk::Error script_error(std::string_view name, std::string_view code, std::string message) {
    vesk::Error error = vesk::host_error(code, std::move(message));
    error.name = std::string(name);
    return error;
}

vesk::Error not_instance_error() {
    return script_error("TypeError", "E_TYPE", fmt::format("Not instance of {}", kAgentSessionTypeName));
}

// Rejects or resolves a promise from a JSON text, in the promise's context;
// nothing when that context is gone.
void settle_with_json(const vesk::PromiseCapability& promise, std::string_view text) {
    auto context = vesk::Context::from(promise.promise.js_context());
    if (!context) return;
    auto value = context.parse_json(text);
    if (!value) {
        (void)promise.reject(script_error("Error", "E_ERROR", value.error().message));
        return;
    }
    (void)promise.resolve(*value);
}

// `refresh` of DetectOptions; other keys skipped, a repeated key refused.
std::expected<bool, std::string> read_detect_options(std::string_view text) {
    namespace json = orvane::json;
    static constexpr json::Field kFields[] = {{"refresh"}};
    static constexpr json::RecordSpec kSpec{"DetectOptions", kFields};
    auto refresh = json::parse_document(text, [](json::Reader& r) -> json::Result<bool> {
        bool value = false;
        auto status = json::read_record(r, kSpec, [&](std::size_t) { return json::read_into(value, r.read_bool()); });
        if (!status) return std::unexpected(status.error());
        return value;
    });
    if (!refresh) return std::unexpected(refresh.error().to_string());
    return *refresh;
}

struct DetectCall {
    std::optional<vesk::Error> refusal;
    std::optional<vesk::Error> options_error;
    std::optional<std::vector<std::string>> names;
    bool refresh = false;
};

asio::awaitable<void> detect_task(vesk::PromiseCapability promise, DetectCall call) {
    if (call.refusal) co_return reject_in_context(promise, *call.refusal);
    if (call.options_error) co_return reject_in_context(promise, *call.options_error);
    configure_detect_cache_location();
    // Kept until the detection, a member of it, has ended: without a bridge
    // nothing else holds the detector.
    auto detector = program_detector();
    auto task = detector->detect_programs(std::move(call.names), call.refresh);
    auto statuses = co_await on_shared_runtime(std::move(task));
    if (!statuses)
        co_return reject_in_context(promise,
                                    script_error("Error", "E_ERROR", "agent-cli task failed: " + statuses.error()));
    settle_with_json(promise, program_status_json(*statuses));
}

vesk::Result<vesk::Value> detect_member(const vesk::CallInfo& call) {
    const vesk::Context& context = call.context;
    DetectCall detect;
    if (const vesk::Value programs = call.arg(0); !programs.is_nullish()) {
        if (!programs.is_array()) return std::unexpected(script_error("TypeError", "E_NOT_ARRAY", "Not JS Array"));
        auto length = programs.get("length");
        if (!length) return std::unexpected(std::move(length.error()));
        const auto count = static_cast<std::uint32_t>(length->as_number().value_or(0));
        std::vector<std::string> names;
        for (std::uint32_t i = 0; i < count; ++i) {
            auto element = programs.get(i);
            if (!element) return std::unexpected(std::move(element.error()));
            auto text = element->to_string();
            if (!text) return std::unexpected(script_error("TypeError", "E_TYPE", text.error().message));
            names.push_back(std::move(*text));
        }
        detect.names = std::move(names);
    }
    const vesk::Value options = call.arg(1);
    if (!options.is_nullish() && !options.is_object())
        return std::unexpected(script_error("TypeError", "E_TYPE", "Not JS Object"));

    detect.refusal = require_agent_grant(context);
    if (!options.is_nullish()) {
        if (auto text = options.to_json_text(); !text) {
            detect.options_error = std::move(text.error());
        } else if (auto refresh = read_detect_options(*text); !refresh) {
            detect.options_error = script_error("TypeError", "E_TYPE", fmt::format("invalid {}: {}", "detect options",
                                                                                   refresh.error()));
        } else {
            detect.refresh = *refresh;
        }
    }
    auto promise = context.new_promise();
    if (!promise) return std::unexpected(std::move(promise.error()));
    vesk::Value result = promise->promise;
    if (!vesk::spawn_tracked(context, detect_task(std::move(*promise), std::move(detect))))
        return std::unexpected(vesk::host_error(vesk::kCodeAbort, "logic context is closing"));
    return result;
}

// A read-only property of AgentSession.
vesk::HostGetter session_getter(std::string name,
                                std::function<vesk::Result<vesk::Value>(const vesk::Context&, const SessionDescription&)> read) {
    return {std::move(name), [read = std::move(read)](const vesk::CallInfo& call) -> vesk::Result<vesk::Value> {
                auto session = call.this_object<AgentSession>();
                if (!session) return std::unexpected(not_instance_error());
                return read(call.context, session->description);
            }};
}

vesk::Result<void> register_session_class(const vesk::Context& context) {
    if (context.class_record<AgentSession>()) return {};
    vesk::HostClass<AgentSession> shape;
    shape.name = "AgentSession";
    shape.global = false;
    shape.construct = [](const vesk::CallInfo&) -> vesk::Result<std::shared_ptr<AgentSession>> {
        return std::unexpected(
            script_error("TypeError", "E_ILLEGAL_CONSTRUCTOR", "an AgentSession comes from ov.ostrel.agent.spawn()"));
    };
    shape.methods = agent_session_methods([](const vesk::CallInfo& call) -> vesk::Result<std::string> {
        auto session = call.this_object<AgentSession>();
        if (!session) return std::unexpected(not_instance_error());
        return session->description.id;
    });
    using Read = const SessionDescription&;
    shape.getters.push_back(session_getter("cwd", [](const vesk::Context& c, Read d) -> vesk::Result<vesk::Value> {
        return c.string(d.cwd);
    }));
    shape.getters.push_back(session_getter("id", [](const vesk::Context& c, Read d) -> vesk::Result<vesk::Value> {
        return c.string(d.id);
    }));
    shape.getters.push_back(session_getter("label", [](const vesk::Context& c, Read d) -> vesk::Result<vesk::Value> {
        return d.label ? c.string(*d.label) : c.null();
    }));
    shape.getters.push_back(session_getter("mcp", [](const vesk::Context& c, Read d) -> vesk::Result<vesk::Value> {
        if (!d.mcp_json) return c.null();
        return c.parse_json(*d.mcp_json);
    }));
    shape.getters.push_back(session_getter("pid", [](const vesk::Context& c, Read d) -> vesk::Result<vesk::Value> {
        return c.number(d.pid);
    }));
    shape.getters.push_back(session_getter("program", [](const vesk::Context& c, Read d) -> vesk::Result<vesk::Value> {
        return c.string(d.program);
    }));
    shape.getters.push_back(
        session_getter("startedAtMs", [](const vesk::Context& c, Read d) -> vesk::Result<vesk::Value> {
            return c.number(static_cast<double>(d.started_at_ms));
        }));
    auto registered = context.register_class(std::move(shape));
    if (!registered) return std::unexpected(std::move(registered.error()));
    return {};
}

}  // namespace

bool set_agent_granted_apps(std::vector<std::string> app_ids) {
    auto bridge = registered_bridge();
    return bridge && bridge->set_granted_apps(std::move(app_ids));
}

bool agent_granted(std::string_view app_id) {
    auto bridge = registered_bridge();
    return bridge && bridge->granted(app_id);
}

std::optional<std::string> calling_app_id(const vesk::Context& context) {
    auto caller = orvane::ovapp::appservice::script_caller(context);
    if (!caller || !*caller) return std::nullopt;
    return (*caller)->app_id;
}

std::optional<vesk::Error> require_agent_grant(const vesk::Context& context) {
    if (auto app_id = calling_app_id(context); app_id && agent_granted(*app_id)) return std::nullopt;
    return agent_error_to_api_error(AgentError{AgentErrorKind::NotGranted, {}});
}

vesk::Error agent_error_to_api_error(const AgentError& error) {
    const std::string_view code = error.kind == AgentErrorKind::NotGranted ? "E_PERMISSION_DENIED" : "E_ERROR";
    return vesk::host_error(code, fmt::format("{}: {}", error_code(error.kind), to_string(error)));
}

vesk::Result<void> install_agent_api(const vesk::Context& context, const vesk::Value& ostrel_namespace) {
    if (require_agent_grant(context)) return {};
    std::uint64_t owner = 0;
    if (auto bridge = registered_bridge()) owner = bridge->next_owner_id();
    if (owner == 0) return {};  // the bridge ended after the grant was read
    // The owner's sessions end with the context: the store releases the owner
    // then (or at once, when the context is already being torn down).
    context.store().insert(std::make_shared<AgentOwner>(owner));

    // The class first: a context without a class registry gets no members.
    if (auto registered = register_session_class(context); !registered) return registered;
    vesk::Value agent = context.new_object();
    if (auto set = agent.set("detect", context.new_function("detect", 0, vesk::with_arity_check(0, &detect_member)));
        !set)
        return set;
    if (auto set = install_session_members(context, agent); !set) return set;
    if (auto set = add_tool_members(context, agent); !set) return set;
    if (auto set = install_limits_member(context, agent); !set) return set;
    return ostrel_namespace.set("agent", std::move(agent));
}

std::optional<std::uint64_t> agent_owner_id(const vesk::Context& context) {
    if (auto owner = context.store().get<AgentOwner>()) return owner->id;
    return std::nullopt;
}

vesk::Result<vesk::Value> wrap_agent_session(const vesk::Context& context, SessionDescription description) {
    return context.wrap(std::make_shared<AgentSession>(AgentSession{std::move(description)}));
}

}  // namespace ostrel::agent
