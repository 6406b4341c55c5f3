// CLI11 is a heavy header: only this file and browser_cli.cpp include it.
#include "orvane/control/command_line.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <pthread.h>
#include <span>
#include <string_view>

#include <CLI/CLI.hpp>

#include "orvane/base/atomic_file.h"
#include "orvane/base/text.h"
#include "orvane/control/app_commands.h"
#include "orvane/control/browser_output.h"
#include "orvane/control/endpoint.h"
#include "orvane/control/failure_kinds.h"
#include "orvane/control/product_commands.h"
#include "ostrel/pal/environment.h"
#include "browser_cli.h"
#include "command_grammar.h"

namespace orvane::control {
namespace {

namespace fs = std::filesystem;

// Decides whether this process was started to run a command, and if so runs it and gives back an
// exit code. The words are first tested and stripped of the flag below; a product command named
// first then runs directly, and the rest go through a CLI11 tree whose options write into one
// shared AppArgs. Hyphen-led values must be rewritten after the tree is built and before it
// parses, since the parser would take them for options. After the parse, the chosen subcommand is
// matched by pointer against Tree and turned into a command value for the client. Refusals print
// to standard error and return the "usage" exit code.
constexpr std::string_view kCliFlag = "--cli";
constexpr std::string_view kFallbackProgramName = "orvane-control-commands";
constexpr std::string_view kPlatformName = "linux";
// Stands in for a hyphen-led positional while the parser runs (see prepare_arguments).
constexpr std::string_view kHyphenPlaceholder = "\x1f" "hyphen-value" "\x1f";

constexpr const char* kWindowHelp =
    "Specific window id (from the `windows` command); defaults to the platform's focused/main window";

// The kernel ends each argument with a NUL, so the text is cut there and empty arguments survive:
// "app\0\0x\0" gives "app", "", "x". A last piece without a NUL is kept as it is. If the read
// fails the list is empty, without even a program name, so callers check the size before they
// index.
std::vector<std::string> process_arguments() {
    const std::string raw = orvane::base::read_file_bytes("/proc/self/cmdline").value_or(std::string());
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < raw.size()) {
        const auto end = raw.find('\0', start);
        if (end == std::string::npos) {
            args.push_back(raw.substr(start));
            break;
        }
        args.push_back(raw.substr(start, end - start));
        start = end + 1;
    }
    return args;
}

// Changes its argument: the first "--cli" after the program name is removed, so {"app", "--cli",
// "doctor"} becomes {"app", "doctor"} and later code finds the command at index 1. The flag counts
// wherever it stands. Without it, the word at index 1 must be a reserved name or a product
// command.
bool is_command_line_run(std::vector<std::string>& args) {
    for (auto it = args.begin() + (args.empty() ? 0 : 1); it != args.end(); ++it) {
        if (*it == kCliFlag) {
            // Erasing invalidates the iterator, so the loop has to end here; a second "--cli"
            // stays in the list.
            args.erase(it);
            return true;
        }
    }
    if (args.size() < 2 || !base::is_valid_utf8(args[1])) return false;
    return is_reserved_command_name(args[1]) || find_product_cli_command(args[1]).has_value();
}

// Narrower than the reserved list: "help" and words led by a hyphen are turned away before that
// list is asked.
bool is_builtin_command_name(std::string_view name) {
    return name != "help" && !name.starts_with('-') && is_reserved_command_name(name);
}

// "/opt/x/app" gives "app". A path that ends in a slash has an empty file name and gets the
// fallback, as does an empty list.
std::string program_name(const std::vector<std::string>& args) {
    if (!args.empty()) {
        auto name = fs::path(args[0]).filename().string();
        if (!name.empty()) return name;
    }
    return std::string(kFallbackProgramName);
}

// A failed write to a closed standard output must come back as EPIPE, not end
// the process: synchronous SIGPIPE goes to the writing thread, so blocking it
// here is enough. It stays blocked: restoring the mask would deliver a pending one.
void block_sigpipe_on_this_thread() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// Reports no error: text without a number gives 0 and one too large gives infinity. It relies on
// kFloatValue having checked the typed text during the parse, since strtod alone would also read
// hexadecimal.
double to_double(const std::string& t) { return std::strtod(t.c_str(), nullptr); }

// A CLI11 validator accepts by returning an empty string; other text becomes the parse error. The
// option keeps its text, and to_double converts it at dispatch.
const CLI::Validator kFloatValue(
    [](std::string& v) { return is_decimal_float(v) ? std::string() : "invalid float literal: " + v; }, "FLOAT");

// Holds the count to what the cast to std::uint8_t at dispatch can carry. A leading plus is
// dropped only for the check: "+255" passes and is stored with its plus, "256" is refused for its
// value and "0255" for its length.
const CLI::Validator kClickCountValue(
    [](std::string& v) -> std::string {
        std::string_view t = v;
        if (!t.empty() && t.front() == '+') t.remove_prefix(1);
        // The order of these tests matters: std::stoi throws on text without digits and on
        // overflow, so it runs only once one to three digits are certain.
        if (t.empty() || t.size() > 3 || t.find_first_not_of("0123456789") != std::string_view::npos ||
            std::stoi(std::string(t)) > 255)
            return "invalid value '" + v + "': expected an integer from 0 to 255";
        return {};
    },
    "0..255");

// Everything the app subcommands can set; one subcommand runs per process.
struct AppArgs {
    bool json = false;
    std::string window;
    std::string output;
    // Kept as text so the validator sees exactly what was typed. Fields of a subcommand that did
    // not run stay empty.
    std::string x, y, from_x, from_y, to_x, to_y;
    std::string dx = "0", dy = "0";
    // The defaults here and in the neighbouring fields stand when the option is not given; the
    // parser writes only what it finds on the line.
    std::string button = "left";
    std::string click_count = "1";
    std::string text;
    std::string key;
    std::vector<std::string> modifiers;
};

// Handles into the tree for matching the chosen command. The CLI::App owns these objects, so they
// are valid only while it lives.
struct Tree {
    CLI::App* doctor;
    CLI::App* screenshot;
    CLI::App* windows;
    CLI::App* mouse;
    CLI::App* key;
    CLI::App* browser;
    // The order is a contract: parse_and_dispatch picks the command by index, 1 for down up to 5
    // for scroll. Empty unless "mouse" is among the words.
    std::vector<CLI::App*> mouse_subs;  // move, down, up, click, drag, scroll
    // This and key_press stay null unless "key" is among the words.
    CLI::App* key_type;
    CLI::App* key_press;
};

// Each caller's --window and --json write into the same two fields, which works because one
// subcommand runs per process. To learn whether --window was typed, ask the subcommand that ran,
// as given does.
void add_target_options(CLI::App* app, AppArgs& a) {
    app->add_option("--window", a.window, kWindowHelp)->type_name("WINDOW");
    app->add_flag("--json", a.json, "Print JSON output");
}

void add_float(CLI::App* app, const char* name, std::string& into, const char* value_name, const char* help,
               bool required) {
    auto* option = app->add_option(name, into, help)->type_name(value_name)->check(kFloatValue);
    if (required) option->required();
}

void build_mouse_tree(Tree& t, AppArgs& a);
void build_key_tree(Tree& t, AppArgs& a);

// Groups whose name is not on the line cannot be chosen: they are declared
// with their name and help only, as the listing shows them.
bool named(const std::vector<std::string>& words, std::string_view name) {
    // Looks at all the words, values included, so `key type mouse` declares the mouse group too.
    // That only costs the extra declarations, while a missed name would leave a group without its
    // subcommands.
    return std::find(words.begin(), words.end(), name) != words.end();
}

// The options hold references into `a`, so it must outlive the parse.
Tree build_app_tree(CLI::App& app, AppArgs& a, const std::vector<std::string>& words) {
    Tree t{};
    t.doctor = app.add_subcommand("doctor", "Report host-window automation capabilities");
    t.doctor->add_flag("--json", a.json, "Print JSON output");

    t.screenshot = app.add_subcommand("screenshot", "Capture a PNG screenshot of the host app's window");
    t.screenshot->add_option("--window", a.window, kWindowHelp)->type_name("WINDOW");
    t.screenshot
        ->add_option("-o,--output", a.output,
                     "Output path; use `-` for stdout. Default: `.orvane/screenshots/app-<target>-<ts>.png`")
        ->type_name("OUTPUT");
    t.screenshot->add_flag("--json", a.json, "Print the JSON envelope (format, size_bytes, data_base64)");

    t.windows = app.add_subcommand("windows", "List the host app's top-level windows");
    t.windows->add_flag("--json", a.json, "Print JSON output");

    t.mouse = app.add_subcommand("mouse", "Send mouse input to the host app window");
    t.key = app.add_subcommand("key", "Send keyboard input to the host app window's focused control");
    t.browser = app.add_subcommand("browser", "Drive the in-app browser: tabs, navigation, page content");
    if (named(words, "mouse")) build_mouse_tree(t, a);
    if (named(words, "key")) build_key_tree(t, a);
    return t;
}

void build_mouse_tree(Tree& t, AppArgs& a) {
    const auto button = [&](CLI::App* sub) {
        // The list restricts the word to three values, which is what lets to_button treat whatever
        // is left as Left.
        sub->add_option("--button", a.button, "Mouse button")
            ->type_name("BUTTON")
            ->check(CLI::IsMember({"left", "right", "middle"}));
    };
    const auto point = [&](CLI::App* sub) {
        add_float(sub, "--x", a.x, "X", "X coordinate in platform window-content units", true);
        add_float(sub, "--y", a.y, "Y", "Y coordinate in platform window-content units", true);
    };
    auto* move = t.mouse->add_subcommand("move", "Move the mouse pointer to a window content coordinate");
    point(move);
    auto* down = t.mouse->add_subcommand("down", "Press a mouse button at a window content coordinate");
    point(down);
    button(down);
    auto* up = t.mouse->add_subcommand("up", "Release a mouse button at a window content coordinate");
    point(up);
    button(up);
    auto* click = t.mouse->add_subcommand("click", "Click at a window content coordinate");
    point(click);
    button(click);
    click->add_option("--click-count", a.click_count, "Number of clicks to report in the event")
        ->type_name("CLICK_COUNT")
        ->check(kClickCountValue);
    auto* drag = t.mouse->add_subcommand("drag", "Drag between two window content coordinates");
    add_float(drag, "--from-x", a.from_x, "FROM_X", "Starting X coordinate in platform window-content units", true);
    add_float(drag, "--from-y", a.from_y, "FROM_Y", "Starting Y coordinate in platform window-content units", true);
    add_float(drag, "--to-x", a.to_x, "TO_X", "Ending X coordinate in platform window-content units", true);
    add_float(drag, "--to-y", a.to_y, "TO_Y", "Ending Y coordinate in platform window-content units", true);
    button(drag);
    auto* scroll = t.mouse->add_subcommand("scroll", "Scroll at a window content coordinate");
    point(scroll);
    add_float(scroll, "--dx", a.dx, "DX", "Horizontal scroll delta in platform window-content units", false);
    add_float(scroll, "--dy", a.dy, "DY", "Vertical scroll delta in platform window-content units", false);
    // Keep this order in step with the indexes used at dispatch; a new subcommand goes at the end
    // or the indexes change.
    t.mouse_subs = {move, down, up, click, drag, scroll};
    for (auto* sub : t.mouse_subs) add_target_options(sub, a);
}

void build_key_tree(Tree& t, AppArgs& a) {
    t.key_type = t.key->add_subcommand("type", "Type literal text into the focused control");
    t.key_type->add_option("TEXT", a.text, "Text to type")->required();
    add_target_options(t.key_type, a);
    t.key_press = t.key->add_subcommand("press", "Press a named key (return, tab, escape, delete, space, arrows)");
    t.key_press->add_option("KEY", a.key, "Key name: return, tab, escape, delete, space, left, right, up, down")
        ->required();
    // A vector option would otherwise take several words in a row: in `key press --modifiers shift
    // tab` it would claim "tab" as a second modifier and leave KEY missing. With one value per
    // use, the option is repeated for each modifier.
    t.key_press->add_option("--modifiers", a.modifiers, "Modifier keys held during the press (repeatable)")
        ->type_name("MODIFIERS")
        ->allow_extra_args(false)
        ->check(CLI::IsMember({"command", "shift", "option", "control"}));
    add_target_options(t.key_press, a);
}

// The parser takes a value that begins with "-" for an option; the two places
// that accept one get it in a form it cannot mistake:
//  - `key type`: a hyphen-led TEXT (e.g. "-hello", which the parser would read
//    as "-h") is swapped for a placeholder and restored after parsing;
//  - `mouse scroll`: "--dx -120" becomes "--dx=-120".
std::optional<std::string> prepare_arguments(std::vector<std::string>& args) {
    std::optional<std::string> hyphen_text;
    if (args.size() >= 3 && args[1] == "key" && args[2] == "type") {
        // Only the first positional can be TEXT; later ones are left for the parser to judge.
        bool positional_taken = false;
        for (std::size_t i = 3; i < args.size(); ++i) {
            const std::string& a = args[i];
            // After "--" the parser itself takes hyphen-led words as positionals, so nothing there
            // needs a swap.
            if (a == "--") break;
            if (a == "--window") {
                // Without this skip, the window id in `key type --window 7 -hello` would count as
                // TEXT and "-hello" would reach the parser unswapped.
                ++i;  // its value
                continue;
            }
            // These stay options, so typing the literal text "--json" needs a "--" before it.
            if (a == "-h" || a == "--help" || a == "--json" || a.starts_with("--window=")) continue;
            if (positional_taken) continue;
            positional_taken = true;
            if (a.starts_with("-")) {
                // Copied before the swap, because `a` refers to the very element that the next
                // line overwrites.
                hyphen_text = a;
                args[i] = std::string(kHyphenPlaceholder);
            }
        }
    }
    if (args.size() >= 3 && args[1] == "mouse" && args[2] == "scroll") {
        for (std::size_t i = 3; i + 1 < args.size(); ++i) {
            // "--dx -120 --dy 5" becomes "--dx=-120 --dy 5": the joined word is erased, so the
            // next step lands on "--dy". In "--dx --dy" the second word is joined as well, and the
            // float check then refuses "--dy" as a value.
            if ((args[i] == "--dx" || args[i] == "--dy") && args[i + 1].starts_with("-")) {
                args[i] += "=" + args[i + 1];
                args.erase(args.begin() + static_cast<std::ptrdiff_t>(i) + 1);
            }
        }
    }
    return hyphen_text;
}

// A subcommand is required, but the parser is only told so for the texts it
// prints: required, it would report a missing subcommand before an unknown one.
void mark_subcommand_required(CLI::App& app) {
    // With a filter, get_subcommands lists the declared subcommands; without one, it lists those
    // the parse chose. A command that declares none is left as it is.
    if (!app.get_subcommands([](CLI::App*) { return true; }).empty()) app.require_subcommand(1);
}

// The message can repeat words from the command line, so it passes through printable_text first.
// An empty usage_name falls back to the command's own name; nested commands pass their full path.
std::int32_t usage_error(CLI::App& app, std::string_view message, std::string usage_name = {}) {
    mark_subcommand_required(app);
    if (usage_name.empty()) usage_name = app.get_name();
    std::cerr << "Error: (usage): " << printable_text(message) << '\n'
              << CLI::Formatter().make_usage(&app, usage_name) << "Run with --help for more information.\n";
    std::cerr.flush();
    return exit_code_for_kind("usage");
}

// A subcommand group (mouse, key) with nothing after it: its help, as a refusal.
std::int32_t group_help_refusal(CLI::App& group, std::string_view prev) {
    // CLI11 puts `prev` before the group's own name, so "app" and the mouse group show as "app
    // mouse" in the usage line.
    mark_subcommand_required(group);
    std::cerr << group.help(std::string(prev));
    std::cerr.flush();
    return exit_code_for_kind("usage");
}

// Falls back to Left for other words; the membership check on --button leaves only "left" to reach
// that line.
MouseButton to_button(std::string_view word) {
    if (word == "right") return MouseButton::Right;
    if (word == "middle") return MouseButton::Middle;
    return MouseButton::Left;
}

// "command" is the fallback, reached by no other word because --modifiers checks its values
// against the same four.
KeyModifier to_modifier(std::string_view word) {
    if (word == "shift") return KeyModifier::Shift;
    if (word == "option") return KeyModifier::Option;
    if (word == "control") return KeyModifier::Control;
    return KeyModifier::Command;
}

// Tells a typed option from one left out, which the shared string cannot do. The count belongs to
// the option, not the spelling, so "--output" also finds a use of "-o".
std::optional<std::string> given(const CLI::App* app, const char* option, const std::string& value) {
    return app->count(option) > 0 ? std::optional<std::string>(value) : std::nullopt;
}

std::int32_t report_command_result(const CommandResult& result) {
    if (result) return 0;
    // Messages carry host-supplied text (the pipe name, the host's own error
    // messages): nothing in them may steer the terminal.
    write_stderr("Error: " + printable_text(result.error().message) + "\n");
    return exit_code_for_error(result.error());
}

// Takes its own copy of the words because the preparation steps rewrite them. The tree is built
// from them beforehand, as they were typed.
std::int32_t parse_and_dispatch(std::vector<std::string> args, const ControlClient& client) {
    const std::string program = program_name(args);
    CLI::App app("Drive this product from the command line", program);
    AppArgs a;
    Tree tree = build_app_tree(app, a, args);
    std::optional<BrowserCli> browser_cli;
    // Filled whenever the word "browser" occurs, so both later uses, which need that word as the
    // command, find it present.
    if (named(args, "browser")) browser_cli.emplace(tree.browser, args);
    const auto products = product_cli_commands();
    for (const auto& command : products) {
        // Declares nothing: the command parses its own arguments.
        app.add_subcommand(command.name, command.about)->allow_extras()->prefix_command();
    }

    // Nothing at all after the program: the help, as a refusal.
    if (args.size() < 2) {
        mark_subcommand_required(app);
        std::cerr << app.help();
        std::cerr.flush();
        return exit_code_for_kind("usage");
    }

    const auto hyphen_text = prepare_arguments(args);
    if (args[1] == "browser") browser_cli->prepare(args);
    // The program name is left out: {"app", "key", "type", "hi"} becomes {"hi", "type", "key"}.
    std::vector<std::string> reversed(args.rbegin(), args.rend() - 1);  // CLI11 pops from the back
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        // CallForHelp derives from ParseError, so it has to be caught first or a help request
        // would be reported as a usage error. The help text comes from the deepest subcommand the
        // parser had reached, goes to standard output, and a failed write still gives an error
        // code.
        return report_command_result(write_stdout(app.help()));
    } catch (const CLI::ParseError& e) {
        return usage_error(app, e.what());
    }
    // Restored only if the placeholder really arrived as TEXT.
    if (hyphen_text && a.text == kHyphenPlaceholder) a.text = *hyphen_text;

