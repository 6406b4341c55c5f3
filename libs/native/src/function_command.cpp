/*
 * Turns a "function" command line into one control request and prints the reply. The arguments go
 * through glue_payload_values and parse_command_line, then the chosen subcommand builds its
 * params: payloads are parsed and upload paths resolved here, before the host is asked. "list"
 * reduces the reply to compact entries and can print them as text; the other three print the reply
 * as JSON unchanged. Helpers hand back failures as plain text, and run_function_command prints
 * that text and derives the exit code from it.
 */
#include "function_command.h"

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app_listing.h"
#include "command_parse.h"
#include "orvane/base/atomic_file.h"
#include "orvane/base/text.h"
#include "orvane/control/browser_output.h"
#include "orvane/control/endpoint.h"
#include "orvane/control/failure_kinds.h"
#include "orvane/control/messages.h"

namespace ostrel::native {
namespace {

namespace fs = std::filesystem;
using orvane::control::Json;
using Failure = std::string;

constexpr std::string_view kCompatibility = "Accepted for compatibility; output is already JSON";

// The first argument is a path: at most PATH_MAX and its NUL.
constexpr std::size_t kFirstArgumentBytes = 4096 + 1;

// The stem of the process's own first argument, else "ostrel".
std::string program_stem() {
    // The kernel separates the arguments with NUL, so the cut leaves the first one:
    // "/opt/bin/demo.bin", NUL, "function" gives the stem "demo". An unreadable file leaves an
    // empty stem, which becomes "ostrel" below.
    const auto head = orvane::base::read_file_head("/proc/self/cmdline", kFirstArgumentBytes).value_or(std::string());
    const std::string first = head.substr(0, head.find('\0'));
    const std::string stem = fs::path(first).stem().string();
    // The stem goes into the help text, so a name that is not valid UTF-8 is replaced too.
    if (stem.empty() || orvane::base::lossy_utf8(stem) != stem) return "ostrel";
    return stem;
}

// A payload value may begin with a hyphen: glued to its option, the parser
// cannot take it for an option of its own.
std::vector<std::string> glue_payload_values(std::span<const std::string> args) {
    std::vector<std::string> glued;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // {"--payload", "-5"} becomes {"--payload=-5"}, and ++i skips the value just taken. A last
        // "--payload" with nothing after it passes through as it is and is left to the parser.
        if (args[i] == "--payload" && i + 1 < args.size()) {
            glued.push_back("--payload=" + args[++i]);
            continue;
        }
        glued.push_back(args[i]);
    }
    return glued;
}

// Reduces a manifest entry to name, effect and description and drops its other fields. A string
// name wins over default_name; without either the entry is refused. The effect is copied whatever
// its type, so format_function_line checks it again.
std::expected<Json, Failure> compact_function_entry(const Json& entry, std::optional<std::string_view> default_name) {
    Json out = Json::object();
    if (entry.is_object() && entry.contains("name") && entry["name"].is_string()) out["name"] = entry["name"];
    else if (default_name) out["name"] = std::string(*default_name);
    else return std::unexpected(Failure("function.list entry was missing name"));
    if (entry.is_object() && entry.contains("effect")) out["effect"] = entry["effect"];
    // The first non-empty string wins: {"description": "", "summary": "Adds"} gives the
    // description "Adds".
    for (const char* key : {"description", "summary"}) {
        if (entry.is_object() && entry.contains(key) && entry[key].is_string() && !entry[key].get<std::string>().empty()) {
            out["description"] = entry[key];
            break;
        }
    }
    return out;
}

// Expects an entry from compact_function_entry, which guarantees a string name and, if present, a
// string description. {"name": "sum"} becomes "sum", a tab and "write", the effect printed when
// the entry has no textual one.
std::string format_function_line(const Json& entry) {
    std::string line = entry["name"].get<std::string>() + "\t";
    line += entry.contains("effect") && entry["effect"].is_string() ? entry["effect"].get<std::string>() : "write";
    if (entry.contains("description")) line += "\t" + collapse_whitespace(entry["description"].get<std::string>());
    return line;
}

std::expected<std::string, Failure> resolve_upload_file(const std::string& given) {
    const std::string trimmed(orvane::base::trim_white_space(given));
    if (trimmed.empty()) return std::unexpected(Failure("(usage): upload file path cannot be empty"));
    fs::path path(trimmed);
    std::error_code ec;
    if (path.is_relative()) {
        // A relative path is resolved against this process's directory, since the host that
        // receives the path may run in another.
        const auto here = fs::current_path(ec);
        if (ec) return std::unexpected(Failure("current directory unavailable"));
        path = here / path;
    }
    // canonical fails for a path that does not exist and follows symbolic links, so the host
    // receives an absolute path to the real target.
    const auto canonical = fs::canonical(path, ec);
    if (ec) return std::unexpected(fmt::format("Cloud upload file does not exist ({})", path.string()));
    const auto status = fs::status(canonical, ec);
    if (ec) return std::unexpected(fmt::format("Cloud upload file does not exist ({})", canonical.string()));
    if (fs::is_directory(status) || fs::is_symlink(status))
        return std::unexpected(Failure("upload path must refer to a file"));
    return orvane::base::lossy_utf8(canonical.native());
}

std::expected<Json, Failure> parse_payload(const std::optional<std::string>& payload) {
    if (!payload) return Json(nullptr);
    // With exceptions off, a syntax error comes back as a discarded value. An empty string is such
    // an error, unlike an absent option, which is a null payload.
    Json value = Json::parse(*payload, nullptr, false);
    if (value.is_discarded()) return std::unexpected(Failure("function payload is not valid JSON"));
    return value;
}

void print_json(const Json& value, bool pretty) { (void)orvane::control::print_json_value(value, pretty); }

// One round trip to the host. Of a failure only the message is kept; a reply without a value
// becomes null, which print_list refuses and the other subcommands print.
std::expected<Json, Failure> ask(const orvane::control::ControlClient& client, std::string_view method, Json params) {
    auto answer = client.round_trip(method, orvane::control::JsonValue(std::move(params)));
    if (!answer) return std::unexpected(std::move(answer.error().message));
    if (!*answer) return Json(nullptr);
    return (*answer)->get();
}

// The list output: the compact entries, the reply's app, the upload entry.
std::expected<void, Failure> print_list(const Json& reply, bool json, bool pretty) {
    if (!reply.is_object() || !reply.contains("functions") || !reply["functions"].is_array())
        return std::unexpected(Failure("function.list response did not include functions"));
    Json out = Json::object();
    out["functions"] = Json::array();
    for (const auto& entry : reply["functions"]) {
        auto compact = compact_function_entry(entry, std::nullopt);
        // One bad entry fails the whole list, before anything has been printed.
        if (!compact) return std::unexpected(std::move(compact.error()));
        out["functions"].push_back(std::move(*compact));
    }
    if (reply.contains("app")) out["app"] = reply["app"];
    if (reply.contains("upload") && !reply["upload"].is_null()) {
        // The upload entry may lack a name and is then listed as "upload".
        auto compact = compact_function_entry(reply["upload"], "upload");
        if (!compact) return std::unexpected(std::move(compact.error()));
        out["upload"] = std::move(*compact);
    }
    if (json || pretty) {
        print_json(out, pretty);
        return {};
    }
    std::string text;
    if (!out.contains("upload") && out["functions"].empty()) text = "No public functions.\n";
    for (const auto& entry : out["functions"]) text += format_function_line(entry) + "\n";
    if (out.contains("upload")) text += format_function_line(out["upload"]) + "\n";
    std::fputs(text.c_str(), stdout);
    return {};
}

}  // namespace

