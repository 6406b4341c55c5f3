// One `browser` command: guard, checks, one request, the printer.
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "browser_printers.h"
#include "print_helpers.h"
#include "orvane/base/text.h"
#include "orvane/control/browser_commands.h"
#include "orvane/control/browser_output.h"
#include "ostrel/pal/local_socket.h"

namespace orvane::control {
namespace {

namespace b = browser;
namespace fs = std::filesystem;

template <class... F>
struct Visitor : F... {
    using F::operator()...;
};

constexpr std::string_view kGuardMessage =
    "destructive command needs --allow-destructive (or OVDEV_DESKTOP_ALLOW_DESTRUCTIVE=1)";
constexpr std::string_view kWaitConditionMessage =
    "pass exactly one wait condition: --loaded, --exists, --visible, --hidden, --editable, or --js";

bool acknowledged_by_environment() {
    const char* value = std::getenv("OVDEV_DESKTOP_ALLOW_DESTRUCTIVE");
    if (!value || !base::is_valid_utf8(value)) return false;
    const std::string_view trimmed = base::trim_white_space(value);
    return !trimmed.empty() && trimmed != "0" && !base::equals_ignore_ascii_case(trimmed, "false");
}

bool is_guarded(const BrowserCommand& command) {
    if (std::holds_alternative<b::Close>(command)) return true;
    if (const auto* cookies = std::get_if<b::CookiesOptions>(&command))
        return std::holds_alternative<b::cookies::Delete>(cookies->command) ||
               std::holds_alternative<b::cookies::Clear>(cookies->command);
    return false;
}

using print::number_or_null;

Json optional_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// --- open -------------------------------------------------------------------

bool is_scheme(std::string_view s) {
    if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
    for (const char c : s) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

std::optional<std::array<unsigned, 4>> dotted_ipv4(std::string_view host) {
    std::array<unsigned, 4> parts{};
    std::size_t part = 0;
    std::size_t digits = 0;
    unsigned value = 0;
    for (const char c : host) {
        if (c == '.') {
            if (digits == 0 || part == 3) return std::nullopt;
            parts[part++] = value;
            value = 0;
            digits = 0;
        } else if (c >= '0' && c <= '9') {
            value = value * 10 + static_cast<unsigned>(c - '0');
            if (++digits > 3 || value > 255) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    if (digits == 0 || part != 3) return std::nullopt;
    parts[3] = value;
    return parts;
}

bool is_local_host(std::string_view host) {
    if (host == "localhost" || host.ends_with(".localhost") || host == "::1") return true;
    const auto ip = dotted_ipv4(host);
    if (!ip) return false;
    const auto [a, b2, c, d] = *ip;
    return (a == 0 && b2 == 0 && c == 0 && d == 0) || a == 10 || a == 127 || (a == 172 && b2 >= 16 && b2 <= 31) ||
           (a == 192 && b2 == 168);
}

std::string web_address(std::string_view t) {
    const std::string_view authority = t.substr(0, t.find_first_of("/?#"));
    std::string_view host = authority;
    if (const auto at = host.rfind('@'); at != std::string_view::npos) host = host.substr(at + 1);
    if (host.starts_with('[')) {
        host.remove_prefix(1);
        host = host.substr(0, host.find(']'));
    } else {
        host = host.substr(0, host.find(':'));
    }
    return (is_local_host(base::ascii_lower(host)) ? "http://" : "https://") + std::string(t);
}

bool looks_like_path(std::string_view t) {
    return t.starts_with("/") || t.starts_with("./") || t.starts_with("../") || t.starts_with("~/") || t == "~" ||
           t == "." || t == "..";
}

// "." dropped; ".." removes the component before it, and stays when there is none.
fs::path normalize_components(const fs::path& p) {
    std::vector<fs::path> parts;
    fs::path root = p.root_path();
    for (const auto& part : p.relative_path()) {
        if (part == "." || part.empty()) continue;
        if (part == ".." && !parts.empty() && parts.back() != "..") {
            parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    fs::path out = root;
    for (const auto& part : parts) out /= part;
    return out;
}

std::string file_url(const fs::path& path) {
    std::string text = base::lossy_utf8(path.native());
    for (char& c : text) c = c == '\\' ? '/' : c;
    std::string url = "file://";
    if (!text.starts_with('/')) url += '/';
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || c == '-' || c == '.' || c == '/' || c == ':' || c == '_' || c == '~') {
            url += static_cast<char>(c);
        } else {
            url += fmt::format("%{:02X}", c);
        }
    }
    return url;
}

std::optional<std::string> local_file_url(std::string_view t) {
    const bool path_like = looks_like_path(t) || fs::path(t).is_absolute();
    fs::path path;
    if (t == "~" || t.starts_with("~/")) {
        auto home = home_dir();
        if (!home) return std::nullopt;
        path = t == "~" ? *home : *home / std::string(t.substr(2));
    } else {
        path = std::string(t);
    }
    if (path.is_relative()) {
        std::error_code ec;
        const fs::path cwd = fs::current_path(ec);
        if (ec) return std::nullopt;
        path = cwd / path;
    }
    path = normalize_components(path);
    if (!path_like) {
        std::error_code ec;
        if (!fs::exists(fs::status(path, ec))) return std::nullopt;
    }
    return file_url(path);
}

// --- network ----------------------------------------------------------------

bool keep_entry(const Json& e, const b::network::List& f) {
    auto string_at = [&](std::string_view key) -> const std::string* {
        const Json* v = print::member(e, key);
        return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
    };
    const Json* status = print::member(e, "status");
    const bool status_unsigned =
        status && status->is_number_integer() && (status->is_number_unsigned() || status->get<std::int64_t>() >= 0);
    if (f.url) {
        const std::string* url = string_at("url");
        if (!url || url->find(*f.url) == std::string::npos) return false;
    }
    if (f.method) {
        const std::string* method = string_at("method");
        if (!method || !base::equals_ignore_ascii_case(*method, *f.method)) return false;
    }
    if (f.resource_type) {
        const std::string* type = string_at("resource_type");
        if (!type || base::ascii_lower(*type).find(base::ascii_lower(*f.resource_type)) == std::string::npos)
            return false;
    }
    if (f.status && !(status_unsigned && status->get<std::uint64_t>() == *f.status)) return false;
    if (f.failed) {
        const bool has_failure = string_at("failed") != nullptr;
        const bool bad_status = status && status->is_number_integer() && status->get<std::int64_t>() >= 400;
        if (!has_failure && !bad_status) return false;
    }
    return true;
}

Json entries_of(const Json& result) {
    const Json* entries = print::member(result, "entries");
    return entries && entries->is_array() ? *entries : Json::array();
}

// --- the runner -------------------------------------------------------------

class Runner {
public:
    explicit Runner(const ControlClient& client) : client_(client) {}

    std::expected<std::optional<JsonValue>, CommandError> request(std::string_view method, Json params) const {
        return client_.round_trip(method, JsonValue(std::move(params)));
    }

    BrowserRequest as_request() const {
        return [this](std::string_view method, Json params) { return request(method, std::move(params)); };
    }

    // Sends and hands the result to `print`.
    template <class Print>
    CommandResult send(std::string_view method, Json params, Print print) const {
        auto result = request(method, std::move(params));
        if (!result) return std::unexpected(result.error());
        return print(std::move(*result));
    }

    CommandResult json_on_request(std::string_view method, Json params, bool json) const {
        return send(method, std::move(params), [&](std::optional<JsonValue> r) { return print_json_result(r, json); });
    }

    CommandResult action(std::string_view method, const std::string& tab, const b::Target& target,
                         const b::ActionFlags& flags, const Json& extra = Json::object()) const {
        Json params = action_params(tab, target_params(target.reference, target.selector), flags, extra);
        return send(method, std::move(params),
                    [&](std::optional<JsonValue> r) { return print_action_result(r, flags.json); });
    }

    CommandResult run(const BrowserCommand& command) const;

private:
    CommandResult ua(const b::UserAgentOptions& c) const;
    CommandResult cookies(const b::CookiesOptions& c) const;
    CommandResult network(const b::NetworkOptions& c) const;
    CommandResult navigation(std::string_view method, Json params, bool json) const {
        return send(method, std::move(params), [&](std::optional<JsonValue> r) {
            return print_navigation_result(r ? r->get() : Json(nullptr), json);
        });
    }

    const ControlClient& client_;
};

Json tab_param(const std::string& tab) { return Json{{"tab_id", tab}}; }

CommandResult Runner::ua(const b::UserAgentOptions& c) const {
    const UserAgentPrint how{c.json, c.pretty, std::holds_alternative<b::ua::Show>(c.command)};
    auto print = [&](std::optional<JsonValue> r) { return print_user_agent(r, how); };
    return std::visit(
        Visitor{
            [&](const b::ua::Show&) { return send("browser.ua.show", Json::object(), print); },
            [&](const b::ua::Set& s) {
                return send("browser.ua.set", Json{{"user_agent", s.user_agent}, {"reload", s.reload}}, print);
            },
            [&](const b::ua::Reset& s) {
                return send("browser.ua.reset", Json{{"reload", s.reload}}, print);
            },
        },
        c.command);
}

CommandResult Runner::cookies(const b::CookiesOptions& c) const {
    return std::visit(
        Visitor{
            [&](const b::cookies::List& l) {
                return send("browser.cookies.list", Json{{"tab_id", c.tab}, {"visible", l.visible}},
                            [&](std::optional<JsonValue> r) {
                                return print_json_value(r ? r->get() : Json::array(), l.pretty);
                            });
            },
            [&](const b::cookies::Set& s) {
                Json cookie{{"name", s.name},
                            {"value", s.value},
                            {"url", s.url.value_or("")},
                            {"domain", optional_text(s.domain)},
                            {"path", s.path},
                            {"secure", s.secure},
                            {"http_only", s.http_only},
                            {"expires_unix_ms", s.expires_unix_ms ? Json(*s.expires_unix_ms) : Json(nullptr)},
                            {"same_site", s.same_site ? Json(base::ascii_lower(*s.same_site)) : Json(nullptr)}};
                return json_on_request("browser.cookies.set", Json{{"tab_id", c.tab}, {"cookie", std::move(cookie)}},
                                       s.json);
            },
            [&](const b::cookies::Delete& d) {
                return json_on_request(
                    "browser.cookies.delete",
                    Json{{"tab_id", c.tab}, {"name", d.name}, {"domain", d.domain}, {"path", d.path}}, d.json);
            },
            [&](const b::cookies::Clear& d) {
                return json_on_request("browser.cookies.clear", tab_param(c.tab), d.json);
            },
        },
        c.command);
}

CommandResult Runner::network(const b::NetworkOptions& c) const {
    auto notice = [&](std::string_view method, std::string_view word) {
        return send(method, tab_param(c.tab), [&](std::optional<JsonValue>) {
            return write_stdout(fmt::format("network capture {} for {}\n", word, printable_text(c.tab)));
        });
    };
    return std::visit(Visitor{
                          [&](const b::network::Enable&) { return notice("browser.network.enable", "enabled"); },
                          [&](const b::network::Disable&) { return notice("browser.network.disable", "disabled"); },
                          [&](const b::network::Clear&) { return notice("browser.network.clear", "cleared"); },
                          [&](const b::network::List& l) -> CommandResult {
                              auto result = fetch_network_list(as_request(), c.tab);
                              if (!result) return std::unexpected(result.error());
                              Json kept = Json::array();
                              for (const auto& e : entries_of(*result)) {
                                  if (keep_entry(e, l)) kept.push_back(e);
                              }
                              if (l.limit && kept.size() > *l.limit)
                                  kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(*l.limit));
                              return print_request_table(kept, *result, l.json);
                          },
                          [&](const b::network::Get& g) -> CommandResult {
                              auto result = fetch_network_list(as_request(), c.tab);
                              if (!result) return std::unexpected(result.error());
                              const Json entries = entries_of(*result);
                              std::size_t position = 0;
                              const Json* entry = find_entry_by_request_id(entries, &position, g.id);
                              if (!entry) return std::unexpected(CommandError("no captured request with id " + g.id));
                              return print_json_value(*entry, !g.json);
                          },
                      },
                      c.command);
}

CommandResult Runner::run(const BrowserCommand& command) const {
    return std::visit(
        Visitor{
            [&](const b::Open& c) {
                return send("browser.open", Json{{"url", normalize_open_url(c.url)}, {"tab_id", optional_text(c.tab)}},
                            [&](std::optional<JsonValue> r) { return print_open_result(r, c.json); });
            },
            [&](const b::Tabs& c) {
                return send("browser.tabs", Json(nullptr),
                            [&](std::optional<JsonValue> r) { return print_tab_table(r, c.json); });
            },
            [&](const b::Current& c) {
                return send("browser.current", Json(nullptr),
                            [&](std::optional<JsonValue> r) { return print_current_tab(r, c.json); });
            },
            [&](const b::Activate& c) { return json_on_request("browser.activate", tab_param(c.tab), c.json); },
            [&](const b::Close& c) { return json_on_request("browser.close", tab_param(c.tab), c.json); },
            [&](const b::Reload& c) { return json_on_request("browser.reload", tab_param(c.tab), c.json); },
            [&](const b::Back& c) { return json_on_request("browser.back", tab_param(c.tab), c.json); },
            [&](const b::Forward& c) { return json_on_request("browser.forward", tab_param(c.tab), c.json); },
            [&](const b::UserAgentOptions& c) { return ua(c); },
            [&](const b::Eval& c) {
                return send(
                    "browser.eval",
                    Json{{"tab_id", c.tab},
                         {"js", c.js},
                         {"wait_navigation", c.wait_navigation},
                         {"complete", c.complete},
                         {"timeout_ms", c.timeout_ms}},
                    [](std::optional<JsonValue> r) { return print_json_value(r ? r->get() : Json(nullptr), false); });
            },
            [&](const b::Query& c) {
                return send(
                    "browser.query",
                    Json{{"tab_id", c.tab}, {"selector", c.selector}, {"full", c.full}, {"max_text", c.max_text}},
                    [](std::optional<JsonValue> r) { return print_json_value(r ? r->get() : Json(nullptr), false); });
            },
            [&](const b::Wait& c) -> CommandResult {
                const std::pair<const std::optional<std::string>*, const char*> selectors[] = {
                    {&c.exists, "selector_exists"},
                    {&c.visible, "selector_visible"},
                    {&c.hidden, "selector_hidden"},
                    {&c.editable, "selector_editable"}};
                int count = c.loaded ? 1 : 0;
                for (const auto& [value, kind] : selectors) count += value->has_value() ? 1 : 0;
                count += c.js ? 1 : 0;
                if (count != 1) return std::unexpected(CommandError(std::string(kWaitConditionMessage)));
                Json condition;
                if (c.loaded) condition = Json{{"kind", "loaded"}};
                for (const auto& [value, kind] : selectors) {
                    if (*value) condition = Json{{"kind", kind}, {"selector", **value}};
                }
                if (c.js) condition = Json{{"kind", "js_true"}, {"js", *c.js}};
                return navigation("browser.wait",
                                  Json{{"tab_id", c.tab}, {"condition", condition}, {"timeout_ms", c.timeout_ms}},
                                  c.json);
            },
            [&](const b::WaitUrl& c) -> CommandResult {
                if (c.url.has_value() == c.contains.has_value())
                    return std::unexpected(CommandError("pass exactly one of --url or --contains"));
                return navigation("browser.wait_url",
                                  Json{{"tab_id", c.tab},
                                       {"url", optional_text(c.url)},
                                       {"contains", optional_text(c.contains)},
                                       {"timeout_ms", c.timeout_ms}},
                                  c.json);
            },
            [&](const b::WaitNavigation& c) {
                return navigation("browser.wait_navigation",
                                  Json{{"tab_id", c.tab},
                                       {"from_url", optional_text(c.from_url)},
                                       {"complete", c.complete},
                                       {"timeout_ms", c.timeout_ms}},
                                  c.json);
            },
            [&](const b::Snapshot& c) {
                Json params = target_params(c.target.reference, c.target.selector);
                params["tab_id"] = c.tab;
                if (c.format) params["format"] = *c.format;
                if (c.max_nodes) params["max_nodes"] = *c.max_nodes;
                if (c.max_chars) params["max_chars"] = *c.max_chars;
                if (c.since_last) params["since"] = "last";
                return send("browser.snapshot", std::move(params), [&](std::optional<JsonValue> r) {
                    return print_snapshot(r ? r->get() : Json(nullptr), c.json, c.format);
                });
            },
            [&](const b::Click& c) {
                return action("browser.click", c.tab, c.target, c.flags,
                              Json{{"button", c.button},
                                   {"click_count", c.click_count},
                                   {"wait_navigation", c.wait_navigation},
                                   {"complete", c.complete}});
            },
            [&](const b::Hover& c) { return action("browser.hover", c.tab, c.target, c.flags); },
            [&](const b::Drag& c) -> CommandResult {
                if (c.to_ref.has_value() == c.to_css.has_value())
                    return std::unexpected(CommandError("pass exactly one of --to-ref or --to-css"));
                Json to = c.to_ref ? Json{{"ref", *c.to_ref}} : Json{{"selector", *c.to_css}};
                return action("browser.drag", c.tab, c.target, c.flags, Json{{"to", std::move(to)}});
            },
            [&](const b::Type& c) {
                return action("browser.type", c.tab, c.target, c.flags, Json{{"text", c.text}, {"clear", c.clear}});
            },
            [&](const b::Fill& c) {
                return action("browser.fill", c.tab, c.target, c.flags, Json{{"text", c.text}});
            },
            [&](const b::SelectOption& c) {
                Json options = Json::array();
                for (const auto& o : c.options) options.push_back(o);
                for (const auto i : c.option_index) options.push_back(Json{{"index", i}});
                return action("browser.select_option", c.tab, c.target, c.flags, Json{{"options", std::move(options)}});
            },
            [&](const b::Check& c) { return action("browser.check", c.tab, c.target, c.flags); },
            [&](const b::Uncheck& c) { return action("browser.uncheck", c.tab, c.target, c.flags); },
            [&](const b::SetInputFiles& c) -> CommandResult {
                std::error_code ec;
                const fs::path cwd = fs::current_path(ec);
                if (ec) return std::unexpected(CommandError(ostrel::pal::system_error_text(ec)));
                Json files = Json::array();
                for (const auto& f : c.files) {
                    // Joined as given: "." and ".." are left for the host to resolve.
                    const fs::path full = f.is_absolute() ? f : cwd / f;
                    files.push_back(base::lossy_utf8(full.native()));
                }
                return action("browser.set_input_files", c.tab, c.target, c.flags, Json{{"files", std::move(files)}});
            },
            [&](const b::Press& c) {
                return action("browser.press", c.tab, c.target, c.flags,
                              Json{{"key", c.key}, {"wait_navigation", c.wait_navigation}, {"complete", c.complete}});
            },
            [&](const b::Scroll& c) {
                return json_on_request(
                    "browser.scroll",
                    Json{{"tab_id", c.tab}, {"dx", number_or_null(c.dx)}, {"dy", number_or_null(c.dy)}}, c.json);
            },
            [&](const b::ScrollTo& c) { return action("browser.scroll_to", c.tab, c.target, c.flags); },
            [&](const b::Text& c) {
                Json params = target_params(c.target.reference, c.target.selector);
                params["tab_id"] = c.tab;
                params["all"] = c.all;
                if (c.max_chars) params["max_chars"] = *c.max_chars;
                return send("browser.text", std::move(params), [&](std::optional<JsonValue> r) {
                    return print_page_text(r ? r->get() : Json(nullptr), c.json);
                });
            },
            [&](const b::Console& c) {
                if (c.clear) return json_on_request("browser.console.clear", tab_param(c.tab), c.json);
                Json levels = Json::array();
                for (const auto& l : c.levels) levels.push_back(l);
                return send("browser.console.list",
                            Json{{"tab_id", c.tab},
                                 {"since", c.since ? Json(*c.since) : Json(nullptr)},
                                 {"levels", std::move(levels)}},
                            [&](std::optional<JsonValue> r) {
                                return print_console_entries(r ? r->get() : Json(nullptr), c.json);
                            });
            },
            [&](const b::CookiesOptions& c) { return cookies(c); },
            [&](const b::NetworkOptions& c) { return network(c); },
            [&](const b::Screenshot& c) {
                Json params = target_params(c.target.reference, c.target.selector);
                params["tab_id"] = c.tab;
                params["full_page"] = c.full_page;
                params["annotate"] = c.annotate;
                return send("browser.screenshot", std::move(params), [&](std::optional<JsonValue> r) {
                    return print_screenshot(r ? r->get() : Json(nullptr), c.json, c.output, c.tab);
                });
            },
        },
        command);
}

}  // namespace

std::string normalize_open_url(std::string_view url) {
    // First what a URL parser drops, so that the scheme tests below see the
    // scheme the engine would: C0 controls and spaces at the ends, every tab
    // and newline.
    std::string parsed_text;
    for (char c : url)
        if (c != '\t' && c != '\n' && c != '\r') parsed_text += c;
    const auto c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!parsed_text.empty() && c0_or_space(parsed_text.front())) parsed_text.erase(parsed_text.begin());
    while (!parsed_text.empty() && c0_or_space(parsed_text.back())) parsed_text.pop_back();
    const std::string t(base::trim_white_space(parsed_text));
    if (t.empty()) return t;
    if (const auto sep = t.find("://"); sep != std::string::npos && is_scheme(std::string_view(t).substr(0, sep)))
        return t;
    const std::string lower = base::ascii_lower(t);
    // Sent as typed so that the host refuses them by their scheme at once,
    // rather than loading "https://javascript:..." until the load times out.
    for (std::string_view prefix : {"about:", "data:", "blob:", "file:", "view-source:", "javascript:", "filesystem:"}) {
        if (lower.starts_with(prefix)) return t;
    }
    if (auto file = local_file_url(t)) return *file;
    return web_address(t);
}

CommandResult run_browser_command(const ControlClient& client, bool allow_destructive, const BrowserCommand& command) {
    if (is_guarded(command) && !allow_destructive && !acknowledged_by_environment())
        return std::unexpected(CommandError(GuardError{std::string(kGuardMessage)}));
    return Runner(client).run(command);
}

}  // namespace orvane::control