    const auto chosen = app.get_subcommands();
    if (chosen.empty()) return usage_error(app, "a subcommand is required but one was not provided");
    CLI::App* command = chosen.front();
    // A product command standing first was already run by run_command_line; this serves one that
    // the parser itself chose.
    for (const auto& product : products) {
        if (product.name == command->get_name()) {
            // The span given to the product points into this list, so it must stay alive until run
            // returns.
            const auto rest = command->remaining();
            return product.run(client, std::span<const std::string>(rest));
        }
    }
    if (command == tree.browser) {
        auto outcome = browser_cli->finish();
        // The deepest command chosen, and the words before it.
        CLI::App* deepest = command;
        // For `app browser cookies` the loop ends with `before` as "app browser" and `deepest` at
        // cookies, so help and usage lines show the whole path.
        std::string before = program;
        while (!deepest->get_subcommands().empty()) {
            before += " " + deepest->get_name();
            deepest = deepest->get_subcommands().front();
        }
        // `ua`, `cookies`, `network` without a subcommand, and `browser` alone: the help, as a refusal.
        if (outcome.help_of && (outcome.usage_message.empty() || args.size() == 2))
            return group_help_refusal(*deepest, before);
        if (!outcome.command) return usage_error(*deepest, outcome.usage_message, before + " " + deepest->get_name());
        return report_command_result(run_browser_command(client, outcome.allow_destructive, *outcome.command));
    }

