// The listing, consent requests, the encoding of results for agents, and the
// tool call that ties them to the control router.
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "orvane/app_context/app_context.h"
#include "ostrel/cloud/consent.h"
#include "bridge_state.h"
#include "tool_args.h"

namespace ostrel::agent::tools {
namespace {

// Counted in characters, not bytes. Text of exactly 200 characters is shown whole; 201 or more
// become 199 characters plus an ellipsis, so the shown text never passes 200.
constexpr std::size_t kDisplayChars = 200;
// Measured against the base64 text, not the decoded picture: 7,340,032 characters decode to about
// 5,376 KB.
constexpr std::size_t kImageBytes = 7'340'032;
// Bytes of text kept from a result, 256 KiB. The truncation marker is added on top, so a cut text
// ends up slightly longer than this.
constexpr std::size_t kTextBytes = 262'144;

// Hands out a shared snapshot taken under the lock. A caller keeps its services alive even if
// install_tool_services swaps in new ones during the call, and the lock is not held while the
// hooks run. Null means no bridge is registered or nothing has been installed yet.
std::shared_ptr<const ToolServices> services() {
    auto bridge = registered_bridge();
    if (!bridge) return nullptr;
    auto& state = bridge->state();
    std::lock_guard lock(state.tools_mutex);
    return state.tools;
}

// A running script in a signed-in page is the eval action whatever tool asks
// for it: a js wait is gated like ostrel_browser_eval.
const ToolConsent kJsWaitConsent{{"browser.eval", {"js"}}, "Run JavaScript: {js}"};

// What one particular call needs before it may run. `consent` is borrowed from the tool or from
// kJsWaitConsent and is null when the tool declares no consent action.
struct Gate {
    ToolEffect effect;
    const ToolConsent* consent;
};

// Judges the call, not just the tool. A wait whose `condition` is the string "js" becomes
// Sensitive with the eval consent; any other wait, and any other tool, keeps its declared effect.
// The result may point into `tool`, so `tool` must outlive it.
Gate gate_of(const ToolDef& tool, const Json& args) {
    if (tool.name == "ostrel_browser_wait") {
        const Json* condition = tools::present(args, "condition");
        if (condition && condition->is_string() && condition->get_ref<const std::string&>() == "js")
            return {ToolEffect::Sensitive, &kJsWaitConsent};
    }
    return {tool.effect, tool.consent ? &*tool.consent : nullptr};
}

// Only strings and the strings inside an array are shown: ["a", 1, "b"] gives "a, b", while
// numbers, booleans and objects give empty text.
std::string display_of(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (!value.is_array()) return {};
    std::string joined;
    // A flag rather than a test of `joined` for emptiness, so a leading empty string still gets
    // its separator: ["", "a"] gives ", a".
    bool first = true;
    for (const auto& element : value) {
        if (!element.is_string()) continue;
        if (!first) joined += ", ";
        joined += element.get_ref<const std::string&>();
        first = false;
    }
    return joined;
}

std::string lookup_display(const Json& args, const std::string& name) {
    if (!args.is_object()) return {};
    auto it = args.find(name);
    return it == args.end() ? std::string() : display_of(*it);
}

ToolResult error_result(std::string_view code, std::string text) {
    Json record = Json::object();
    record["status"] = "error";
    record["code"] = code;
    record["text"] = std::move(text);
    return ToolResult{JsonValue(std::move(record))};
}

// Asks for consent instead of running the tool. The record carries the text to show and, under
// `action`, the id and params that identify what is being approved.
ToolResult approval_result(const ConsentRequest& request) {
    Json record = Json::object();
    record["status"] = "needs-approval";
    record["effect"] = request.ask_every_time ? "sensitive" : "write";
    record["title"] = request.title;
    record["detail"] = request.detail;
    Json action = Json::object();
    action["id"] = request.id;
    action["params"] = request.params.get();
    record["action"] = std::move(action);
    return ToolResult{JsonValue(std::move(record))};
}

// A missing member and one that is not a string both read as empty, so callers test for emptiness
// instead of handling a type error.
std::string string_member(const Json& object, std::string_view key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The control error as the agent reads it: the message, then what the data
// object holds besides its `kind`, as compact JSON on a line of its own.
std::string control_error_text(const orvane::control::ControlError& error) {
    // Data that is not an object is left out, and so is an object holding nothing but `kind`. With
    // message "no tab" and data {"kind":"x","tab":3} the agent reads "no tab", then {"tab":3} on
    // the next line.
    if (!error.data || !error.data->get().is_object()) return error.message;
    Json rest = error.data->get();
    rest.erase("kind");
    if (rest.empty()) return error.message;
    // The replace handler swaps invalid UTF-8 for the replacement character; the default one would
    // throw from dump. The other dumps in this file use it for the same reason.
    return fmt::format("{}\n{}", error.message, rest.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace
}  // namespace ostrel::agent::tools

namespace ostrel::agent {


std::string_view to_string(ToolEffect effect) {
    switch (effect) {
        case ToolEffect::Read: return "read";
        case ToolEffect::Write: return "write";
        case ToolEffect::Sensitive: return "sensitive";
        case ToolEffect::Varies: return "varies";
    }
    return "read";
}

const ToolDef* find_tool(std::string_view name) {
    for (const ToolDef* tool : tool_catalogue())
        if (tool->name == name) return tool;
    return nullptr;
}

// Lists the declared effect, which gate_of may raise for a single call. `consent` appears only for
// tools that declare one, with its params in declared order.
JsonValue describe_tool(const ToolDef& tool) {
    tools::Json record = tools::Json::object();
    record["name"] = tool.name;
    record["description"] = tool.description;
    record["inputSchema"] = tool.input_schema().get();
    record["effect"] = to_string(tool.effect);
    if (tool.consent) {
        tools::Json consent = tools::Json::object();
        consent["id"] = tool.consent->action.id;
        consent["params"] = tools::Json::array();
        for (auto param : tool.consent->action.params) consent["params"].push_back(param);
        record["consent"] = std::move(consent);
    }
    return JsonValue(std::move(record));
}

std::string tool_listing_json() {
    tools::Json listing = tools::Json::array();
    for (const ToolDef* tool : tool_catalogue()) listing.push_back(describe_tool(*tool).get());
    return listing.dump(-1, ' ', false, tools::Json::error_handler_t::replace);
}

// The text a consent prompt shows for one argument. A missing argument gives empty text.
std::string consent_display_text(const JsonValue& arguments, std::string_view name) {
    const tools::Json& args = arguments.get();
    const std::string key(name);
    std::string text = tools::lookup_display(args, key);
    // An element with no description falls back to what locates it. For "start_element" the prefix
    // is "start_", so "start_selector" is tried first and then "start_ref"; plain "element" tries
    // "selector" and "ref". If all are blank the text is empty.
    if (name.ends_with("element") && tools::is_blank(text)) {
        const std::string prefix(name.substr(0, name.size() - std::string_view("element").size()));
        text.clear();
        for (const char* fallback : {"selector", "ref"}) {
            std::string candidate = tools::lookup_display(args, prefix + fallback);
            if (!tools::is_blank(candidate)) {
                text = std::move(candidate);
                break;
            }
        }
    }
    // A cut value says so, so that the hidden tail of a script shows as cut.
    if (tools::char_count(text) > tools::kDisplayChars)
        return text.substr(0, tools::char_prefix_bytes(text, tools::kDisplayChars - 1)) + "\u2026";
    return text;
}

ConsentRequest build_consent_request(const ToolConsent& consent, bool ask_every_time, const ToolCallContext& context) {
    ConsentRequest request;
    const std::string_view id = consent.action.id;
    // The part before the first dot picks the title: "browser.eval" gives "browser" and so the
    // browser title. An id without a dot is its own group.
    const std::string_view group = id.substr(0, id.find('.'));
    request.title = group == "app"        ? "Use a Ostrel mini-app"
                    : group == "function" ? "Run a mini-app action"
                                          : "Use the Ostrel browser";
    std::string detail(consent.title);
    tools::Json params = tools::Json::object();
    for (std::string_view name : consent.action.params) {
        const std::string shown = consent_display_text(context.arguments, name);
        // Doubled braces are literal in fmt, so the name js yields "{js}".
        const std::string placeholder = fmt::format("{{{}}}", name);
        std::string replaced;
        // `from` marks how far `detail` has been copied. With js set to "1+1", "Run JavaScript:
        // {js}" becomes "Run JavaScript: 1+1". Each occurrence is replaced, and a name without a
        // placeholder leaves the text as it was.
        std::size_t from = 0;
        for (auto at = detail.find(placeholder); at != std::string::npos; at = detail.find(placeholder, from)) {
            replaced.append(detail, from, at - from);
            replaced += shown;
            from = at + placeholder.size();
        }
        replaced.append(detail, from);
        detail = std::move(replaced);
        // Holds the same display text as the detail, so a long argument appears here in its cut
        // form too.
        params[std::string(name)] = shown;
    }
    request.detail = std::move(detail);
    request.params = JsonValue(std::move(params));
    request.id = std::string(id);
    request.ask_every_time = ask_every_time;
    return request;
}

// Turns a tool's result into text plus at most one image. The image is lifted out of the object
// first so that its base64 never counts towards the text limit or shows up in the JSON.
std::expected<ToolOutput, ToolFailure> encode_tool_output(JsonValue result) {
    tools::Json& value = result.get();
    ToolOutput output;
    if (value.is_object() && value.contains("image")) {
        // The last member takes the image's place; the others keep their order.
        tools::Json image = value["image"];
        tools::Json rest = tools::Json::object();
        // Stays empty when the image is itself the last member, which is then simply dropped.
        // Otherwise {a, image, b, c} becomes {a, c, b}: c fills the gap and is skipped when the
        // loop reaches it again.
        std::optional<std::pair<std::string, tools::Json>> last;
        const std::size_t count = value.size();
        std::size_t i = 0;
        for (auto& [key, member] : value.items()) {
            if (++i == count && key != "image") last.emplace(key, member);
        }
        for (auto& [key, member] : value.items()) {
            if (key == "image") {
                if (last) rest[last->first] = last->second;
                continue;
            }
            if (last && key == last->first) continue;
            rest[key] = member;
        }
        value = std::move(rest);
        const std::string encoding = image.is_object() ? tools::string_member(image, "encoding") : std::string();
        std::string data = image.is_object() ? tools::string_member(image, "data") : std::string();
        if (encoding != "base64" || data.empty())
            return std::unexpected(ToolFailure{"failed", "the image came back in a form that cannot be passed on"});
        // The message reports the decoded size: four base64 characters carry three bytes, so
        // 8,388,608 characters are reported as 6144 KB.
        if (data.size() > tools::kImageBytes)
            return std::unexpected(ToolFailure{
                "too_large", fmt::format("the image is {} KB, too large to pass on; capture the viewport or one "
                                         "element instead",
                                         data.size() * 3 / 4096)});
        output.images.push_back(ToolImage{tools::string_member(image, "mime"), std::move(data)});
    }
    // A null result still needs something for the agent to read. A string is passed on without
    // JSON quotes, and an object that held only an image leaves "{}".
    if (value.is_null()) output.text = "ok";
    else if (value.is_string()) output.text = value.get<std::string>();
    else output.text = value.dump(-1, ' ', false, tools::Json::error_handler_t::replace);
    if (output.text.size() > tools::kTextBytes) {
        const std::size_t total = output.text.size();
        // Steps back while the first byte to be dropped is a UTF-8 continuation byte, so no
        // character is split. If a three-byte character starts at byte 262,143, the cut moves from
        // 262,144 to 262,143 and the whole character goes.
        std::size_t cut = tools::kTextBytes;
        while (cut > 0 && (static_cast<unsigned char>(output.text[cut]) & 0xC0) == 0x80) --cut;
        output.text.resize(cut);
        output.text += fmt::format("\u2026 [truncated: {} of {} bytes shown]", cut, total);
    }
    return output;
}

std::string ToolResult::status() const { return tools::string_member(record.get(), "status"); }

std::string ToolResult::json_text() const { return record->dump(-1, ' ', false, tools::Json::error_handler_t::replace); }

// Replaces the whole set at once. After the swap `shared` holds the old set; it was declared
// before the lock, so it is released after the mutex is unlocked. Without a registered bridge the
// services are discarded.
void install_tool_services(ToolServices services) {
    auto shared = std::make_shared<const ToolServices>(std::move(services));
    auto bridge = registered_bridge();
    if (!bridge) return;
    auto& state = bridge->state();
    std::lock_guard lock(state.tools_mutex);
    state.tools.swap(shared);
}

namespace tools {

Read<std::string> app_argument(const Json& args) {
    auto given = required_string(args, "app");
    if (!given) return given;
    std::string id = trim(*given);
    // Both hooks below are read from this one snapshot, so the home id and the directory come from
    // the same installed set.
    const auto installed = services();
    const std::optional<std::string> home =
        installed && installed->home_app_id ? installed->home_app_id() : orvane::app_context::home_app_id();
    // The directory decides first: while it is not ready, no id counts as the
    // user's, the home mini-app's included.
    std::expected<std::vector<std::string>, ToolError> directory =
        installed && installed->app_directory
            ? installed->app_directory()
            : std::unexpected(ToolError{ToolError::Kind::DirectoryNotReady,
                                        "(unavailable): App directory is not ready for the current identity. Wait "
                                        "for Home to finish loading, then retry."});
    bool known = false;
    if (directory) {
        known = home && *home == id;
        for (const auto& app : *directory) known = known || app == id;
    }
    if (!known)
        return std::unexpected(ToolError{ToolError::Kind::NotUsersApp,
                                         fmt::format("`{}` is not a mini-app of the signed-in user (see ostrel_apps_list)", id)});
    return id;
}

}  // namespace tools

// Runs one tool call: the handler checks the arguments and builds the request, the gate may stop
// it for consent, the router executes it, and the result is shaped and encoded. Each failure
// returned here becomes an error record. A needs-approval record means the caller must call again
// with `approved` set for the action to go ahead.
ToolResult call_agent_tool(const ToolDef& tool, JsonValue arguments, bool approved,
                           std::optional<std::string> caller_app_id) {
    const auto installed = tools::services();
    bool caller_in_main = false;
    bool caller_not_shown = false;
    // The caller's surface matters only to tools that place something. Without a status both flags
    // stay false, and the new surface goes to the main region.
    if (tool.placement && caller_app_id && installed && installed->surface_status) {
        if (const auto status = installed->surface_status(*caller_app_id)) {
            caller_in_main = !status->own_surface && status->place == 0;
            caller_not_shown = !status->shown;
        }
    }
    // `caller_app_id` may be moved from here on, so later lines read it through `context`.
    const ToolCallContext context{arguments, std::move(caller_app_id), caller_in_main, caller_not_shown};
    // Runs before the gate, so bad arguments come back as a usage error and nobody is asked to
    // approve a call that cannot be built.
    auto request = tool.handler(context);
    if (!request) return tools::error_result("usage", fmt::format("{}: {}", tool.name, to_string(request.error())));

    const tools::Gate gate = tools::gate_of(tool, arguments.get());
    // The handler may supply better values for the prompt. They override a copy, so the consent
    // text changes while the arguments the tool works with do not.
    JsonValue shown_arguments = arguments;
    if (request->shown.get().is_object())
        for (const auto& [key, value] : request->shown.get().items()) shown_arguments.get()[key] = value;
    const ToolCallContext shown_context{shown_arguments, context.caller_app_id, caller_in_main, caller_not_shown};
    // Shared by the gate below and by a refusal from inside the router, so both prompts are built
    // from the same consent action and shown arguments.
    const auto approval = [&](bool sensitive) {
        if (!gate.consent) return tools::error_result("internal", fmt::format("{} declares no consent action", tool.name));
        return tools::approval_result(build_consent_request(*gate.consent, sensitive, shown_context));
    };
    // Read and Varies pass. A Varies tool's effect may be known only inside the router, which can
    // still refuse it further down.
    if ((gate.effect == ToolEffect::Write || gate.effect == ToolEffect::Sensitive) && !approved)
        return approval(gate.effect == ToolEffect::Sensitive);

    tools::Json& params = request->params.get();
    // A call that names a tab is left alone; a null `tab_id` counts as not naming one. A caller
    // visible in the main region gets the new surface aside and is recorded as its owner.
    if (tool.placement && params.is_object()) {
        const auto tab = params.find("tab_id");
        if (tab == params.end() || tab->is_null()) {
            // Beside the caller when it is what the main window shows;
            // otherwise the new surface takes the main region.
            const bool aside = caller_in_main && !caller_not_shown;
            params["placement"] = tools::Json{{"region", aside ? "aside" : "main"}};
            if (aside && context.caller_app_id) params["owner"] = *context.caller_app_id;
        }
    }

    if (!installed || !installed->router)
        return tools::error_result("unavailable", "the control router is not available in this build");
    orvane::control::ControlResponse response;
    std::optional<ostrel::cloud::FunctionEffect> consent_needed;
    {
        // A method deep in the router (the cloud-function consent step) reads
        // the decision from this thread instead of asking the user.
        const ostrel::cloud::ConsentModeScope consent(approved ? ostrel::cloud::ConsentModeKind::Approved
                                                               : ostrel::cloud::ConsentModeKind::Deny);
        // Moves the method and params out of `request`, so neither it nor the `params` reference
        // may be used after this.
        response = installed->router(orvane::control::ControlRequest{
            fmt::format("agent-tool-{}", tool.name), std::move(request->method), std::move(request->params)});
        // Must be read before the scope ends, since the refusal is held by `consent`.
        consent_needed = consent.refused_effect();
    }
    // Tested before the response's error, so a refusal for lack of consent turns into an approval
    // request rather than a plain failure.
    if (consent_needed) return approval(*consent_needed == ostrel::cloud::FunctionEffect::Sensitive);
    if (response.error) return tools::error_result(response.error->code, tools::control_error_text(*response.error));
    JsonValue result = response.result.value_or(JsonValue());
    // Done before shaping, so that shape_result sees `covers_caller` and can take it into account.
    if (tool.placement && caller_in_main) {
        // What the agent opened now covers the app that asked for it.
        tools::Json& value = result.get();
        const tools::Json* surface = value.is_object() ? tools::present(value, "surface") : nullptr;
        const tools::Json* region = surface && surface->is_object() ? tools::present(*surface, "region") : nullptr;
        if (region && *region == "main") value["covers_caller"] = true;
    }
    if (tool.shape_result) {
        auto shaped = tool.shape_result(context, std::move(result));
        if (!shaped) return tools::error_result("failed", std::move(shaped.error().text));
        result = std::move(*shaped);
    }
    auto output = encode_tool_output(std::move(result));
    if (!output) return tools::error_result(output.error().code, std::move(output.error().message));
    tools::Json record = tools::Json::object();
    record["status"] = "ok";
    record["text"] = std::move(output->text);
    // `images` is present only when there is one, so a text-only result has just `status` and
    // `text`.
    if (!output->images.empty()) {
        record["images"] = tools::Json::array();
        for (auto& image : output->images)
            record["images"].push_back(tools::Json{{"mimeType", std::move(image.mime_type)}, {"data", std::move(image.data)}});
    }
    return ToolResult{JsonValue(std::move(record))};
}

}  // namespace ostrel::agent
