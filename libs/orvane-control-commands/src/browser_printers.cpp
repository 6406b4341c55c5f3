#include "browser_printers.h"

#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/base/text.h"
#include "orvane/control/browser_output.h"
#include "orvane/control/screenshot_output.h"
#include "print_helpers.h"

namespace orvane::control {
namespace {

using print::member;
using print::pad;
using print::string_member;

constexpr std::size_t kTitleWidth = 28;
constexpr std::size_t kTitleKept = 25;

Json value_or(const std::optional<JsonValue>& result, Json fallback) { return result ? result->get() : fallback; }

// The first `n` characters of a UTF-8 text.
std::string first_chars(std::string_view text, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t seen = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == n) break;
    }
    return std::string(text.substr(0, i));
}

// A non-blank `current_url`, else a string `path`, else "-".
std::string tab_url(const Json& tab) {
    if (const auto* url = string_member(tab, "current_url"); url && !base::is_blank(*url)) return printable_text(*url);
    if (const auto* path = string_member(tab, "path")) return printable_text(*path);
    return "-";
}

std::string tab_title(const Json& tab) {
    const auto* raw = string_member(tab, "title");
    if (!raw) return "-";
    std::string title = printable_text(*raw);
    if (base::is_blank(title)) return "-";
    if (print::char_count(title) > kTitleWidth) title = first_chars(title, kTitleKept) + "...";
    return title;
}

// Rounded to the nearest whole number, ties to even, printed without decimals.
std::string whole_number(double v) { return fmt::format("{:.0f}", std::nearbyint(v) + 0.0); }

std::string time_cell(const Json& e) {
    const Json* started = member(e, "started");
    const Json* finished = member(e, "finished");
    if (!started || !finished || !started->is_number() || !finished->is_number()) return "-";
    const double s = started->get<double>(), f = finished->get<double>();
    if (f < s) return "-";
    return whole_number((f - s) * 1000);
}

std::string body_cell(const Json& e) {
    const Json* body = member(e, "response_body");
    const auto* kind = body ? string_member(*body, "kind") : nullptr;
    if (!kind) return "-";
    if (*kind == "text") {
        const auto* text = string_member(*body, "text");
        return fmt::format("{}B", text ? text->size() : 0);
    }
    if (*kind == "base64") {
        const auto* data = string_member(*body, "base64");
        return fmt::format("~{}B", (data ? data->size() : 0) / 4 * 3);
    }
    if (*kind == "skipped") return "skipped";
    return "-";
}

std::string status_cell(const Json& e) {
    if (const auto status = print::unsigned_member(e, "status")) return std::to_string(*status);
    if (string_member(e, "failed")) return "FAIL";
    return "-";
}

std::string text_or_empty(const Json& v, std::string_view key) {
    const auto* s = string_member(v, key);
    return s ? printable_text(*s) : std::string();
}

double number_or_zero(const Json* box, std::string_view key) {
    const Json* v = box ? member(*box, key) : nullptr;
    return v && v->is_number() ? v->get<double>() : 0.0;
}

}  // namespace

CommandResult print_open_result(const std::optional<JsonValue>& result, bool json) {
    const Json value = value_or(result, nullptr);
    if (json) return print_json_value(value, false);
    const auto* tab_id = string_member(value, "tab_id");
    if (!tab_id) return std::unexpected(CommandError("browser.open response did not include tab_id"));
    return write_stdout(printable_text(*tab_id) + "\n");
}

CommandResult print_tab_table(const std::optional<JsonValue>& result, bool json) {
    const Json tabs = value_or(result, Json::array());
    if (json || !tabs.is_array()) return print_json_value(tabs, false);
    if (tabs.empty()) return write_stdout("No browser tabs.\n");
    auto row = [](std::string_view id, std::string_view session, std::string_view title, std::string_view url) {
        return pad(id, 36) + "  " + pad(session, 8) + "  " + pad(title, kTitleWidth) + "  " + std::string(url) + "\n";
    };
    std::string out = row("TAB ID", "SESSION", "TITLE", "URL");
    for (const auto& tab : tabs) {
        const auto* id = string_member(tab, "tab_id");
        const auto session = print::unsigned_member(tab, "session_id");
        out +=
            row(id ? printable_text(*id) : "-", session ? std::to_string(*session) : "-", tab_title(tab), tab_url(tab));
    }
    return write_stdout(out);
}

CommandResult print_current_tab(const std::optional<JsonValue>& result, bool json) {
    const Json value = value_or(result, nullptr);
    if (json) return print_json_value(value, false);
    const auto* id = string_member(value, "tab_id");
    if (!id) return std::unexpected(CommandError("no current browser tab"));
    return write_stdout(printable_text(*id) + "  " + tab_url(value) + "\n");
}

