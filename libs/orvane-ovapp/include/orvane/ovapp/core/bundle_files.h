#pragma once
// The one reader of a mini-app's files by relative path, and where installed
// plug-ins live.
//
// resolve_bundle_file tries, in order: a synthetic (host-native) app has no
// files; "plugin/<name>/<inner>" reads inside the declared plug-in's version
// directory; a channel or version switch's bundle override; the host's assets
// ("<app id>/<path>") for a host-bundled app; the installation directory.
// Every directory source is confined: absolute paths, ".." that climbs out and
// symbolic links that lead out are refused like missing files.
//
// Plug-in layout: <data>/orvane/plugins/<prod|dev>/<name>/<version>, "prod"
// when the service environment is production.
//
// Threads: any thread; blocking file I/O on the caller's thread. The manifest
// lock is held only to copy the plug-in table and the override.
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/limits.h"
#include "orvane/ovapp/common/error.h"
#include "orvane/ovapp/common/platform_handle.h"
#include "orvane/ovapp/manifest/manifest.h"

namespace orvane::ovapp {

class OvApp;

// The file's bytes, at most `max_bytes` of them (a longer file is missing with
// the system's "File too large"). Errors: ResourceNotFound "<path>: synthetic ovapp host
// <app id> has no on-disk content", "<path>: <error> (resolved: <file>)",
// "<path>: <error> (asset: <asset path>)", the plug-in errors of
// resolve_plugin_resource; PluginNotConfigured for an undeclared plug-in.
std::expected<std::string, OvAppError> resolve_bundle_file(const OvApp& app, std::string_view path,
                                                           std::size_t max_bytes = base::kMaxPageDocumentBytes);

// A bundle file (resolve_bundle_file) as JSON, invalid UTF-8 read as U+FFFD.
// Errors: the reader's unchanged; InvalidJsonFile with `path` alone.
std::expected<nlohmann::json, OvAppError> read_app_json_file(const OvApp& app, std::string_view path,
                                                            std::size_t max_bytes = base::kMaxPageDocumentBytes);

// "plugin/<name>[/<inner>]" -> (name, inner without leading "/"); none for
// other paths and for an empty name ("plugin//x").
std::optional<std::pair<std::string, std::string>> parse_plugin_path(std::string_view path);

// The canonical path of the plug-in's version directory (empty `inner`) or of
// the file inside it. Errors: PluginNotConfigured with the name;
// ResourceNotFound "Plugin directory not found: <name>" or "Plugin resource
// not found: plugin/<name>/<inner>" when the path is missing or escapes, or
// when the install's marker does not name the declared `ovPluginId` (the
// name when empty): another publisher's install is never served.
std::expected<std::filesystem::path, OvAppError> resolve_plugin_resource(
    const PlatformHandle& context, const std::map<std::string, OvPlugin>& plugins, std::string_view name,
    std::string_view inner);

std::filesystem::path plugin_root_dir(const PlatformHandle& context);
std::filesystem::path plugin_version_dir(const PlatformHandle& context, std::string_view name,
                                         std::string_view version);

}  // namespace orvane::ovapp
