#pragma once
// The favicon cache: one folder of favicon files named by the hash of the
// page's origin, shared by the browser's tabs and the shell's pins and
// bookmarks. The folder is "favicons" under the platform's cache folder.
//
// Threads: any thread; files are written whole (temporary file, then rename).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "orvane/ovapp/common/platform_handle.h"

namespace orvane::browser {

inline constexpr std::size_t kMaxFaviconBytes = 512 * 1024;

std::filesystem::path favicon_cache_dir(const ovapp::PlatformHandle& platform);

// The cache key of an http or https address: scheme and host lower-cased,
// the port when it is not the scheme's default; none for other schemes.
std::optional<std::string> favicon_origin_key(std::string_view page_url);

// 32 lower-case hexadecimal digits of the first 16 bytes of the key's SHA-256.
std::string favicon_key_hash(std::string_view key);

// The cached file for a hash, trying png, ico, jpg, gif, webp and svg.
std::optional<std::filesystem::path> find_cached_favicon(const std::filesystem::path& dir, std::string_view hash);

// Stores a favicon (1 byte to 512 KiB, type sniffed from the bytes) for the
// page's origin; false when the address has no key, the bytes are refused or
// the write fails.
bool cache_favicon(const std::filesystem::path& dir, std::string_view page_url, std::span<const std::uint8_t> bytes);

}  // namespace orvane::browser
