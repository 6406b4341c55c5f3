// The apps a Control app lists for opening, and the host method that answers them.
#include "orvane/ovapp/manager/app_listing.h"

#include <map>
#include <system_error>

#include <nlohmann/json.hpp>

#include "orvane/app_context/app_context.h"
#include "orvane/base/atomic_file.h"
#include "orvane/base/base64url.h"
#include "orvane/base/text.h"
#include "orvane/ovapp/common/app_source.h"
#include "orvane/ovapp/bridge/bridge_routes.h"
#include "orvane/ovapp/common/platform_handle.h"
#include "orvane/ovapp/core/app_display_icon.h"
#include "orvane/ovapp/core/index_tables.h"
#include "orvane/ovapp/core/metadata_database.h"
#include "orvane/ovapp/core/registry_records.h"
#include "orvane/ovapp/update/package_bookkeeping.h"

namespace orvane::ovapp {
namespace {

namespace fs = std::filesystem;

// The browser's app opens from the sidebar's "+", not as a main app.
constexpr std::string_view kBrowserAppId = "app.orvane.browser";
// An icon larger than this is not inlined (the answer crosses the bridge as
// one message); the page draws the name's first letter instead.
constexpr std::size_t kMaxIconBytes = 32 * 1024;

std::optional<std::string_view> icon_media_type(const fs::path& file) {
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {".svg", "image/svg+xml"}, {".png", "image/png"},   {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},   {".webp", "image/webp"}, {".ico", "image/x-icon"},
    };
    const auto extension = base::ascii_lower(file.extension().string());
    for (const auto& [ext, type] : kTypes)
        if (extension == ext) return type;
    return std::nullopt;
}

std::optional<std::string> icon_data_url(std::string_view app_id) {
    const auto path = display_icon_path(app_display_info(app_id));
    if (!path) return std::nullopt;
    const fs::path file(*path);
    const auto type = icon_media_type(file);
    if (!type) return std::nullopt;
    const auto bytes = base::read_regular_file(file, kMaxIconBytes);
    if (!bytes || bytes->empty()) return std::nullopt;
    std::string url = "data:" + std::string(*type) + ";base64,";
    base::append_base64(url, std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
    return url;
}

// App id -> the bundle whose manifest names it, installed or shipped.
struct Found {
    fs::path bundle;
    bool installed = false;
    bool development = false;
};

std::expected<void, OvAppError> add_installed(std::map<std::string, Found>& found) {
    auto read = read_metadata_table(kInstalledTable, "open installed table");
    if (!read) return std::unexpected(read.error());
    auto walked = read->txn.for_each(read->table, [&](std::string_view key, std::string_view value) {
        auto record = parse_installed_record(value);
        // A row of the other service environment, or one that does not read, is not offered.
        if (!record || key != channel_record_key(record->ovappid, record->release_type)) return true;
        auto& entry = found[record->ovappid];
        if (!entry.installed || record->release_type == ReleaseType::Release) entry = {record->install_path, true};
        return true;
    });
    if (!walked) return std::unexpected(metadata_store_error("iterate installed records", walked.error()));
    return {};
}

void add_shipped(std::map<std::string, Found>& found) {
    const auto platform = current_platform();
    if (!platform) return;
    std::error_code ec;
    for (fs::directory_iterator it(platform->assets_dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (!it->is_directory(type_ec) || !fs::is_regular_file(it->path() / "ovapp.json", type_ec)) continue;
        found.try_emplace(it->path().filename().string(), Found{it->path(), false});
    }
}

// A development app opens from its folder, whatever else holds its id.
void add_development(std::map<std::string, Found>& found) {
    for (auto& [app_id, dir] : dev_source_paths()) found[app_id] = Found{std::move(dir), true, true};
}

}  // namespace

std::expected<std::vector<ListedApp>, OvAppError> list_openable_apps() {
    std::map<std::string, Found> found;
    if (auto installed = add_installed(found); !installed) return std::unexpected(installed.error());
    add_shipped(found);
    add_development(found);
    const auto home = app_context::home_app_id().value_or("");
    std::vector<ListedApp> apps;
    for (const auto& [app_id, where] : found) {
        if (app_id == home || app_id == kBrowserAppId || base::is_blank(app_id)) continue;
        auto manifest = read_installed_manifest(where.bundle);
        // A shipped folder whose manifest names another app is not that app.
        if (!where.installed && (!manifest || manifest->app_id != app_id)) continue;
        ListedApp app{app_id, app_id, icon_data_url(app_id), where.installed, where.development};
        if (auto name = lookup_app_display_name(app_id); name && !base::is_blank(*name))
            app.name = *name;
        else if (manifest && !base::is_blank(manifest->app_name))
            app.name = manifest->app_name;
        apps.push_back(std::move(app));
    }
    return apps;
}

std::string listed_apps_json(const std::vector<ListedApp>& apps) {
    auto out = nlohmann::json::array();
    for (const auto& app : apps) {
        out.push_back({{"appId", app.app_id},
                       {"name", app.name},
                       {"icon", app.icon ? nlohmann::json(*app.icon) : nlohmann::json(nullptr)},
                       {"installed", app.installed},
                       {"development", app.development}});
    }
    return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void register_app_listing_host_method() {
    if (bridge_route_audience("apps.list")) return;
    register_host_route(HostMethodRegistration{
        "apps", "list", HostRouteMode::Call, BridgeRouteAudience::ControlAppOnly,
        [](const std::optional<std::string>&) -> HostMethodResult {
            auto apps = list_openable_apps();
            if (!apps) return std::unexpected(std::move(apps.error()));
            return listed_apps_json(*apps);
        }});
}

}  // namespace orvane::ovapp