std::int32_t run_function_command(const orvane::control::ControlClient& client, std::span<const std::string> args) {
    CLI::App app("Call Quennet functions through this product's logged-in session", program_stem() + " function");
    app.require_subcommand(1);
    std::string app_id;
    // The parser does not enforce --app, so "help" works without it; the check for an empty target
    // after parsing does.
    auto* app_option = app.add_option("--app", app_id, "Target ovapp / Quennet worker id. Required; there is no default");
    app_option->option_text("APP");
    // parse_command_line looks "help" up by name, so the subcommand must exist; the empty group
    // keeps it out of the help text.
    app.add_subcommand("help", "")->group("");

    struct Flags {
        bool json = false;
        bool pretty = false;
    };
    // The parser writes into these variables by reference, so they have to live until it has run.
    Flags list_flags, info_flags, invoke_flags, upload_flags;
    std::string info_name, invoke_name, upload_file;
    std::optional<std::string> invoke_payload, upload_payload;
    // Adds the format flags to a subcommand. Only "list" reads flags.json; the others accept
    // --json but hide it. fallthrough hands options the subcommand does not know to the parent, so
    // "list --app x" works as well as "--app x list".
    const auto formats = [](CLI::App* sub, Flags& flags, bool hidden) {
        auto* json = sub->add_flag("--json", flags.json, hidden ? std::string(kCompatibility) : std::string());
        if (hidden) json->group("");
        auto* pretty = sub->add_flag("--pretty", flags.pretty);
        json->excludes(pretty);
        pretty->excludes(json);
        sub->fallthrough();
    };
    auto* list = app.add_subcommand("list", "List function names, effects and descriptions; use info for schemas");
    formats(list, list_flags, false);
    auto* info = app.add_subcommand("info", "Show one function contract as compact JSON (--pretty for indentation)");
    info->add_option("--name", info_name)->required()->option_text("NAME");
    formats(info, info_flags, true);
    auto* invoke = app.add_subcommand("invoke", "Invoke a function with a JSON payload");
    invoke->add_option("--name", invoke_name)->required()->option_text("NAME");
    invoke->add_option("--payload", invoke_payload)->option_text("PAYLOAD");
    formats(invoke, invoke_flags, true);
    auto* upload = app.add_subcommand("upload", "Upload a file to a function endpoint");
    upload->add_option("--file", upload_file)->required()->option_text("FILE");
    upload->add_option("--payload", upload_payload)->option_text("PAYLOAD");
    formats(upload, upload_flags, true);

    if (auto ended = parse_command_line(app, glue_payload_values(args))) return *ended;

    const auto fail = [](const Failure& failure) {
        std::fputs(fmt::format("Error: {}\n", failure).c_str(), stderr);
        return orvane::control::exit_code_for_error(orvane::control::CommandError(failure));
    };
    const std::string target(orvane::base::trim_white_space(app_id));
    if (target.empty()) return fail("(usage): --app is required and cannot be empty");

    std::expected<void, Failure> done;
    if (list->parsed()) {
        auto reply = ask(client, "function.list", Json{{"app", target}});
        done = reply ? print_list(*reply, list_flags.json, list_flags.pretty)
                     : std::expected<void, Failure>(std::unexpect, std::move(reply.error()));
    } else {
        std::string_view method;
        Json params = Json::object();
        params["app"] = target;
        bool pretty = false;
        // Holds a failure found while building params, so the command ends before a request is
        // sent.
        std::optional<Failure> early;
        if (info->parsed()) {
            method = "function.info";
            params["name"] = info_name;
            pretty = info_flags.pretty;
        } else if (invoke->parsed()) {
            method = "function.invoke";
            params["name"] = invoke_name;
            auto payload = parse_payload(invoke_payload);
            // params carries "payload" even when the option was not given; it is then null.
            if (payload) params["payload"] = std::move(*payload);
            else early = std::move(payload.error());
            pretty = invoke_flags.pretty;
        } else {
            method = "function.upload";
            auto file = resolve_upload_file(upload_file);
            if (file) {
                params["file"] = std::move(*file);
                auto payload = parse_payload(upload_payload);
                if (payload) params["payload"] = std::move(*payload);
                else early = std::move(payload.error());
            } else {
                early = std::move(file.error());
            }
            pretty = upload_flags.pretty;
        }
        if (early) return fail(*early);
        auto reply = ask(client, method, std::move(params));
        if (reply) print_json(*reply, pretty);
        else done = std::unexpected(std::move(reply.error()));
    }
    if (!done) return fail(done.error());
    std::fflush(stdout);
    return 0;
}

}  // namespace ostrel::native
