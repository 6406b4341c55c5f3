/*
 * Turns a JSON list of surfaces into the main surfaces of the host, in two steps. Parsing keeps
 * the entries with the role "main" and checks their content; resolving then asks the home app for
 * the start path of a declared page or query and pairs each content with its shell record. The
 * declarations carry the page and query from the first step to the second. In both steps the first
 * error ends the work and replaces the whole result, so a caller gets no partial list.
 */
#include "orvane/windows/chrome/host_surfaces.h"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "orvane/base/text.h"
#include "orvane/ovapp/common/error.h"
#include "orvane/ovapp/common/startup_options.h"
#include "orvane/ovapp/core/open_requests.h"

namespace orvane::windows::chrome {
namespace {

using Json = nlohmann::json;

// Dumping as JSON adds the quotes and escapes quotes, backslashes and control characters. The text
// must be valid UTF-8, because dump() throws on other bytes by default.
std::string debug_quoted(std::string_view text) { return Json(std::string(text)).dump(); }

std::string optional_text(const std::optional<std::string>& text) {
    return text ? fmt::format("Some({})", debug_quoted(*text)) : std::string("None");
}

// A member's string, or none when absent or of another type.
std::optional<std::string> string_member(const Json& object, std::string_view name) {
    if (!object.is_object()) return std::nullopt;
    const auto it = object.find(std::string(name));
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::unexpected<HostSurfaceError> surface_error(HostSurfaceError::Kind kind, std::string text) {
    return std::unexpected(HostSurfaceError{kind, std::move(text)});
}

std::unexpected<HostSurfaceError> invalid(std::string text) {
    return surface_error(HostSurfaceError::Kind::Invalid, std::move(text));
}

std::expected<HostSurfaceDeclaration, HostSurfaceError> parse_entry(const Json& entry) {
    const auto id_text = string_member(entry, "id");
    const auto id = id_text ? std::string(base::trim_white_space(*id_text)) : std::string();
    // A missing, non-string or blank id ends here, and so does an entry that is not an object. The
    // later messages can therefore name the surface.
    if (id.empty()) return invalid("main surface has no id");
    const auto content_it = entry.find("content");
    if (content_it == entry.end() || !content_it->is_object()) {
        return invalid(fmt::format("surface '{}' has no content", id));
    }
    const Json& content = *content_it;
    const auto kind = string_member(content, "kind");
    if (!kind) return invalid(fmt::format("surface '{}' has no content kind", id));

    HostSurfaceDeclaration declaration;
    declaration.id = id;
    if (*kind == "ovapp") {
        auto app_id = required_content_text(content, "appId", id);
        if (!app_id) return std::unexpected(app_id.error());
        // The path stays empty at this stage; resolve_content fills it in once the home app is
        // known.
        declaration.content = OvappContent{*std::move(app_id), std::nullopt};
        if (const auto page = string_member(content, "page")) {
            // A page of nothing but white space counts as no page, so it does not trigger
            // resolving.
            if (const auto trimmed = base::trim_white_space(*page); !trimmed.empty()) declaration.page = std::string(trimmed);
        }
        if (const auto query = content.find("query"); query != content.end()) {
            // The query keeps its JSON type, and the pointer only tells whether the member was
            // there. A "query" of null still gives a non-null pointer and so goes through page
            // resolving.
            declaration.query = std::make_shared<const Json>(*query);
        }
    } else if (*kind == "url") {
        auto url = required_content_text(content, "url", id);
        if (!url) return std::unexpected(url.error());
        declaration.content = BrowserContent{*std::move(url), true};
    } else if (*kind == "native") {
        auto name = required_content_text(content, "name", id);
        if (!name) return std::unexpected(name.error());
        // The instance key is optional and is not trimmed; a value that is not a string counts as
        // absent.
        declaration.content = NativeContent{*std::move(name), string_member(content, "instanceKey")};
    } else {
        return invalid(fmt::format("surface '{}' uses unsupported content kind '{}'", id, *kind));
    }
    return declaration;
}

// The declared content with its page resolved against the home mini-app.
std::expected<HostSurfaceContent, HostSurfaceError> resolve_content(const HostSurfaceDeclaration& declaration,
                                                               std::string_view home_app_id,
                                                               const HomeAppPages& home) {
    const auto* ovapp_content = std::get_if<OvappContent>(&declaration.content);
    // Content without a page or query passes through as declared. An ovapp surface may therefore
    // name an app other than the home app, as long as it asks for neither.
    if (!ovapp_content || (!declaration.page && !declaration.query)) return declaration.content;
    if (ovapp_content->app_id != home_app_id) {
        return surface_error(HostSurfaceError::Kind::NotHomeApp,
                             fmt::format("ovapp main '{}' must match the ready home app '{}' before its page can be resolved",
                                         declaration.id, home_app_id));
    }
    const std::optional<Json> query = declaration.query ? std::optional<Json>(*declaration.query) : std::nullopt;
    // Resolving has two stages: the declared page and query become a startup request, and the home
    // app then turns that request into a path. A failure in either is reported as Unresolved.
    auto request = ovapp::resolve_configured_page(declaration.page, query);
    if (!request) return surface_error(HostSurfaceError::Kind::Unresolved, std::move(request.error().message));
    auto path = home.resolve_start_path(*request);
    if (!path) return surface_error(HostSurfaceError::Kind::Unresolved, ovapp::to_string(path.error()));
    return OvappContent{ovapp_content->app_id, *std::move(path)};
}

// Builds the shell's view of a content. For an ovapp it holds the app id but not the resolved
// path, which a caller finds in the content stored beside the record.
shell::SurfaceContentRecord record_of(const HostSurfaceContent& content) {
    using shell::SurfaceContentKind;
    return std::visit(
        [](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, OvappContent>) {
                return shell::surface_content_record(SurfaceContentKind::Ovapp, c.app_id);
            } else if constexpr (std::is_same_v<T, PageContent>) {
                return shell::surface_content_record(SurfaceContentKind::Page, c.path);
            } else if constexpr (std::is_same_v<T, BrowserContent>) {
                auto record = shell::surface_content_record(SurfaceContentKind::Browser, c.initial_url);
                record.host_content = true;
                return record;
            } else {
                // The last branch takes whatever the earlier ones did not, so a new content type
                // needs its own branch above unless it has the same members as native content.
                auto record = shell::surface_content_record(SurfaceContentKind::Native, c.capability);
                // Two capabilities have fixed titles, "terminal" giving "Terminal"; another one,
                // say "notes", is shown under its own name.
                record.title = c.capability == "terminal" ? std::string("Terminal")
                               : c.capability == "browser" ? std::string("Browser")
                                                           : c.capability;
                record.host_content = true;
                return record;
            }
        },
        content);
}

}  // namespace

std::string debug_string(const HostSurfaceContent& content) {
    return std::visit(
        [](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, OvappContent>) {
                // Doubled braces are fmt's escape for a single one, so an app "home" without a
                // path prints as Ovapp { app_id: "home", path: None }.
                return fmt::format("Ovapp {{ app_id: {}, path: {} }}", debug_quoted(c.app_id), optional_text(c.path));
            } else if constexpr (std::is_same_v<T, PageContent>) {
                return fmt::format("Page {{ app_id: {}, path: {} }}", debug_quoted(c.app_id), debug_quoted(c.path));
            } else if constexpr (std::is_same_v<T, BrowserContent>) {
                return fmt::format("Browser {{ initial_url: {}, reuse_by_url: {} }}", debug_quoted(c.initial_url),
                                   c.reuse_by_url);
            } else {
                return fmt::format("Native {{ capability: {}, instance_key: {} }}", debug_quoted(c.capability),
                                   optional_text(c.instance_key));
            }
        },
        content);
}

