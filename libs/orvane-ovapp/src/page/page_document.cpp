#include "orvane/ovapp/page/page_document.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "orvane/app_context/utilities.h"
#include "orvane/base/error_page.h"
#include "orvane/base/text.h"
#include "orvane/ovapp/core/bundle_files.h"
#include "orvane/ovapp/core/display_language.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/platform/host_text.h"
#include "common/log_line.h"
#include "common/lossy_text.h"
#include "page/process_state.h"
#include "control_binding_script.h"

namespace orvane::ovapp {
namespace {

using log::Level;

constexpr std::string_view kVersionedRuntimeTag =
    R"(<script data-orvane-bridge-runtime="v3-bootstrap" src="ov://assets/bridge-runtime.js">)";
constexpr std::string_view kPlainRuntimeTag = R"(<script src="ov://assets/bridge-runtime.js">)";
constexpr std::string_view kCharsetElement = R"(<meta charset="utf-8" />)";

constexpr std::string_view kPolicyDirectives[] = {
    "default-src 'self' ov: orvane:",
    "img-src 'self' ov: orvane: data: blob: https:",
    "media-src 'self' ov: orvane: data: blob: https:",
    "connect-src 'none'",  // everything a page needs goes through the bridge
    "script-src 'self' ov: orvane: 'unsafe-inline'",
    "style-src 'self' ov: orvane: 'unsafe-inline'",
    "font-src 'self' ov: orvane: data:",
    "worker-src 'none'",
    "child-src 'none'",
    "frame-src 'none'",
    "object-src 'none'",
    "base-uri 'none'",
    "form-action 'none'",
};

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

bool starts_with_ignore_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && base::equals_ignore_ascii_case(text.substr(0, prefix.size()), prefix);
}

// The start of the first tag `name` ("<head", "</head") in any letter case,
// its name ended by ">" or white space, so "<header>" is not "<head".
std::optional<std::size_t> find_tag(std::string_view text, std::string_view name) {
    const auto lowered = base::ascii_lower(text);
    for (auto at = lowered.find(name); at != std::string::npos; at = lowered.find(name, at + 1)) {
        const auto end = at + name.size();
        if (end >= lowered.size()) return std::nullopt;
        const char next = lowered[end];
        if (next == '>' || next == ' ' || next == '\t' || next == '\n' || next == '\r' || next == '\f') return at;
    }
    return std::nullopt;
}

// After the first opening tag `opening` ("<head"), found by find_tag: the
// position just after its ">" (none when either is missing).
std::optional<std::size_t> after_opening_tag(std::string_view text, std::string_view opening) {
    const auto at = find_tag(text, opening);
    if (!at) return std::nullopt;
    const auto close = text.find('>', *at);
    if (close == std::string_view::npos) return std::nullopt;
    return close + 1;
}

std::string without_declared_policies(std::string_view html) {
    std::string out;
    out.reserve(html.size());
    std::size_t from = 0;
    for (auto at = html.find("<meta"); at != std::string_view::npos; at = html.find("<meta", from)) {
        const auto close = html.find('>', at);
        if (close == std::string_view::npos) break;
        out.append(html.substr(from, at - from));
        const auto tag = html.substr(at, close + 1 - at);
        const auto lowered = base::ascii_lower(tag);
        if (lowered.find("http-equiv") == std::string::npos ||
            lowered.find("content-security-policy") == std::string::npos)
            out.append(tag);
        from = close + 1;
    }
    out.append(html.substr(from));
    return out;
}

// The position of the recognised bridge runtime tag, or none.
std::optional<std::size_t> find_runtime_tag(std::string_view text, bool plain_allowed) {
    std::size_t at = text.find('<');
    while (at != std::string_view::npos) {
        const auto rest = text.substr(at);
        if (rest.starts_with("<!--")) {
            const auto end = text.find("-->", at + 4);
            if (end == std::string_view::npos) return std::nullopt;
            at = text.find('<', end + 3);
            continue;
        }
        const auto close = text.find('>', at);
        if (close == std::string_view::npos) return std::nullopt;
        const auto tag = text.substr(at, close + 1 - at);
        if (tag == kVersionedRuntimeTag || (plain_allowed && tag == kPlainRuntimeTag)) return at;
        std::size_t next = close + 1;
        for (std::string_view element : {std::string_view("script"), std::string_view("style")}) {
            if (!starts_with_ignore_case(tag.substr(1), element)) continue;
            const auto ending = text.find(fmt::format("</{}", element), close + 1);
            if (ending == std::string_view::npos) return std::nullopt;
            const auto ending_close = text.find('>', ending);
            if (ending_close == std::string_view::npos) return std::nullopt;
            next = ending_close + 1;
            break;
        }
        at = text.find('<', next);
    }
    return std::nullopt;
}

// The Control app's bootstrap: the page's bridge runtime takes the session's
// secret once, and the taker is gone from the page after that first call. The
// script is one line; its file's line end stays out of the tag.
std::string control_binding_script(const ControlDocumentBinding& binding) {
    std::string_view script = kControlBindingScript;
    if (script.ends_with('\n')) script.remove_suffix(1);
    const auto secret = escape_js_string(binding.secret);
    const auto session_id = escape_js_string(binding.public_session_id);
    return "<script>" +
           base::fill_placeholders(script, {{"__SECRET__", secret}, {"__PUBLIC_SESSION_ID__", session_id}}) +
           "</script>";
}

std::string not_found_document(std::string_view page_path, const std::optional<std::string>& nonce) {
    const std::string lines[] = {
        "<!DOCTYPE html>",
        "<html>",
        "  <head>",
        R"(    <meta charset="UTF-8" />)",
        "    " + content_security_policy_meta(),
        "    <title>404</title>",
        "  </head>",
        "  <body>",
        "    " + bridge_config_script(nonce),
        "    <script>",
        "      window.__OV_RUNTIME_CONFIG = {",
        fmt::format(R"(        error: {{ failedPath: "{}", reason: "not_found" }})", escape_js_string(page_path)),
        "      };",
        "    </script>",
        R"(    <script src="ov://assets/bridge-runtime.js"></script>)",
        "  </body>",
        "</html>",
    };
    return fmt::format("{}", fmt::join(lines, "\n"));
}

// What every page of an app whose logic did not evaluate shows: where and why,
// as the log says it. It loads the bridge runtime like any page, so the page
// opens as usual.
std::string logic_failure_page(std::string_view app_id, std::string_view report) {
    return fmt::format(
        "<!DOCTYPE html>\n<html>\n<head><meta charset=\"utf-8\"><title>Logic error</title>\n"
        "<style>:root{{color-scheme:light dark;font:15px/1.5 system-ui,sans-serif}}"
        "body{{margin:0;padding:32px;background:Canvas;color:CanvasText}}h1{{margin:0 0 12px;font-size:22px}}"
        "pre{{margin:0 0 12px;padding:12px;border-left:4px solid #D93025;background:rgba(217,48,37,.08);"
        "white-space:pre-wrap;font:14px/1.4 ui-monospace,monospace}}</style>\n</head>\n<body>\n"
        "<h1>The logic of {} did not load</h1>\n<pre id=\"ov-logic-error\">{}</pre>\n"
        "<p>Fix the file and start the host again.</p>\n"
        "<script src=\"ov://assets/bridge-runtime.js\"></script>\n</body>\n</html>\n",
        base::escape_html_text(app_id), base::escape_html_text(report));
}

// The modification time of the page's view.js in whole milliseconds since the
// epoch; none when it cannot be read or lies before the epoch.
std::optional<std::int64_t> view_script_stamp(const OvApp& app, std::string_view page_path) {
    const auto dir = ovapp_bundle_dir(app);
    const auto parent = std::filesystem::path(std::string(page_path)).parent_path();
    if (!dir || parent.empty()) return std::nullopt;
    std::error_code ec;
    const auto written = std::filesystem::last_write_time(*dir / parent / "view.js", ec);
    if (ec) return std::nullopt;
    const auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::file_clock::to_sys(written).time_since_epoch());
    if (since_epoch.count() < 0) return std::nullopt;
    return since_epoch.count();
}

}  // namespace

