#pragma once
// The agent tool catalogue: the 51 tools through which an agent, by way of
// its mini-app, reads and drives mini-apps, the in-app browser and cloud
// functions, and the tool call that runs one of them.
//
// Each tool turns the agent's arguments into exactly one control method with
// its params (or a usage message), declares its effect and the action the
// user approves, and may reshape the control result before the agent sees it.
// `call_agent_tool` runs the handler first (bad arguments fail before any
// approval question), then the approval gate, then the control router
// in-process, then the shaper and the encoding for the agent.
//
// `approved` comes from the calling mini-app: only mini-apps on the
// agent-granted list reach the tool call, and that list is what keeps the
// flag honest.
//
// Threads: the catalogue is built once and then read-only; everything here is
// a pure function of its inputs except the upload check (file system and the
// home folder) and the services, which the host installs at start.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/control/messages.h"

namespace ostrel::agent {

using orvane::control::JsonValue;

enum class ToolEffect : std::uint8_t { Read, Write, Sensitive, Varies };
// "read", "write", "sensitive", "varies".
std::string_view to_string(ToolEffect effect);

struct DeclaredAction {
    std::string_view id;                   // "browser.click"
    std::vector<std::string_view> params;  // argument names shown to the user
};

struct ToolConsent {
    DeclaredAction action;
    std::string_view title;  // "{param}" stands for that argument's display text
};

// What a handler and a shaper see: the agent's argument object, then what the
// call knows of its caller.
struct ToolCallContext {
    const JsonValue& arguments;
    std::optional<std::string> caller_app_id;
    // Only for the surface tools: the caller is the app the main window shows,
    // and the caller's presentation is not marked shown.
    bool caller_in_main = false;
    bool caller_not_shown = false;
};

struct ControlCall {
    std::string method;
    JsonValue params;  // null for the tools that send none
    // Arguments the consent card shows as the call will really use them (the
    // parsed URL, the checked file paths) in place of the agent's text; an
    // object of argument names, or null.
    JsonValue shown;
};

// Why a tool's arguments make no control call, or its answer cannot be
// shaped. The text is what the agent reads after the tool's name.
struct ToolError {
    enum class Kind : std::uint8_t {
        BadArgument,        // an argument is missing, of the wrong type or not allowed
        NotUsersApp,        // `app` names no mini-app of the signed-in user
        NotCaptured,        // no captured request has that id
        DirectoryNotReady,  // the host's app directory is not ready for the current identity
    };
    Kind kind = Kind::BadArgument;
    std::string text;
    friend bool operator==(const ToolError&, const ToolError&) = default;
};
inline const std::string& to_string(const ToolError& error) { return error.text; }

using ToolHandler = std::expected<ControlCall, ToolError> (*)(const ToolCallContext&);
using ToolResultShaper = std::expected<JsonValue, ToolError> (*)(const ToolCallContext&, JsonValue result);
using ToolSchemaFn = JsonValue (*)();

struct ToolDef {
    std::string_view name;
    std::string_view description;
    std::optional<ToolConsent> consent;
    ToolResultShaper shape_result = nullptr;
    ToolSchemaFn input_schema = nullptr;
    ToolHandler handler = nullptr;
    ToolEffect effect = ToolEffect::Read;
    bool placement = false;
};

// The 51 tools in catalogue order; built on first use, then unchanged.
const std::vector<const ToolDef*>& tool_catalogue();
// The first tool whose name equals `name` byte for byte.
const ToolDef* find_tool(std::string_view name);
// The listing record {name, description, inputSchema, effect, consent?}.
JsonValue describe_tool(const ToolDef& tool);
// Every tool's listing record as one compact JSON array.
std::string tool_listing_json();

struct ConsentRequest {
    std::string title;
    std::string detail;
    JsonValue params;  // object: declared name -> display text
    std::string id;
    bool ask_every_time = false;
};

ConsentRequest build_consent_request(const ToolConsent& consent, bool ask_every_time, const ToolCallContext& context);
// The argument as the user sees it, at most 200 characters (a cut value ends
// with "…").
std::string consent_display_text(const JsonValue& arguments, std::string_view name);

struct ToolImage {
    std::string mime_type;
    std::string data;  // base64
};
struct ToolOutput {
    std::string text;
    std::vector<ToolImage> images;
};
struct ToolFailure {
    std::string code;  // "failed", "too_large"
    std::string message;
};
std::expected<ToolOutput, ToolFailure> encode_tool_output(JsonValue result);

// The result of one tool call as its JSON record: {status "ok", text,
// images?}, {status "error", code, text} or {status "needs-approval", effect,
// title, detail, action {id, params}}.
struct ToolResult {
    JsonValue record;
    std::string status() const;
    std::string json_text() const;
};

// Where a mini-app is presented, as the surface tools ask it of the host.
struct CallerSurface {
    bool own_surface = false;  // presented in a surface of its own
    bool shown = false;        // its presentation is marked shown
    // Own surface: 2 or 3 listed as shown (3 selected), 4 not listed; else 0
    // when the main window shows it, 1 when it does not.
    std::uint8_t place = 0;
};

// What the tool call needs of the host.
struct ToolServices {
    // Runs one control request in-process. Unset: every call answers the
    // error "unavailable".
    std::function<orvane::control::ControlResponse(orvane::control::ControlRequest)> router;
    // The home mini-app's id; unset: the application context's.
    std::function<std::optional<std::string>()> home_app_id;
    // The current identity's mini-app ids, or DirectoryNotReady. Unset: the
    // directory is not ready, so no id is one of the user's.
    std::function<std::expected<std::vector<std::string>, ToolError>()> app_directory;
    // Where the calling mini-app is presented; unset or none: not known, so a
    // surface tool opens in the main region.
    std::function<std::optional<CallerSurface>(std::string_view app_id)> surface_status;
};
// Into the registered agent bridge (agent_bridge.h); dropped while none is.
void install_tool_services(ToolServices services);

// Runs `tool` for an agent; every failure is a result with status "error".
// Blocks on the control router: call it from a blocking-pool thread. The
// router runs under the thread's consent mode (Approved when `approved`, else
// Deny), and the thread is back in Ask afterwards; an exception from the
// router passes through after that reset.
ToolResult call_agent_tool(const ToolDef& tool, JsonValue arguments, bool approved,
                           std::optional<std::string> caller_app_id);

// The canonical path of `path` when it may be handed to a web page or
// uploaded, else why not: the seven rules over the canonical path and home
// folder. The tools pass the canonical path on, so that a link put at the
// name afterwards is refused by the reader's O_NOFOLLOW open rather than
// followed.
// A refusal is BadArgument with the reason ("no such file", "outside the home
// folder", ...).
std::expected<std::filesystem::path, ToolError> checked_upload_path(std::string_view path,
                                                                    const std::optional<std::filesystem::path>& home);
// The same with the user's home folder, read at each call.
std::expected<std::filesystem::path, ToolError> home_checked_upload_path(std::string_view path);
// Why `path` may not be handed to a web page or uploaded, or none when it may.
std::optional<std::string> upload_path_problem(std::string_view path, const std::optional<std::filesystem::path>& home);
// The same with the user's home folder, read at each call, as the base: the
// rule the product's upload policy applies to every browser file upload.
std::optional<std::string> home_upload_problem(std::string_view path);
// A string of more than 16384 characters cut to them plus "… [{count} chars]";
// absent gives null; other values unchanged.
JsonValue clip_long_text(const std::optional<JsonValue>& value);
// "••• ({count} chars)".
std::string mask_value(std::string_view text);

}  // namespace ostrel::agent