CommandResult print_user_agent(const std::optional<JsonValue>& result, const UserAgentPrint& how) {
    const Json value = value_or(result, nullptr);
    if (how.pretty || how.json) return print_json_value(value, how.pretty);
    if (!how.show) return {};
    auto state = [&](std::string_view key, std::string_view when_null) -> std::optional<std::string> {
        const Json* v = member(value, key);
        if (v && v->is_null()) return std::string(when_null);
        if (v && v->is_string()) return printable_text(v->get_ref<const std::string&>());
        return std::nullopt;
    };
    const auto configured = state("configured", "platform default");
    if (!configured) return std::unexpected(CommandError("browser user-agent response had invalid configured state"));
    const auto effective = state("effective", "unavailable (no open browser tab)");
    if (!effective) return std::unexpected(CommandError("browser user-agent response had invalid effective state"));
    return write_stdout("configured: " + *configured + "\neffective: " + *effective + "\n");
}

CommandResult print_snapshot(const Json& value, bool json, const std::optional<std::string>& format) {
    auto printed = json || format == "json" ? print_json_value(value, false) : print_snapshot_text(value);
    if (!printed) return printed;
    if (print::is_true(member(value, "truncated")))
        write_stderr("snapshot truncated; pass --ref/--css to snapshot a subtree or raise --max-nodes/--max-chars\n");
    return {};
}

CommandResult print_page_text(const Json& value, bool json) {
    if (json) return print_json_value(value, false);
    return write_stdout(text_or_empty(value, "markdown") + "\n");
}

CommandResult print_console_entries(const Json& value, bool json) {
    if (json) return print_json_value(value, false);
    const Json* entries = member(value, "entries");
    if (!entries || !entries->is_array()) return {};
    std::string out;
    if (entries->empty()) out = "No console entries.\n";
    for (const auto& e : *entries) {
        out += fmt::format("[{}] {}: {}\n", print::unsigned_member(e, "seq").value_or(0), text_or_empty(e, "level"),
                           text_or_empty(e, "text"));
    }
    if (const auto dropped = print::unsigned_member(value, "dropped"); dropped && *dropped > 0)
        out += fmt::format("({} older entries were dropped)\n", *dropped);
    return write_stdout(out);
}

CommandResult print_request_table(const Json& kept, const Json& result, bool json) {
    if (json) {
        const Json* dropped = member(result, "dropped");
        return print_json_value(Json{{"entries", kept}, {"dropped", dropped ? *dropped : Json(0)}}, false);
    }
    auto row = [](std::string_view id, std::string_view method, std::string_view status, std::string_view type,
                  std::string_view ms, std::string_view body, std::string_view url) {
        return pad(id, 8) + " " + pad(method, 7) + " " + pad(status, 6) + " " + pad(type, 10) + " " +
               print::pad_left(ms, 7) + " " + print::pad_left(body, 9) + "  " + std::string(url) + "\n";
    };
    std::string out = row("ID", "METHOD", "STATUS", "TYPE", "MS", "BODY", "URL");
    for (const auto& e : kept) {
        const auto* type = string_member(e, "resource_type");
        out += row(text_or_empty(e, "request_id"), text_or_empty(e, "method"), status_cell(e),
                   type ? printable_text(*type) : "-", time_cell(e), body_cell(e), text_or_empty(e, "url"));
    }
    std::string suffix;
    if (const auto dropped = print::unsigned_member(result, "dropped"); dropped && *dropped > 0)
        suffix = fmt::format(", {} dropped (buffer full)", *dropped);
    out += fmt::format("\n{} request(s){}\n", kept.size(), suffix);
    return write_stdout(out);
}

CommandResult print_screenshot(const Json& value, bool json, const std::optional<std::string>& output,
                               const std::string& tab) {
    if (json) return print_json_value(value, false);
    auto bytes = decode_screenshot_payload(value, "browser.screenshot");
    if (!bytes) return std::unexpected(bytes.error());
    const auto* tab_id = string_member(value, "tab_id");
    const std::string name = fmt::format("{}-{}.png", file_name_token(tab_id ? *tab_id : tab), screenshot_timestamp());
    if (auto written = write_screenshot(output, name, *bytes); !written) return written;

    const bool to_stdout = output == "-";
    if (const Json* marks = member(value, "marks"); marks && marks->is_array()) {
        std::string lines;
        for (const auto& mark : *marks) {
            const auto* name_text = string_member(mark, "name");
            const Json* box = member(mark, "box");
            lines += fmt::format(
                "{} {}{} @ {},{} {}x{}\n", text_or_empty(mark, "ref"), text_or_empty(mark, "role"),
                name_text ? " " + Json(printable_text(*name_text)).dump(-1, ' ', false, Json::error_handler_t::replace)
                          : std::string(),
                whole_number(number_or_zero(box, "x")), whole_number(number_or_zero(box, "y")),
                whole_number(number_or_zero(box, "width")), whole_number(number_or_zero(box, "height")));
        }
        if (to_stdout) {
            write_stderr(lines);
        } else if (auto printed = write_stdout(lines); !printed) {
            return printed;
        }
    }
    if (print::is_true(member(value, "clipped")))
        write_stderr("element is larger than the viewport; the capture is cut at its edges\n");
    return {};
}

}  // namespace orvane::control
