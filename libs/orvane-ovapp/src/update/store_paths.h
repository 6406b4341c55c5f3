#pragma once
// Where the store keeps packages, and the one way it deletes paths that come
// from index rows: only below those folders, never following a link.
#include <expected>
#include <filesystem>
#include <string>

#include "orvane/ovapp/common/platform_handle.h"

namespace orvane::ovapp::detail {

// <data>/orvane/ovapps: installed bundles, one directory each.
inline std::filesystem::path installs_root(const PlatformHandle& platform) {
    return platform.data_dir / "orvane" / "ovapps";
}

// <cache>/orvane/ovapps/download: downloaded package archives.
inline std::filesystem::path download_root(const PlatformHandle& platform) {
    return platform.cache_dir / "orvane" / "ovapps" / "download";
}

// Removes `path` (a file, a link or a directory tree) when it lies strictly
// below `root`; a missing path is success. Errors: "{path} is not inside
// {root}", or the system's text of the step that failed.
std::expected<void, std::string> remove_below(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace orvane::ovapp::detail
