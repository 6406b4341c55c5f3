#pragma once
// `ui.json` in the asset folder: how the host presents itself (tray life,
// tray activator, declared surfaces, the first surface). The start reads it
// five times, each reading for one purpose and with its own treatment of a
// missing or malformed file (a missing file is never an error by itself).
//
// Pure readings of one file; any thread.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "orvane/host/host_errors.h"
#include "orvane/windows/chrome/host_surfaces.h"

namespace orvane::windows {

inline constexpr std::string_view kUiFileName = "ui.json";

// A mini-app with the page and query to open it on (the tray's surface and float).
struct OvAppSurfaceContent {
    std::string app_id;
    std::optional<std::string> page;
    std::optional<nlohmann::json> query;
    friend bool operator==(const OvAppSurfaceContent&, const OvAppSurfaceContent&) = default;
};

// The launch section: the main surfaces in file order (the named initial
// surface moved to the front) and the surface to open, if any. The main
// surfaces are read by the chrome's declaration reader, so ids and required
// texts are trimmed and a blank one counts as missing.
struct LaunchSection {
    std::vector<chrome::HostSurfaceDeclaration> declarations;
    std::optional<std::string> initial_surface;
};

struct TrayActivator {
    std::string action_kind;  // "toggleSurface" when not given
    std::string surface_id;
    std::string label;        // the tooltip
    std::optional<std::filesystem::path> icon;
    std::optional<OvAppSurfaceContent> surface;  // the `content` of the activator's surface
    friend bool operator==(const TrayActivator&, const TrayActivator&) = default;
};

struct NativeAside {
    std::string id;
    std::string name;
    std::uint8_t edge = 3;  // 0 leading, 1 top, 2 trailing, 3 bottom
    friend bool operator==(const NativeAside&, const NativeAside&) = default;
};

struct TrayFloat {
    OvAppSurfaceContent content;  // `appId` falls back to the home mini-app
    std::optional<std::pair<std::int32_t, std::int32_t>> size;  // DIP, both > 0
};

// The edge byte of an aside's `edge` text: "left"/"leading" 0, "top" 1,
// "bottom" (and absent) 3, anything else 2.
std::uint8_t aside_edge(const std::optional<std::string>& edge);

// Reading 1: `launch.hideDockIcon`; false for an unreadable or unparsable file.
bool read_hide_dock_icon(const std::filesystem::path& asset_dir);

// Reading 2: the tray activator. Errors (the tray warning's text): "failed to
// read {path}: {error}", "failed to parse {path}: {error}". None: no tray icon.
// `product_display_name` is the tooltip when the activator's label is absent
// or empty (the surface id when that is empty too).
std::expected<std::optional<TrayActivator>, std::string> read_tray_activator(const std::filesystem::path& asset_dir,
                                                                            std::string_view product_display_name);

// Reading 3: the launch section; the refusals are InvalidUi with their texts.
// A missing file gives the home mini-app as the only main surface (and the one
// to open), or nothing without a home id.
std::expected<LaunchSection, host::AppStartError> read_launch_section(const std::filesystem::path& asset_dir,
                                                                      const std::optional<std::string>& home_id);

// Reading 4: native asides. Missing file: none. Errors are InvalidUi.
std::expected<std::vector<NativeAside>, host::AppStartError> read_native_asides(
    const std::filesystem::path& asset_dir);

// Reading 5: the tray float (the first float anchored at the activator).
// Missing file or no such surface: none. Errors are OpenOvApp.
std::expected<std::optional<TrayFloat>, host::AppStartError> read_tray_float(const std::filesystem::path& asset_dir,
                                                                              const std::optional<std::string>& home_id);

// The checks that declaring main surfaces makes: no empty or blank id, no repeated id.
std::expected<void, host::AppStartError> check_main_declarations(const std::vector<chrome::HostSurfaceDeclaration>& list);

}  // namespace orvane::windows
