// The grammar of `browser`: names, help texts and arguments, in help order.
#include "command_grammar.h"

#include <cctype>

namespace orvane::control {

std::string ArgDecl::flag() const {
    if (positional) return "<" + placeholder() + ">";
    std::string name = long_name;
    if (name.empty()) {
        name = id;
        for (char& c : name) c = c == '_' ? '-' : c;
    }
    return "--" + name;
}

std::string ArgDecl::placeholder() const {
    std::string upper = id;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

std::string ArgDecl::display() const {
    if (positional || kind == ValueKind::Switch) return flag();
    return flag() + " <" + placeholder() + ">";
}

namespace {

using K = ValueKind;

const char* const kJsonHelp = "Print JSON output";

ArgDecl tab_arg() { return arg("tab").defaulting("current"); }
ArgDecl json_arg(std::string help = kJsonHelp) { return arg("json", K::Switch).with_help(std::move(help)); }
ArgDecl timeout_arg(std::string help) {
    return arg("timeout_ms", K::U64).defaulting("5000").with_help(std::move(help));
}

void append(std::vector<ArgDecl>& to, std::vector<ArgDecl> more) {
    for (auto& a : more) to.push_back(std::move(a));
}

const char* const kRefHelp = "Element ref from `browser snapshot` (e.g. e12)";
const char* const kCssHelp = "CSS selector";

// Exactly one of the two.
std::vector<ArgDecl> target_args() {
    return {arg("reference").named("ref").with_help(kRefHelp).unless("selector").conflicts("selector"),
            arg("selector").named("css").with_help(kCssHelp).unless("reference")};
}
// At most one of the two.
std::vector<ArgDecl> optional_target_args() {
    return {arg("reference").named("ref").with_help(kRefHelp).conflicts("selector"),
            arg("selector").named("css").with_help(kCssHelp)};
}
std::vector<ArgDecl> action_flags_args() {
    return {arg("index", K::Size).with_help("Index among the selector's matches"),
            timeout_arg("How long to wait for the element to become actionable, in milliseconds"),
            arg("snapshot")
                .one_of({"diff", "full"})
                .with_help("After acting, print what changed (`diff`) or the whole page (`full`)"),
            json_arg()};
}

CommandDecl command(std::string name, std::string help, std::vector<ArgDecl> args,
                    std::vector<CommandDecl> subcommands = {}) {
    return CommandDecl{std::move(name), std::move(help), std::move(args), std::move(subcommands)};
}

// tab, [Target], [ActionFlags]: hover, check, uncheck, scroll-to.
CommandDecl element_command(std::string name, std::string help) {
    std::vector<ArgDecl> args{tab_arg()};
    append(args, target_args());
    append(args, action_flags_args());
    return command(std::move(name), std::move(help), std::move(args));
}

// tab, [Target], own arguments, [ActionFlags], trailing arguments.
CommandDecl action_command(std::string name, std::string help, std::vector<ArgDecl> own,
                           std::vector<ArgDecl> trailing = {}, bool optional_target = false) {
    std::vector<ArgDecl> args{tab_arg()};
    append(args, optional_target ? optional_target_args() : target_args());
    append(args, std::move(own));
    append(args, action_flags_args());
    append(args, std::move(trailing));
    return command(std::move(name), std::move(help), std::move(args));
}

std::vector<CommandDecl> tab_commands() {
    std::vector<CommandDecl> out;
    out.push_back(command("open", "Open a URL in a browser tab",
                          {arg("url").as_positional().as_required(),
                           arg("tab").with_help("Reuse or create a stable tab id"), json_arg()}));
    out.push_back(command("tabs", "List browser tabs", {json_arg()}));
    out.push_back(command("current", "Print the current browser tab", {json_arg()}));
    const std::pair<const char*, const char*> simple[] = {
        {"activate", "Activate a browser tab"},
        {"close", "Close a browser tab"},
        {"reload", "Reload a browser tab"},
        {"back", "Navigate a browser tab back"},
        {"forward", "Navigate a browser tab forward"},
    };
    for (const auto& [name, help] : simple) out.push_back(command(name, help, {tab_arg(), json_arg()}));
    return out;
}

CommandDecl ua_command() {
    return command(
        "ua", "Inspect or override the browser session's complete user-agent string",
        {json_arg("Print compact JSON output").conflicts("pretty"),
         arg("pretty", K::Switch).with_help("Print pretty JSON output")},
        {command("show", "Show the configured override and effective navigator.userAgent", {}),
         command("set", "Set the complete user agent for current and future browser tabs",
                 {arg("user_agent")
                      .as_positional()
                      .as_required()
                      .hyphen_values()
                      .with_help("Complete user-agent string; this does not emulate browser features"),
                  arg("reload", K::Switch).with_help("Reload all open browser tabs after applying the override")}),
         command("reset", "Restore the platform WebView's default user agent",
                 {arg("reload", K::Switch).with_help("Reload all open browser tabs after restoring the default")})});
}

std::vector<CommandDecl> script_and_wait_commands() {
    std::vector<CommandDecl> out;
    out.push_back(command("eval", "Evaluate JavaScript in a browser tab",
                          {tab_arg(), arg("js").as_required(),
                           arg("wait_navigation", K::Switch).with_help("Wait for navigation caused by this script"),
                           arg("complete", K::Switch).with_help("Wait for document.readyState after navigation"),
                           timeout_arg("Navigation wait timeout in milliseconds"), arg("json", K::Switch)}));
    out.push_back(
        command("query", "Query structured information for an element in a browser tab",
                {tab_arg(), arg("selector").named("css").as_required(),
                 arg("full", K::Switch).with_help("Return full text/value instead of truncating"),
                 arg("max_text", K::Size).defaulting("4096").with_help("Maximum text/value characters to include"),
                 json_arg()}));
    out.push_back(command("wait", "Wait for a browser condition",
                          {tab_arg(), arg("loaded", K::Switch).with_help("Wait until document.readyState is complete"),
                           arg("exists").with_help("Wait until a selector exists"),
                           arg("visible").with_help("Wait until a selector is visible"),
                           arg("hidden").with_help("Wait until a selector is absent or hidden"),
                           arg("editable").with_help("Wait until a selector is visible, enabled, and editable"),
                           arg("js").with_help("Wait until JavaScript evaluates to true"),
                           timeout_arg("Timeout in milliseconds"), json_arg()}));
    out.push_back(command("wait-url", "Wait for a browser tab URL",
                          {tab_arg(), arg("url").with_help("Exact URL to wait for"),
                           arg("contains").with_help("Substring that the current URL must contain"),
                           timeout_arg("Timeout in milliseconds"), json_arg()}));
    out.push_back(command(
        "wait-navigation", "Wait until a browser tab navigates away from its current URL",
        {tab_arg(), arg("from_url").with_help("Original URL to compare against"),
         arg("complete", K::Switch).with_help("Also wait until document.readyState is complete after URL changes"),
         timeout_arg("Timeout in milliseconds"), json_arg()}));
    return out;
}

std::vector<CommandDecl> page_and_element_commands() {
    std::vector<CommandDecl> out;
    {
        std::vector<ArgDecl> args{tab_arg()};
        append(args, optional_target_args());
        append(args, {arg("format").one_of({"text", "json", "both"}).with_help("text (default), json, or both"),
                      arg("max_nodes", K::U32), arg("max_chars", K::U32),
                      arg("since_last", K::Switch).with_help("Print only what changed since the previous snapshot"),
                      json_arg()});
        out.push_back(command("snapshot",
                              "Outline the page: roles, names, states and a ref for every element that can be acted on",
                              std::move(args)));
    }
    const auto wait_navigation = [](const char* what) {
        return std::vector<ArgDecl>{
            arg("wait_navigation", K::Switch).with_help(std::string("Wait for navigation caused by this ") + what),
            arg("complete", K::Switch).with_help("Wait for document.readyState after navigation")};
    };
    out.push_back(action_command(
        "click", "Click an element (waits until it is visible, enabled, stable, and not covered)",
        {arg("button").one_of({"left", "right", "middle"}).defaulting("left").with_help("left, right, or middle"),
         arg("click_count", K::U32).defaulting("1").with_help("2 for a double click")},
        wait_navigation("click")));
    out.push_back(element_command("hover", "Move the pointer over an element"));
    out.push_back(action_command("drag", "Drag an element onto another",
                                 {arg("to_ref").conflicts("to_css").with_help("Drop target ref"),
                                  arg("to_css").with_help("Drop target CSS selector")}));
    out.push_back(action_command(
        "type", "Type text at the end of an element's content, key by key (IME composition for non-ASCII text)",
        {arg("text").as_required().hyphen_values(),
         arg("clear", K::Switch).with_help("Clear the current content first")}));
    out.push_back(action_command("fill",
                                 "Replace an element's value (inputs, textareas, date/number/range, contenteditable)",
                                 {arg("text").as_required().hyphen_values()}));
    out.push_back(action_command("select-option", "Choose options of a <select>",
                                 {arg("options")
                                      .named("option")
                                      .as_repeatable()
                                      .unless("option_index")
                                      .with_help("Option value or visible label; repeat for a multiple select"),
                                  arg("option_index", K::U32)
                                      .as_repeatable()
                                      .with_help("Option position (0-based); repeat for a multiple select")}));
    out.push_back(element_command("check", "Check a checkbox, radio, or switch (no-op when already checked)"));
    out.push_back(element_command("uncheck", "Uncheck a checkbox or switch (no-op when already unchecked)"));
    out.push_back(action_command(
        "set-input-files", "Put files on an <input type=file> without the file chooser",
        {arg("files", K::Path).as_positional().as_repeatable().with_help("Files to attach (none clears the input)")}));
    out.push_back(action_command("press", "Press a key on an element, or on whatever has focus",
                                 {arg("key").as_required()}, wait_navigation("key press"), true));
    out.push_back(command("scroll", "Scroll a browser tab by a delta",
                          {tab_arg(), arg("dx", K::Float).defaulting("0").hyphen_values(),
                           arg("dy", K::Float).defaulting("0").hyphen_values(), json_arg()}));
    out.push_back(element_command("scroll-to", "Scroll an element into view"));
    {
        std::vector<ArgDecl> args{tab_arg()};
        append(args, optional_target_args());
        append(args, {arg("max_chars", K::U32),
                      arg("all", K::Switch).with_help("Include navigation, header, footer and sidebars"), json_arg()});
        out.push_back(command("text", "The page's main readable content as Markdown", std::move(args)));
    }
    out.push_back(command(
        "console", "What the page logged: console messages and uncaught errors",
        {tab_arg(), arg("since", K::U64).with_help("Only entries after this seq (from a previous listing's next_seq)"),
         arg("levels").named("level").as_repeatable().with_help("error, warn, info, debug; repeatable"),
         arg("clear", K::Switch)
             .conflicts("since")
             .conflicts("levels")
             .with_help("Clear the captured entries instead of listing them"),
         json_arg()}));
    return out;
}

CommandDecl cookies_command() {
    return command("cookies", "Manage browser cookies", {tab_arg().as_global()},
                   {command("list", "List all cookies in the tab's WebView cookie store",
                            {arg("visible", K::Switch).with_help("Only list cookies visible to the tab's current URL"),
                             arg("pretty", K::Switch).with_help("Print pretty JSON output")}),
                    command("set", "Set a cookie in the tab's WebView cookie store",
                            {arg("url").with_help("Cookie URL; defaults to the current tab URL"),
                             arg("name").as_required().with_help("Cookie name"),
                             arg("value").as_required().with_help("Cookie value"),
                             arg("domain").with_help("Domain cookie scope; omit for host-only"),
                             arg("path").defaulting("/").with_help("Cookie path"),
                             arg("secure", K::Switch).with_help("Mark the cookie Secure"),
                             arg("http_only", K::Switch).with_help("Mark the cookie HttpOnly"),
                             arg("expires_unix_ms", K::I64).with_help("Expiration time in Unix milliseconds"),
                             arg("same_site").with_help("SameSite value: Lax, Strict, or None"), json_arg()}),
                    command("delete", "Delete one cookie by name/domain/path",
                            {arg("name").as_required().with_help("Cookie name"),
                             arg("domain").as_required().with_help("Cookie domain exactly as listed"),
                             arg("path").defaulting("/").with_help("Cookie path exactly as listed"), json_arg()}),
                    command("clear", "Clear all cookies in the shared WebView cookie store", {json_arg()})});
}

CommandDecl network_command() {
    return command(
        "network",
        "Inspect network traffic (request/response payloads). Linux sessions only — requires the Chromium DevTools "
        "protocol",
        {tab_arg().as_global()},
        {command("enable", "Start recording network traffic into the tab's capture buffer", {}),
         command("disable", "Stop recording (captured entries are kept until `clear`)", {}),
         command("list", "List captured requests (summary rows, or full JSON with --json)",
                 {arg("url").with_help("Only requests whose URL contains this substring"),
                  arg("method").with_help("Only this HTTP method (case-insensitive)"),
                  arg("resource_type")
                      .named("type")
                      .with_help("Only this resource type (substring, case-insensitive: xhr, fetch, script, image, "
                                 "document, ...)"),
                  arg("status", K::U16).with_help("Only this exact response status"),
                  arg("failed", K::Switch).with_help("Only failed requests (network failure or status >= 400)"),
                  arg("limit", K::Size).with_help("Keep only the most recent N entries"),
                  json_arg("Print the full JSON entries (headers + bodies) instead of a table")}),
         command("get", "Print one captured request in full (headers, payload, response body)",
                 {arg("id").as_required().with_help("The request id from `list`"),
                  json_arg("Print compact JSON on one line")}),
         command("clear", "Drop all captured entries", {})});
}

CommandDecl screenshot_command() {
    std::vector<ArgDecl> args{tab_arg()};
    append(args, optional_target_args());
    append(args, {arg("full_page", K::Switch).with_help("Capture the whole page, not just the viewport"),
                  arg("annotate", K::Switch)
                      .conflicts("full_page")
                      .with_help("Draw each snapshot ref's box and label (viewport only) and print the ref → box map"),
                  arg("output").short_option("o").with_help(
                      "Output path. Use `-` to write the PNG bytes to stdout. Defaults to "
                      "`.orvane/screenshots/<tab>-<ts>.png` under the project root"),
                  json_arg("Print the JSON envelope (tab_id, size_bytes, data_base64) instead of writing a file")});
    return command("screenshot", "Capture a PNG screenshot of the viewport, the full page, or one element",
                   std::move(args));
}

}  // namespace

ArgDecl allow_destructive_arg() {
    return arg("allow_destructive", K::Switch)
        .as_global()
        .with_help("Acknowledge commands that lose state, like closing a tab or clearing cookies");
}

std::vector<CommandDecl> browser_subcommands() {
    std::vector<CommandDecl> out = tab_commands();
    out.push_back(ua_command());
    for (auto& c : script_and_wait_commands()) out.push_back(std::move(c));
    auto page = page_and_element_commands();
    // snapshot .. press, then scroll, scroll-to, text, console; screenshot comes last.
    for (auto& c : page) out.push_back(std::move(c));
    out.push_back(cookies_command());
    out.push_back(network_command());
    out.push_back(screenshot_command());
    return out;
}

}  // namespace orvane::control
