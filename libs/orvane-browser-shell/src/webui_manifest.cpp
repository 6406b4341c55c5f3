// The WebUI's assets and manifest.
#include <cstddef>
#include <map>

#include <fmt/format.h>

#include "orvane/base/asset_reader.h"
#include "orvane/base/json_read_helpers.h"
#include "orvane/base/json_record.h"
#include "orvane/browser_shell/browser_shell.h"
#include "orvane/service/native_runtime.h"

namespace orvane::browser_shell {
namespace {

using json::Reader;
using json::Result;
using json::Status;

// The callback's index is the place in kFields, so reordering the fields means changing the
// callback too.
Result<BrowserWebUiPage> read_page(Reader& r) {
    static constexpr json::Field kFields[] = {{"name", true}, {"path", true}};
    static constexpr json::RecordSpec kSpec{"BrowserWebUiPage", kFields};
    BrowserWebUiPage page;
    auto st = json::read_record(r, kSpec, [&](std::size_t i) -> Status {
        return i == 0 ? json::read_into(page.name, r.read_string()) : json::read_into(page.path, r.read_string());
    });
    if (!st) return std::unexpected(st.error());
    return page;
}

Result<BrowserWebUiManifest> read_manifest(Reader& r) {
    static constexpr json::Field kFields[] = {
        {"appId", true}, {"version"}, {"controlProtocolVersion", true}, {"pages"}};
    static constexpr json::RecordSpec kSpec{"BrowserWebUiManifest", kFields};
    BrowserWebUiManifest manifest;
    auto st = json::read_record(r, kSpec, [&](std::size_t i) -> Status {
        // The case numbers follow kFields: 0 is appId, 3, the default, is pages. A new field needs
        // its own case, or it would be read as pages.
        switch (i) {
            case 0: return json::read_into(manifest.app_id, r.read_string());
            case 1: return json::read_optional(r, manifest.version, [&] { return r.read_string(); });
            case 2: {
                // The reader's limit is UINT32_MAX, so the cast below can't cut the number short.
                auto n = r.read_unsigned(UINT32_MAX, "u32");
                if (!n) return std::unexpected(n.error());
                manifest.control_protocol_version = static_cast<std::uint32_t>(*n);
                return {};
            }
            default:
                manifest.pages.clear();
                return json::read_list_into(r, manifest.pages, [&] { return read_page(r); });
        }
    });
    if (!st) return std::unexpected(st.error());
    return manifest;
}

}  // namespace

// Needs an initialized host runtime, as the assets directory comes from it. Each stage has its own
// error kind: runtime, resource not found, then I/O.
std::expected<std::string, ovapp::OvAppError> read_browser_asset(std::string_view path) {
    const auto runtime = service::native_runtime();
    if (!runtime)
        return std::unexpected(ovapp::OvAppError::runtime("browser asset loading requires an initialized host runtime"));
    auto reader = platform::open_asset_reader((*runtime)->assets_dir, path);
    // Whatever kept the file from opening is reported as not found, with the actual reason in
    // brackets.
    if (!reader)
        return std::unexpected(ovapp::OvAppError::resource_not_found(
            fmt::format("browser asset {} ({})", path, platform::to_string(reader.error()))));
    auto bytes = reader->read_all();
    if (!bytes)
        return std::unexpected(
            ovapp::OvAppError::io_error(fmt::format("failed to read {}: {}", path, bytes.error().message())));
    return std::move(*bytes);
}

// Parses first, then checks what the manifest says. All three failures are invalid-JSON-file
// errors that start with the manifest's path.
std::expected<BrowserWebUiManifest, ovapp::OvAppError> browser_webui_manifest(std::string_view bytes) {
    auto manifest = json::parse_document(bytes, read_manifest);
    if (!manifest)
        return std::unexpected(ovapp::OvAppError::invalid_json_file(
            fmt::format("{}: {}", kBrowserManifestPath, manifest.error().to_string())));
    // Checked before the protocol version, so another app's manifest is reported by its id.
    if (manifest->app_id != kBrowserAppId)
        return std::unexpected(ovapp::OvAppError::invalid_json_file(
            fmt::format("{}: appId must be {}, got {}", kBrowserManifestPath, kBrowserAppId, manifest->app_id)));
    // Must match exactly: a higher number is refused just like a lower one.
    if (manifest->control_protocol_version != kControlProtocolVersion)
        return std::unexpected(ovapp::OvAppError::invalid_json_file(
            fmt::format("{}: controlProtocolVersion must be {}, got {}", kBrowserManifestPath,
                        kControlProtocolVersion, manifest->control_protocol_version)));
    return std::move(*manifest);
}

// The map sorts the routes by name and keeps the last path for a repeated one. Pages b=1, a=2, b=3
// come out as a=2, b=3.
std::vector<BrowserPageRoute> browser_pages_by_route(const BrowserWebUiManifest& manifest) {
    std::map<std::string, std::string> by_route;
    for (const auto& page : manifest.pages) by_route[page.name] = page.path;
    std::vector<BrowserPageRoute> routes;
    routes.reserve(by_route.size());
    // The path can be moved out since the map is local; the key is const in a map and is copied.
    for (auto& [route, entry] : by_route) routes.push_back({route, std::move(entry)});
    return routes;
}

}  // namespace orvane::browser_shell