bool install_surface_context_provider(SurfaceContextProvider provider) {
    return detail::PageStateRef()->installed.set_once(
        &detail::PageInstalled::surface_context_provider, std::make_shared<const SurfaceContextProvider>(std::move(provider)));
}

std::optional<std::string> provided_surface_context(std::string_view app_id) {
    const auto provider = detail::PageStateRef()->installed.get(&detail::PageInstalled::surface_context_provider);
    if (!provider) return std::nullopt;
    return (*provider)(app_id);
}

std::uint64_t next_surface_context_revision() {
    return detail::PageStateRef()->surface_context_revision.fetch_add(1) + 1;
}

std::string escape_js_string(std::string_view text) { return platform::escape_json_text(text); }

std::string content_security_policy_header() { return fmt::format("{}", fmt::join(kPolicyDirectives, "; ")); }

std::string content_security_policy_meta() {
    std::string policy = content_security_policy_header();
    replace_all(policy, "&", "&amp;");
    replace_all(policy, "\"", "&quot;");
    replace_all(policy, "<", "&lt;");
    return fmt::format(R"(<meta http-equiv="Content-Security-Policy" content="{}">)", policy);
}

std::string bridge_config_script(const std::optional<std::string>& nonce) {
    // The host runs on Linux; pages read `os` to pick platform conventions.
    std::string fields = fmt::format(R"(os:"Linux",displayLanguage:"{}",hostClass:"desktop")",
                                     escape_js_string(current_display_language()));
    if (nonce && !nonce->empty()) fields += fmt::format(R"(,nonce:"{}")", escape_js_string(*nonce));
    if (dev_ws_enabled()) fields += ",dev:true";
    if (app_context::runner_mode_from_env()) fields += ",runner:true";
    return fmt::format(
        "<script>(function(){{var c=window.__OV_BRIDGE_CFG||{{}}; "
        "window.__OV_BRIDGE_CFG=Object.assign({{}},c,{{{}}});}})();</script>",
        fields);
}

