/*
 * Keeps a disk cache of site icons with one file name per web origin. cache_favicon reduces a page
 * URL to its origin, hashes that to a file stem and takes the extension from the image bytes.
 * Readers must build the same stem through favicon_origin_key and favicon_key_hash before
 * find_cached_favicon tries the known extensions.
 */
#include "orvane/browser/favicon_cache.h"

#include <openssl/sha.h>

#include <array>
#include <system_error>

#include <fmt/format.h>

#include "orvane/base/atomic_file.h"
#include "orvane/base/text.h"
#include "orvane/browser/navigation_policy.h"

namespace orvane::browser {
namespace {

// Also the lookup order. Each extension sniff_extension can return must be listed, or its file
// would be written but not found or removed.
constexpr std::array<std::string_view, 6> kExtensions{"png", "ico", "jpg", "gif", "webp", "svg"};

std::optional<std::string_view> sniff_extension(std::span<const std::uint8_t> bytes) {
    const auto starts = [&](std::initializer_list<std::uint8_t> magic) {
        return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
    };
    if (starts({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return "png";
    if (starts({0x00, 0x00, 0x01, 0x00})) return "ico";
    if (starts({0xFF, 0xD8, 0xFF})) return "jpg";
    if (starts({'G', 'I', 'F', '8'})) return "gif";
    // Bytes 4 to 7 hold the RIFF chunk size, which varies, so they are skipped.
    if (bytes.size() >= 12 && starts({'R', 'I', 'F', 'F'}) && bytes[8] == 'W' && bytes[9] == 'E' && bytes[10] == 'B' &&
        bytes[11] == 'P')
        return "webp";
    // SVG has no magic number, so the first 512 bytes are searched as text; after an XML prolog,
    // "<svg" must begin and end within them.
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), std::min<std::size_t>(bytes.size(), 512));
    const auto head = base::ascii_lower(base::trim_white_space(text));
    if (head.starts_with("<svg") || (head.starts_with("<?xml") && head.find("<svg") != std::string::npos))
        return "svg";
    return std::nullopt;
}

}  // namespace

std::filesystem::path favicon_cache_dir(const ovapp::PlatformHandle& platform) {
    return platform.cache_dir / "favicons";
}

std::optional<std::string> favicon_origin_key(std::string_view page_url) {
    const auto scheme = url_scheme(page_url);
    if (scheme != "http" && scheme != "https") return std::nullopt;
    const auto canonical = canonical_browser_url(page_url);
    const auto sep = canonical.find("://");
    if (sep == std::string::npos) return std::nullopt;
    // The search starts past "://" so its slashes do not match. Without a later '/', the huge
    // count is clamped by substr to the end of the string.
    auto authority = canonical.substr(sep + 3, canonical.find('/', sep + 3) - sep - 3);
    if (authority.empty()) return std::nullopt;
    const auto default_port = *scheme == "https" ? ":443" : ":80";
    if (authority.ends_with(default_port) && authority.find(']', authority.size() - 4) == std::string::npos)
        authority.resize(authority.size() - std::string_view(default_port).size());
    return *scheme + "://" + authority;
}

std::string favicon_key_hash(std::string_view key) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest.data());
    std::string out;
    // Half of the 32-byte digest is used, giving a stem of 32 hex digits. Changing this length
    // orphans existing files.
    for (std::size_t i = 0; i < 16; ++i) out += fmt::format("{:02x}", digest[i]);
    return out;
}

std::optional<std::filesystem::path> find_cached_favicon(const std::filesystem::path& dir, std::string_view hash) {
    for (const auto ext : kExtensions) {
        auto path = dir / fmt::format("{}.{}", hash, ext);
        std::error_code ec;
        // The error_code overload does not throw, so a file that cannot be examined counts as
        // absent.
        if (std::filesystem::is_regular_file(path, ec)) return path;
    }
    return std::nullopt;
}

bool cache_favicon(const std::filesystem::path& dir, std::string_view page_url, std::span<const std::uint8_t> bytes) {
    // Input is checked in full before the disk is touched, so a rejected icon leaves the existing
    // one in place.
    if (bytes.empty() || bytes.size() > kMaxFaviconBytes) return false;
    const auto key = favicon_origin_key(page_url);
    const auto ext = sniff_extension(bytes);
    if (!key || !ext) return false;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return false;
    // A leftover "png" would hide a new "svg", since lookup stops at the first match. Removal
    // errors land in ec and do not stop the write.
    const auto hash = favicon_key_hash(*key);
    // One file per origin: an older file of another type goes.
    for (const auto other : kExtensions)
        if (other != *ext) std::filesystem::remove(dir / fmt::format("{}.{}", hash, other), ec);
    const std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return base::write_file_atomic(dir / fmt::format("{}.{}", hash, *ext), data).has_value();
}

}  // namespace orvane::browser