    // The variant needs a first value; the branches below replace it.
    AppCommand app_command = DoctorCommand{a.json};
    if (command == tree.doctor) {
        app_command = DoctorCommand{a.json};
    } else if (command == tree.screenshot) {
        app_command = ScreenshotCommand{given(command, "--window", a.window), given(command, "--output", a.output), a.json};
    } else if (command == tree.windows) {
        app_command = WindowsCommand{a.json};
    } else if (command == tree.mouse) {
        const auto subs = command->get_subcommands();
        // The group was named without a subcommand. The parser let that pass because it was not
        // told one is required, so it is refused here.
        if (subs.empty()) return group_help_refusal(*tree.mouse, program);
        const CLI::App* sub = subs.front();
        const auto sub_target = TargetOptions{given(sub, "--window", a.window), a.json};
        // For drag these two stay empty and become 0; it uses its own four coordinates instead.
        const double x = a.x.empty() ? 0 : to_double(a.x), y = a.y.empty() ? 0 : to_double(a.y);
        const auto button = to_button(a.button);
        // Starts as move, entry 0 of mouse_subs. The pointers are distinct, so at most one of the
        // tests below replaces it.
        MouseCommand mouse = MouseMove{x, y, sub_target};
        if (sub == tree.mouse_subs[1]) mouse = MouseDown{x, y, button, sub_target};
        if (sub == tree.mouse_subs[2]) mouse = MouseUp{x, y, button, sub_target};
        // std::stoi accepts the plus that the check let through, and that check keeps the result
        // within the cast.
        if (sub == tree.mouse_subs[3])
            mouse = MouseClick{x, y, button, static_cast<std::uint8_t>(std::stoi(a.click_count)), sub_target};
        if (sub == tree.mouse_subs[4])
            mouse = MouseDrag{to_double(a.from_x), to_double(a.from_y), to_double(a.to_x), to_double(a.to_y), button,
                              sub_target};
        if (sub == tree.mouse_subs[5]) mouse = MouseScroll{x, y, to_double(a.dx), to_double(a.dy), sub_target};
        app_command = std::move(mouse);
    } else if (command == tree.key) {
        const auto subs = command->get_subcommands();
        if (subs.empty()) return group_help_refusal(*tree.key, program);
        const CLI::App* sub = subs.front();
        const auto sub_target = TargetOptions{given(sub, "--window", a.window), a.json};
        if (sub == tree.key_type) {
            app_command = KeyCommand(KeyType{a.text, sub_target});
        } else {
            std::vector<KeyModifier> modifiers;
            // Typed order and repeats are kept.
            for (const auto& m : a.modifiers) modifiers.push_back(to_modifier(m));
            app_command = KeyCommand(KeyPress{a.key, std::move(modifiers), sub_target});
        }
    }
    return report_command_result(run_app_command({std::string(kPlatformName), client}, app_command));
}

}  // namespace