std::string apply_content_security_policy(std::string_view html) {
    const auto text = without_declared_policies(base::lossy_utf8(html));
    const auto head_lines = fmt::format("{}\n{}\n", kCharsetElement, content_security_policy_meta());
    if (auto split = after_opening_tag(text, "<head"))
        return fmt::format("{}\n{}{}", text.substr(0, *split), head_lines, text.substr(*split));
    if (auto split = after_opening_tag(text, "<html"))
        return fmt::format("{}\n<head>\n{}</head>\n{}", text.substr(0, *split), head_lines, text.substr(*split));
    return fmt::format("<head>\n{}</head>\n{}", head_lines, text);
}

std::expected<std::string, OvAppError> inject_bridge_bootstrap(std::string_view html,
                                                               const std::optional<std::string>& nonce,
                                                               const std::optional<ControlDocumentBinding>& binding,
                                                               const std::optional<std::string>& extra_script) {
    auto text = base::lossy_utf8(html);
    const auto config = bridge_config_script(nonce) + extra_script.value_or(std::string());
    const auto binding_text = binding ? control_binding_script(*binding) : std::string();
    if (auto at = find_runtime_tag(text, !binding)) {
        text.insert(*at, fmt::format("{}\n{}\n", binding_text, config));
        return text;
    }
    if (binding)
        return std::unexpected(OvAppError::web_view("trusted control document is missing the bridge runtime script"));
    if (const auto head_end = find_tag(text, "</head")) {
        text.insert(*head_end, config + "\n");
    } else if (auto body = after_opening_tag(text, "<body")) {
        text.insert(*body, config + "\n");
    } else {
        text.insert(0, config + "\n");
    }
    return text;
}

bool document_uses_page_bridge(std::string_view html) { return find_runtime_tag(html, true).has_value(); }

std::string inject_global_css(const OvApp& app, std::string_view html, std::string_view css,
                              std::string_view page_path) {
    std::string text(html);
    const auto element = fmt::format("<style>\n{}\n</style>", css);
    const detail::LogTags tags{app.app_id()};
    if (const auto head_end = find_tag(text, "</head")) {
        text.insert(*head_end, element);
        detail::log_event(Level::Info, tags, "Injected CSS before </head> in {}", page_path);
    } else if (auto body = after_opening_tag(text, "<body")) {
        text.insert(*body, element);
        detail::log_event(Level::Info, tags, "Injected CSS after <body> in {}", page_path);
    } else if (text.find("<body") != std::string::npos) {
        detail::log_event(Level::Error, tags, "CSS injection failed for {}, returning original HTML", page_path);
    } else {
        text.insert(0, element);
        detail::log_event(Level::Info, tags, "Injected CSS at beginning of HTML in {} (fallback)", page_path);
    }
    return text;
}

std::string build_page_document(const OvApp& app, std::string_view page_path,
                                const std::optional<std::string>& nonce) {
    auto failure = app.logic_failure();
    auto html = failure ? std::expected<std::string, OvAppError>(logic_failure_page(app.app_id(), *failure))
                        : resolve_bundle_file(app, page_path);
    if (!html) {
        detail::log_event(Level::Error, {app.app_id()}, "Failed to read page HTML: {} (root: {}) => {}", page_path,
                          detail::lossy_path_text(app.bundle_dir()), to_string(html.error()));
        return not_found_document(page_path, nonce);
    }
    auto document = apply_content_security_policy(*html);
    const auto revision = next_surface_context_revision();
    std::optional<std::string> surface_script;
    if (const auto provider = detail::PageStateRef()->installed.get(&detail::PageInstalled::surface_context_provider)) {
        if (auto context = (*provider)(app.app_id())) {
            surface_script = fmt::format(
                "<script>(function(){{var c=window.__OV_BRIDGE_CFG||{{}};window.__OV_BRIDGE_CFG=Object.assign({{}},c,"
                "{{surfaceContext:{},surfaceContextRevision:{}}});}})();</script>",
                *context, revision);
        }
    }
    // A page document always has a place for the configuration.
    document = inject_bridge_bootstrap(document, nonce, std::nullopt, surface_script).value_or(document);
    if (auto css = resolve_bundle_file(app, "ovapp.css")) {
        detail::log_event(Level::Info, {app.app_id()}, "Injecting global app.css");
        document = inject_global_css(app, document, *css, page_path);
    }
    if (auto stamp = view_script_stamp(app, page_path))
        replace_all(document, R"(src="./view.js")", fmt::format(R"(src="./view.js?ovdev={}")", *stamp));
    return document;
}

}  // namespace orvane::ovapp
