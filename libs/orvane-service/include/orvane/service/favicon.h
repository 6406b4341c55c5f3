#pragma once
// The favicon cache: one icon file per web origin under the data directory's
// "browser-favicons" folder, shared by the browser's tabs and internal pages
// and the shell's pins and bookmarks. Icons come in handed over by a caller
// (never SVG) or fetched from the origin's "/favicon.ico" in the background.
// A process-wide store keeps one fetch per origin at a time and holds a
// failing origin back for 300 seconds.
//
// Threads: any thread. The store's lock is held for a few set and map
// operations only, never across I/O.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace orvane::service {

inline constexpr std::size_t kMaxFaviconBytes = 524288;

// <data_dir>/browser-favicons.
std::filesystem::path favicon_cache_dir(const std::filesystem::path& data_dir);

// "scheme://authority" lower-cased (the authority as written, a port kept) of
// an absolute http or https URL; none for anything else.
std::optional<std::string> favicon_origin_key(std::string_view page_url);

// 32 lower-case hexadecimal digits: the first 16 bytes of the key's SHA-256.
std::string favicon_key_hash(std::string_view origin_key);

// "png", "ico", "jpg", "gif", "webp" from the bytes' magic; "svg" only when
// the content type names svg and the text opens with "<svg" within 256 bytes.
std::optional<std::string_view> sniff_image_type(std::string_view content_type, std::span<const std::uint8_t> bytes);

// The served type of a cached file by its extension (image/png, image/x-icon,
// image/jpeg, image/gif, image/webp, image/svg+xml); none for another one.
std::optional<std::string_view> favicon_content_type(const std::filesystem::path& file);

// Writes the icon through a temporary file, keeping the previous icon as a
// backup until the new one is in place, and removes the key's files of the
// other types. None on success, else "create|write|backup|commit {path}: {error}".
std::optional<std::string> write_favicon_file(const std::filesystem::path& data_dir, std::string_view file_key,
                                              std::string_view extension, std::span<const std::uint8_t> bytes);

// The key's icon, trying png, ico, jpg, gif, webp and svg in that order.
std::optional<std::filesystem::path> find_cached_favicon(const std::filesystem::path& data_dir, std::string_view file_key);

// Caches handed-over bytes (1 to 524288, a sniffed type other than svg) for
// the page's origin; the cached file, or none.
std::optional<std::filesystem::path> cache_favicon(const std::filesystem::path& data_dir, std::string_view page_url,
                                                   std::span<const std::uint8_t> bytes);

// How a page's fetch is timed and run; the defaults are the monotonic clock
// and the blocking pool.
struct FaviconFetching {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::function<void()>)> spawn;
    // The icon the page declares (its <link rel=icon>), asked on the fetch's
    // thread; an http or https address is fetched before "/favicon.ico",
    // which is fetched only when there is none or it fails. Empty: none.
    std::function<std::optional<std::string>()> declared_icon;
};

// Admits a fetch of the origin: none running and no failure within the last
// 300 seconds; an admitted origin is marked running.
bool admit_favicon_fetch(const std::string& origin_key, std::chrono::steady_clock::time_point now);

// GET the page's declared icon, else or when that fails {origin}/favicon.ico
// (10 s, connect 5 s, 524288 bytes each), cached on success; then the origin is no longer running and its failure time is set
// (now) or cleared. Gives the failure text, which is also logged at debug:
// "build request: …", "request: …", "HTTP {status}", "read body: …", "empty or
// oversized image", "response is not a supported image", or the write's.
std::optional<std::string> fetch_favicon(const std::filesystem::path& data_dir, const std::string& origin_key,
                                         const std::string& file_key, const FaviconFetching& fetching = {});

// The page's cached icon at once (none when there is none or the URL has no
// origin); a missing icon, or one 7 days old or older, is fetched in the
// background when the origin is admitted.
std::optional<std::filesystem::path> favicon_for_page(const std::filesystem::path& data_dir, std::string_view page_url,
                                                      const FaviconFetching& fetching = {});

// Deletes the folder's files (with a cut-off, those modified before it in
// Unix milliseconds stay), then forgets every failed fetch.
std::expected<void, std::error_code> clear_favicon_cache(const std::filesystem::path& data_dir,
                                                         std::optional<std::uint64_t> since_unix_ms);

}  // namespace orvane::service
