/*
 * Carries out the commands that act on a running desktop app: each one asks the host through the
 * control client and prints what it answers. run_app_command picks the runner by variant
 * alternative; a runner builds its parameters, makes its round trips, swaps a missing result for a
 * fallback, then prints either JSON or plain text. A failed round trip ends the command at once
 * with the client's error, before anything is printed. No state is kept between commands, so the
 * context and the parsed command are all that a runner depends on. Mouse and keyboard runners
 * print nothing on plain success, apart from a possible warning about modifiers.
 */
#include "orvane/control/app_commands.h"

#include <cctype>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/control/browser_output.h"
#include "orvane/control/screenshot_output.h"
#include "print_helpers.h"

namespace orvane::control {
namespace {

// Joins several lambdas into one visitor for std::visit. An alternative of the variant that no
// lambda accepts is a compile error, so a newly added command can't be silently ignored.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};

using print::number_or_null;

using print::is_true;
using print::member;
using print::pad;

CommandResult print_json(const Json& value) { return print_json_value(value, false); }

// The fallback decides what an absent result looks like to the code below: an empty object for the
// doctor report, an empty array for windows, null elsewhere.
Json result_or(std::optional<JsonValue> result, Json fallback) {
    return result ? std::move(result->get()) : std::move(fallback);
}

// A host-supplied text at `pointer`, made safe for the terminal.
std::string text_at(const Json& v, const char* pointer, std::string_view fallback) {
    // The pointer has to be well-formed ("/a/b"), since the constructor throws otherwise; the
    // paths used here are literals.
    const Json::json_pointer p(pointer);
    // at() throws on a path that does not exist, so presence is tested first. A value of another
    // type, such as a number, ends in the fallback too.
    if (v.contains(p)) {
        if (const auto& t = v.at(p); t.is_string()) return printable_text(t.get<std::string>());
    }
    return std::string(fallback);
}

// A size the host left out counts as 0, so a window with only a width of 800 is listed as 800x0.
std::uint64_t size_part(const Json& window, std::string_view key) { return print::unsigned_member(window, key).value_or(0); }

// The plain report has a fixed set of lines: against an empty answer it still prints them all,
// with "-" for the texts, "no" for the capabilities and "unsupported" for modifiers.
CommandResult run_doctor(const AppCommandContext& context, const DoctorCommand& command) {
    auto result = context.client.round_trip("app.doctor", std::nullopt);
    if (!result) return std::unexpected(result.error());
    const Json report = result_or(std::move(*result), Json::object());
    if (command.json) return print_json(report);

    std::string out = pad("platform", 13) + text_at(report, "/platform", "-") + "\n";
    out += pad("coordinates", 13) + text_at(report, "/coordinate_spaces/window", "-") + "\n";
    const Json* capabilities = member(report, "capabilities");
    for (const char* name : {"windows", "screenshot", "mouse", "keyboard"}) {
        const Json* capability = capabilities ? member(*capabilities, name) : nullptr;
        const bool supported = capability && is_true(member(*capability, "supported"));
        // Width 12 plus one space puts the answers in the same column as the lines padded to 13.
        out += pad(name, 12) + " " + (supported ? "yes" : "no") + "\n";
    }
    out += pad("modifiers", 13) + text_at(report, "/capabilities/keyboard_modifiers/reliability", "unsupported") + "\n";
    return write_stdout(out);
}

CommandResult run_screenshot(const AppCommandContext& context, const ScreenshotCommand& command) {
    std::optional<JsonValue> params;
    // Without a window the request carries no params at all, rather than a null window_id.
    if (command.window) params = JsonValue(Json{{"window_id", *command.window}});
    auto result = context.client.round_trip("app.screenshot", std::move(params));
    if (!result) return std::unexpected(result.error());
    const Json shot = result_or(std::move(*result), Json(nullptr));
    // JSON output comes before decoding, so the host's answer can be seen even when it holds no
    // usable image.
    if (command.json) return print_json(shot);

    // A missing result has become null by now and fails here with "app.screenshot response missing
    // image.data".
    auto bytes = decode_screenshot_payload(shot, "app.screenshot");
    if (!bytes) return std::unexpected(bytes.error());
    // The platform text goes through file_name_token, so a "/" in it becomes "-" and cannot add a
    // folder to the path. The name only matters when no output was given.
    auto name = fmt::format("app-{}-{}.png", file_name_token(context.platform), screenshot_timestamp());
    return write_screenshot(command.output, std::move(name), *bytes);
}

CommandResult run_windows(const AppCommandContext& context, const WindowsCommand& command) {
    auto result = context.client.round_trip("app.windows", std::nullopt);
    if (!result) return std::unexpected(result.error());
    const Json windows = result_or(std::move(*result), Json::array());
    // An answer that is not an array can't be laid out as a table, so it is printed as JSON even
    // when JSON was not asked for.
    if (command.json || !windows.is_array()) return print_json(windows);
    if (windows.empty()) return write_stdout("No windows reported by host app.\n");
    // Lays out the heading and the data rows alike, which keeps the columns aligned. The title
    // comes last and unpadded because its length is open.
    auto row = [](std::string_view id, std::string_view focus, std::string_view main, std::string_view visible,
                  std::string_view size, std::string_view title) {
        return pad(id, 12) + "  " + pad(focus, 5) + "  " + pad(main, 5) + "  " + pad(visible, 7) + "  " + pad(size, 9) +
               "  " + std::string(title) + "\n";
    };
    std::string out = row("ID", "FOCUS", "MAIN", "VISIBLE", "SIZE", "TITLE");
    for (const auto& w : windows) {
        const Json* id = member(w, "id");
        const Json* title = member(w, "title");
        auto yes_no = [&](std::string_view key) { return is_true(member(w, key)) ? "yes" : "no"; };
        // An id that is not a string shows as "-", a title that is not one as nothing. The
        // temporary strings live until row returns, and row copies them, so its string_view
        // parameters stay valid.
        out += row(id && id->is_string() ? printable_text(id->get<std::string>()) : "-", yes_no("focused"),
                   yes_no("main"), yes_no("visible"), fmt::format("{}x{}", size_part(w, "width"), size_part(w, "height")),
                   title && title->is_string() ? printable_text(title->get<std::string>()) : "");
    }
    return write_stdout(out);
}

Json point_action(std::string_view kind, double x, double y) {
    return Json{{"kind", kind}, {"x", number_or_null(x)}, {"y", number_or_null(y)}};
}

Json button_action(std::string_view kind, double x, double y, MouseButton button) {
    Json action = point_action(kind, x, y);
    action["button"] = to_string(button);
    return action;
}

// Turns the command into a list of actions first and sends them afterwards, one request each.
// Every kind gives one action except a click, which gives two.
CommandResult run_mouse(const AppCommandContext& context, const MouseCommand& command) {
    std::vector<Json> actions;
    const TargetOptions& target = std::visit([](const auto& c) -> const TargetOptions& { return c.target; }, command);
    std::visit(Overload{
                   [&](const MouseMove& c) { actions.push_back(point_action("move", c.x, c.y)); },
                   [&](const MouseDown& c) { actions.push_back(button_action("down", c.x, c.y, c.button)); },
                   [&](const MouseUp& c) { actions.push_back(button_action("up", c.x, c.y, c.button)); },
                   [&](const MouseClick& c) {
                       // The pointer is moved to the spot by a request of its own before the click
                       // is sent there.
                       actions.push_back(point_action("move", c.x, c.y));
                       Json click = button_action("click", c.x, c.y, c.button);
                       click["click_count"] = c.click_count;
                       actions.push_back(std::move(click));
                   },
                   [&](const MouseDrag& c) {
                       actions.push_back(Json{{"kind", "drag"},
                                              {"from_x", number_or_null(c.from_x)},
                                              {"from_y", number_or_null(c.from_y)},
                                              {"to_x", number_or_null(c.to_x)},
                                              {"to_y", number_or_null(c.to_y)},
                                              {"button", to_string(c.button)}});
                   },
                   [&](const MouseScroll& c) {
                       Json action = point_action("scroll", c.x, c.y);
                       action["dx"] = number_or_null(c.dx);
                       action["dy"] = number_or_null(c.dy);
                       actions.push_back(std::move(action));
                   },
               },
               command);
    // Has to stay ahead of the sending loop: a click count of 0 is refused before even the move
    // goes out.
    if (const auto* click = std::get_if<MouseClick>(&command); click && click->click_count == 0)
        return std::unexpected(CommandError("--click-count must be greater than zero"));

    Json kept(nullptr);
    for (auto& action : actions) {
        auto result = context.client.round_trip("app.mouse", JsonValue(input_params(target.window, std::move(action))));
        // The first failure stops the list. Actions already sent stay done, so a click that fails
        // leaves the pointer moved.
        if (!result) return std::unexpected(result.error());
        // Overwritten on each round, so JSON output shows the answer to the last action: for a
        // click, the click's and not the move's.
        kept = result_or(std::move(*result), Json(nullptr));
    }
    if (target.json) return print_json(kept);
    return {};
}

CommandResult run_key(const AppCommandContext& context, const KeyCommand& command) {
    const TargetOptions& target = std::visit([](const auto& c) -> const TargetOptions& { return c.target; }, command);
    Json action = std::visit(Overload{
                                 [](const KeyType& c) { return Json{{"kind", "type"}, {"text", c.text}}; },
                                 [](const KeyPress& c) {
                                     // The modifiers go out in the order given; a plain key press
                                     // sends an empty array, not a missing field.
                                     Json modifiers = Json::array();
                                     for (auto m : c.modifiers) modifiers.push_back(to_string(m));
                                     return Json{{"kind", "press"}, {"key", c.key}, {"modifiers", std::move(modifiers)}};
                                 },
                             },
                             command);
    auto result = context.client.round_trip("app.keyboard", JsonValue(input_params(target.window, std::move(action))));
    if (!result) return std::unexpected(result.error());
    const Json answer = result_or(std::move(*result), Json(nullptr));
    // Returns before the warning below, which is therefore for plain output only; a JSON reader
    // finds modifier_reliability in the answer itself.
    if (target.json) return print_json(answer);
    if (const Json* reliability = member(answer, "modifier_reliability");
        reliability && reliability->is_string() && reliability->get<std::string>() == "best_effort") {
        std::string platform = context.platform;
        // Gives "Linux" for "linux". The empty test guards platform[0], and the cast is needed
        // because toupper is undefined for negative char values.
        if (!platform.empty()) platform[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(platform[0])));
        write_stderr(fmt::format("Warning: {} app modifier chords are best-effort; verify the resulting state.\n", platform));
    }
    return {};
}

}  // namespace