std::optional<std::int32_t> run_command_line(const fs::path& data_dir) {
    return run_command_line(data_dir, process_arguments());
}

// An empty result means the words do not ask for a command, and nothing has been run or printed.
// Otherwise the value is the exit code.
std::optional<std::int32_t> run_command_line(const fs::path& data_dir, std::vector<std::string> args) {
    // Has to come first: it strips "--cli", which puts the command name at index 1 for the lookup
    // below.
    if (!is_command_line_run(args)) return std::nullopt;
    block_sigpipe_on_this_thread();

    // Found before any command runs, also when only help is printed.
    const ControlClient client(find_control_pipe_name(control_dir(data_dir)),
                               control_looked_in(data_dir, ostrel::pal::system_env("ORVANE_STATE_ROOT")));

    // A product command named first runs before the parser and gets the rest as is.
    if (args.size() >= 2 && base::is_valid_utf8(args[1])) {
        if (auto product = find_product_cli_command(args[1])) {
            // Drops the program and command names. The parser is not involved, so even "--help"
            // after the name reaches the product command.
            return product->run(client, std::span<const std::string>(args).subspan(2));
        }
    }
    return parse_and_dispatch(std::move(args), client);
}

// Only the answer is wanted; the flag is stripped from a local copy.
bool is_command_line_run() {
    auto args = process_arguments();
    return is_command_line_run(args);
}

// The words after the program name, unfiltered, so a "--cli" would still be among them. An empty
// list stays empty.
std::vector<std::string> gui_run_targets() {
    auto args = process_arguments();
    if (!args.empty()) args.erase(args.begin());
    return args;
}

bool is_builtin_command_run(std::vector<std::string> args) {
    // The order counts, since the first call strips the flag: {"app", "--cli", "doctor"} is then
    // tested on "doctor", while {"app", "--cli"} shrinks to one word and gives false.
    return is_command_line_run(args) && args.size() >= 2 && is_builtin_command_name(args[1]);
}

}  // namespace orvane::control
