#pragma once
// The main surfaces `ui.json` declares: its `surfaces` entries whose `role`
// is exactly "main", read into declarations at start-up and, once the home
// mini-app is ready, resolved into the entries the shell runtime installs in
// the surface graph. Every failure is a HostSurfaceError, whose text the
// window host reports as its invalid-UI start-up error; nothing is partly kept.
//
// Threads: pure functions; no state, no lock, no I/O.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/ovapp/common/error.h"
#include "orvane/shell/surface_content_record.h"

namespace orvane::ovapp {
struct StartupOptions;
}

namespace orvane::windows::chrome {

struct HostSurfaceError {
    enum class Kind : std::uint8_t {
        Invalid,     // a main entry that does not read: "main surface has no id", "surface '{id}' has no
                     // content", "... has no content kind", "... has no content.{member}", "... uses
                     // unsupported content kind '{kind}'"
        NotHomeApp,  // "ovapp main '{id}' must match the ready home app '{home}' before its page can be resolved"
        Unresolved,  // the page or query does not resolve: the configured page's or the mini-app runtime's text
    };
    Kind kind = Kind::Invalid;
    std::string text;
    friend bool operator==(const HostSurfaceError&, const HostSurfaceError&) = default;
};
inline const std::string& to_string(const HostSurfaceError& error) { return error.text; }

// What a main surface shows; the variants in tag order.
struct OvappContent {
    std::string app_id;
    std::optional<std::string> path{};  // a resolved page path with its query
    friend bool operator==(const OvappContent&, const OvappContent&) = default;
};
struct PageContent {
    std::string app_id;
    std::string path;
    friend bool operator==(const PageContent&, const PageContent&) = default;
};
struct BrowserContent {
    std::string initial_url;
    bool reuse_by_url = false;
    friend bool operator==(const BrowserContent&, const BrowserContent&) = default;
};
struct NativeContent {
    std::string capability;  // such as "terminal" or "browser"
    std::optional<std::string> instance_key;
    friend bool operator==(const NativeContent&, const NativeContent&) = default;
};
using HostSurfaceContent = std::variant<OvappContent, PageContent, BrowserContent, NativeContent>;

// The diagnostic form: the variant name and its fields in braces, as in
// `Native { capability: "terminal", instance_key: None }`.
std::string debug_string(const HostSurfaceContent& content);

struct HostSurfaceDeclaration {
    std::string id;  // trimmed, never empty
    HostSurfaceContent content;
    std::optional<std::string> page;             // Ovapp only: trimmed, never empty
    std::shared_ptr<const nlohmann::json> query;  // Ovapp only: as written, any JSON type (null counts)
};

// Reads the main-role entries of the `surfaces` array in order; the first
// failure (Invalid) otherwise. Entries of other roles are skipped; a value
// that is not an array has no entries.
std::expected<std::vector<HostSurfaceDeclaration>, HostSurfaceError> parse_main_surface_declarations(
    const nlohmann::json& surfaces);

// The trimmed string member `member` of a content object; Invalid, "surface
// '{id}' has no content.{member}", when it is missing, not a string or blank.
std::expected<std::string, HostSurfaceError> required_content_text(const nlohmann::json& content,
                                                                   std::string_view member, std::string_view surface_id);

// The ready home mini-app as resolution needs it.
class HomeAppPages {
public:
    virtual ~HomeAppPages() = default;
    virtual std::string app_id() const = 0;
    // The request's page (a configured page name), else its path, else the
    // initial page, with the query appended after "?" (or "&" when the path
    // has one); the mini-app runtime's error otherwise.
    virtual std::expected<std::string, ovapp::OvAppError> resolve_start_path(
        const ovapp::StartupOptions& request) const = 0;
};

// One resolved main surface.
struct MainSurfaceEntry {
    std::string id;
    shell::SurfaceContentRecord record;
    HostSurfaceContent content;
    friend bool operator==(const MainSurfaceEntry&, const MainSurfaceEntry&) = default;
};

// Resolves the declarations in order against the ready home mini-app: an
// Ovapp content with a page or a query must be the home app's and gets its
// resolved path; native contents are titled "Terminal", "Browser" or their
// capability. The first failure (NotHomeApp, Unresolved) otherwise.
std::expected<std::vector<MainSurfaceEntry>, HostSurfaceError> resolve_main_surface_entries(
    const std::vector<HostSurfaceDeclaration>& declarations, std::string_view home_app_id, const HomeAppPages& home);

}  // namespace orvane::windows::chrome

namespace orvane::windows::chrome {

// A home mini-app known by its configured pages (name and path) and its
// initial page path; an unknown page name fails as the runtime's
// ResourceNotFound "page name: {name}".
class ConfiguredHomePages final : public HomeAppPages {
public:
    struct Page {
        std::string name;
        std::string path;
    };
    ConfiguredHomePages(std::string app_id, std::vector<Page> pages, std::string initial_page)
        : app_id_(std::move(app_id)), pages_(std::move(pages)), initial_page_(std::move(initial_page)) {}

    std::string app_id() const override { return app_id_; }
    std::expected<std::string, ovapp::OvAppError> resolve_start_path(const ovapp::StartupOptions& request) const override;

private:
    std::string app_id_;
    std::vector<Page> pages_;
    std::string initial_page_;
};

}  // namespace orvane::windows::chrome