// Absent, non-string and blank members all give the same error, for example: surface 'main' has no
// content.url. On success the text comes back trimmed.
std::expected<std::string, HostSurfaceError> required_content_text(const Json& content, std::string_view member,
                                                                   std::string_view surface_id) {
    if (const auto text = string_member(content, member)) {
        if (const auto trimmed = base::trim_white_space(*text); !trimmed.empty()) return std::string(trimmed);
    }
    return invalid(fmt::format("surface '{}' has no content.{}", surface_id, member));
}

std::expected<std::vector<HostSurfaceDeclaration>, HostSurfaceError> parse_main_surface_declarations(const Json& surfaces) {
    std::vector<HostSurfaceDeclaration> out;
    // A value that is not an array means no main surfaces, not an error.
    if (!surfaces.is_array()) return out;
    for (const auto& entry : surfaces) {
        // An entry with no role compares unequal to "main" and is skipped too. This test comes
        // before parse_entry, so mistakes in other surfaces do not fail the list.
        if (string_member(entry, "role") != "main") continue;
        auto declaration = parse_entry(entry);
        if (!declaration) return std::unexpected(declaration.error());
        out.push_back(*std::move(declaration));
    }
    return out;
}

std::expected<std::vector<MainSurfaceEntry>, HostSurfaceError> resolve_main_surface_entries(
    const std::vector<HostSurfaceDeclaration>& declarations, std::string_view home_app_id, const HomeAppPages& home) {
    std::vector<MainSurfaceEntry> out;
    out.reserve(declarations.size());
    for (const auto& declaration : declarations) {
        auto content = resolve_content(declaration, home_app_id, home);
        if (!content) return std::unexpected(content.error());
        // The record is built first because the next line moves the content away.
        auto record = record_of(*content);
        out.push_back({declaration.id, std::move(record), *std::move(content)});
    }
    return out;
}

// Builds the start path from the page name if there is one, else from the request's path, else
// from the initial page. A page name thus wins over a path given with it, and a name not in the
// list is an error with no fallback. If two pages share a name, the first is used.
std::expected<std::string, ovapp::OvAppError> ConfiguredHomePages::resolve_start_path(
    const ovapp::StartupOptions& request) const {
    std::string path;
    if (request.page_name) {
        const auto it = std::ranges::find(pages_, *request.page_name, &Page::name);
        if (it == pages_.end()) {
            return std::unexpected(ovapp::OvAppError::resource_not_found("page name: " + *request.page_name));
        }
        path = it->path;
    } else {
        path = request.path.empty() ? initial_page_ : request.path;
    }
    // The joining sign depends on whether the path already has a query: "/list" with "id=2" gives
    // "/list?id=2", while "/list?tab=1" gives "/list?tab=1&id=2".
    if (!request.query.empty()) path += (path.find('?') == std::string::npos ? "?" : "&") + request.query;
    return path;
}

}  // namespace orvane::windows::chrome