// These words are what the host receives as "button", so changing one changes the request.
std::string_view to_string(MouseButton button) noexcept {
    switch (button) {
        case MouseButton::Left: return "left";
        case MouseButton::Right: return "right";
        case MouseButton::Middle: return "middle";
    }
    // Reached only by a value outside the enumerators. The switch has no default, which lets
    // compilers warn when a new enumerator is not handled.
    return "left";
}

std::string_view to_string(KeyModifier modifier) noexcept {
    switch (modifier) {
        case KeyModifier::Command: return "command";
        case KeyModifier::Shift: return "shift";
        case KeyModifier::Option: return "option";
        case KeyModifier::Control: return "control";
    }
    return "command";
}

// MouseCommand and KeyCommand are variants themselves; their runners visit them a second time.
CommandResult run_app_command(const AppCommandContext& context, const AppCommand& command) {
    return std::visit(Overload{
                          [&](const DoctorCommand& c) { return run_doctor(context, c); },
                          [&](const ScreenshotCommand& c) { return run_screenshot(context, c); },
                          [&](const WindowsCommand& c) { return run_windows(context, c); },
                          [&](const MouseCommand& c) { return run_mouse(context, c); },
                          [&](const KeyCommand& c) { return run_key(context, c); },
                      },
                      command);
}

}  // namespace orvane::control
