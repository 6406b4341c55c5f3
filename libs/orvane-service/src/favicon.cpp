/*
 * Finds, fetches and stores one icon file per web origin under the data directory.
 * favicon_for_page answers at once from the disk cache and, when the icon is missing or old,
 * queues fetch_favicon for a later call to profit from. Page URLs are reduced to an origin key,
 * whose hash names the file. Downloaded and handed-over bytes both pass sniff_image_type and
 * write_favicon_file. A process-wide store, under its own mutex, remembers running fetches and
 * recent failures; admit_favicon_fetch must add an origin there before fetch_favicon runs and
 * removes it.
 */
#include "orvane/service/favicon.h"

#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "orvane/base/text.h"
#include "orvane/log/logging.h"
#include "orvane/messaging/blocking_pool.h"
#include "orvane/transfer/http_client.h"

namespace orvane::service {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFaviconTarget = "orvane_service::favicon";
constexpr std::array<std::string_view, 6> kExtensions{"png", "ico", "jpg", "gif", "webp", "svg"};
// Seven days. An older icon is still returned, but it triggers a new fetch.
constexpr auto kFreshFor = std::chrono::seconds(604'800);
constexpr auto kFailureBackOff = std::chrono::seconds(299);

// Both containers are keyed by origin key, not by file hash, and are touched only with `mutex`
// held. Nothing here is written to disk, so back-offs end with the process.
struct FaviconStore {
    std::mutex mutex;
    std::set<std::string> in_flight;
    std::map<std::string, std::chrono::steady_clock::time_point> failed_at;
};

FaviconStore& favicon_store() {
    static FaviconStore store;
    return store;
}

// Gives each write in this process its own temporary name, so two writers of one key do not share
// a file.
std::atomic<std::uint64_t> g_write_counter{0};

std::chrono::steady_clock::time_point now_of(const FaviconFetching& fetching) {
    return fetching.now ? fetching.now() : std::chrono::steady_clock::now();
}

fs::path icon_path(const fs::path& folder, std::string_view file_key, std::string_view extension) {
    return folder / fmt::format("{}.{}", file_key, extension);
}

bool is_scheme_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

}  // namespace

fs::path favicon_cache_dir(const fs::path& data_dir) { return data_dir / "browser-favicons"; }

std::optional<std::string> favicon_origin_key(std::string_view page_url) {
    const auto url = base::trim_white_space(page_url);
    // An absolute URI holds no blanks or controls.
    if (std::ranges::any_of(url, [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; }))
        return std::nullopt;
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0])) ||
        !std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(colon), is_scheme_char))
        return std::nullopt;
    const auto scheme = base::ascii_lower(url.substr(0, colon));
    if (scheme != "http" && scheme != "https") return std::nullopt;
    if (url.substr(colon + 1, 2) != "//") return std::nullopt;
    const auto rest = url.substr(colon + 3);
    const auto authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.empty()) return std::nullopt;
    return scheme + "://" + base::ascii_lower(authority);
}

std::string favicon_key_hash(std::string_view origin_key) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(origin_key.data()), origin_key.size(), digest.data());
    std::string out;
    // Half of the 32-byte digest is used, giving 32 hexadecimal digits. The name therefore has a
    // fixed length and holds no slash, colon or dot from the URL.
    for (std::size_t i = 0; i < 16; ++i) out += fmt::format("{:02x}", digest[i]);
    return out;
}

// The bytes decide for the binary formats, whatever the server claims. SVG has no signature, so it
// also needs "svg" in content_type, which must already be in lower case.
std::optional<std::string_view> sniff_image_type(std::string_view content_type, std::span<const std::uint8_t> bytes) {
    const auto starts = [&](std::initializer_list<std::uint8_t> magic) {
        return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
    };
    if (starts({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return "png";
    if (starts({0x00, 0x00, 0x01, 0x00})) return "ico";
    if (starts({0xFF, 0xD8, 0xFF})) return "jpg";
    if (starts({'G', 'I', 'F', '8', '7', 'a'}) || starts({'G', 'I', 'F', '8', '9', 'a'})) return "gif";
    // Bytes 4 to 7 hold the RIFF length, which varies, so they are skipped.
    if (bytes.size() >= 12 && starts({'R', 'I', 'F', 'F'}) && bytes[8] == 'W' && bytes[9] == 'E' && bytes[10] == 'B' &&
        bytes[11] == 'P')
        return "webp";
    if (content_type.find("svg") == std::string_view::npos) return std::nullopt;
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' ||
                             text.front() == '\f' || text.front() == '\r'))
        text.remove_prefix(1);
    // Cut after the leading blanks are gone, so they do not use up the 256 bytes in which "<svg"
    // must appear. A short XML prolog may stand before it.
    text = text.substr(0, 256);
    if (base::is_valid_utf8(text) && text.find("<svg") != std::string_view::npos) return "svg";
    return std::nullopt;
}

std::optional<std::string_view> favicon_content_type(const fs::path& file) {
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {".png", "image/png"}, {".ico", "image/x-icon"}, {".jpg", "image/jpeg"},
        {".gif", "image/gif"}, {".webp", "image/webp"},  {".svg", "image/svg+xml"}};
    const auto extension = file.extension().string();
    for (const auto& [ext, type] : kTypes)
        if (extension == ext) return type;
    return std::nullopt;
}

// Returns nothing on success and the error text on failure. The bytes go to a temporary file in
// the same folder and are renamed into place, so a reader does not find a half-written icon under
// the final name.
std::optional<std::string> write_favicon_file(const fs::path& data_dir, std::string_view file_key,
                                              std::string_view extension, std::span<const std::uint8_t> bytes) {
    const auto folder = favicon_cache_dir(data_dir);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fmt::format("create {}: {}", folder.string(), ec.message());
    const auto temporary = folder / fmt::format("{}.{}.tmp", file_key, g_write_counter.fetch_add(1) + 1);
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        out.close();
        // Tested after close(), because buffered bytes may fail to reach the disk only then. An
        // open that failed also shows up here.
        if (!out) {
            fs::remove(temporary, ec);
            return fmt::format("write {}: {}", temporary.string(), std::strerror(errno));
        }
    }
    const auto icon = icon_path(folder, file_key, extension);
    auto backup = icon;
    backup.replace_extension("bak");
    // Clears a backup left by an interrupted write before the current icon takes that name.
    fs::remove(backup, ec);
    bool backed_up = false;
    if (fs::exists(icon, ec)) {
        // The old icon is moved aside rather than deleted, so it can be put back if the final
        // rename fails.
        fs::rename(icon, backup, ec);
        if (ec) {
            fs::remove(temporary, ec);
            return fmt::format("backup {}: {}", icon.string(), ec.message());
        }
        backed_up = true;
    }
    fs::rename(temporary, icon, ec);
    if (ec) {
        // The message is built before the clean-up, and the clean-up uses its own error code, so
        // the cause of the failed commit is kept.
        const auto message = fmt::format("commit {}: {}", icon.string(), ec.message());
        std::error_code ignored;
        if (backed_up) fs::rename(backup, icon, ignored);
        fs::remove(temporary, ignored);
        return message;
    }
    if (backed_up) fs::remove(backup, ec);
    // One file per key: a type change leaves the new one alone.
    for (const auto other : kExtensions)
        if (other != extension) fs::remove(icon_path(folder, file_key, other), ec);
    return std::nullopt;
}

std::optional<fs::path> find_cached_favicon(const fs::path& data_dir, std::string_view file_key) {
    const auto folder = favicon_cache_dir(data_dir);
    for (const auto extension : kExtensions) {
        auto path = icon_path(folder, file_key, extension);
        std::error_code ec;
        if (fs::is_regular_file(path, ec)) return path;
    }
    return std::nullopt;
}

std::optional<fs::path> cache_favicon(const fs::path& data_dir, std::string_view page_url,
                                      std::span<const std::uint8_t> bytes) {
    if (bytes.empty() || bytes.size() > kMaxFaviconBytes) return std::nullopt;
    const auto key = favicon_origin_key(page_url);
    // No content type: handed-over bytes are never taken as SVG.
    const auto type = sniff_image_type("", bytes);
    if (!key || !type) return std::nullopt;
    const auto file_key = favicon_key_hash(*key);
    // A returned text means the write failed, hence the inverted look of this test.
    if (write_favicon_file(data_dir, file_key, *type, bytes)) return std::nullopt;
    return find_cached_favicon(data_dir, file_key);
}

// The test and the insert share one lock, so two callers cannot both be admitted for one origin. A
// caller given true must run fetch_favicon, which removes the entry; until then the origin is
// refused.
bool admit_favicon_fetch(const std::string& origin_key, std::chrono::steady_clock::time_point now) {
    auto& store = favicon_store();
    std::lock_guard lock(store.mutex);
    if (store.in_flight.contains(origin_key)) return false;
    // The cast drops fractions, so a failure 299.9 seconds ago counts as 299 and still blocks; a
    // retry is admitted from 300 seconds on.
    if (const auto failed = store.failed_at.find(origin_key); failed != store.failed_at.end() &&
        std::chrono::duration_cast<std::chrono::seconds>(now - failed->second) <= kFailureBackOff)
        return false;
    store.in_flight.insert(origin_key);
    return true;
}

std::optional<std::string> fetch_favicon(const fs::path& data_dir, const std::string& origin_key,
                                         const std::string& file_key, const FaviconFetching& fetching) {
    // Downloads one URL, checks it and writes it to the cache. Like write_favicon_file, it returns
    // nothing on success.
    const auto attempt = [&](const std::string& url) -> std::optional<std::string> {
        transfer::HttpExchangeRequest request;
        request.url = url;
        request.headers = {{"Accept", "image/png,image/x-icon,image/*;q=0.8,*/*;q=0.1"}};
        request.request_timeout = std::chrono::seconds(10);
        request.connect_timeout = std::chrono::seconds(5);
        request.max_bytes = kMaxFaviconBytes;
        auto answer = transfer::http_exchange(request);
        if (!answer) {
            // The cap is ours to count: a body past it is too large, not a broken read.
            if (answer.error().kind == transfer::HttpFailureKind::Body && answer.error().body_bytes > kMaxFaviconBytes)
                return std::string("empty or oversized image");
            if (answer.error().kind == transfer::HttpFailureKind::Body)
                return fmt::format("read body: {}", answer.error().text);
            return fmt::format("request: {}", answer.error().text);
        }
        if (answer->status < 200 || answer->status > 299) return fmt::format("HTTP {}", answer->status);
        std::string content_type;
        // The value is lower-cased for the "svg" search in sniff_image_type.
        for (const auto& [name, value] : answer->headers)
            if (name == "content-type") content_type = base::ascii_lower(value);
        const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(answer->body.data()),
                                                  answer->body.size());
        if (bytes.empty() || bytes.size() > kMaxFaviconBytes) return std::string("empty or oversized image");
        const auto type = sniff_image_type(content_type, bytes);
        if (!type) return std::string("response is not a supported image");
        return write_favicon_file(data_dir, file_key, *type, bytes);
    };
    const auto fallback = origin_key + "/favicon.ico";
    std::optional<std::string> declared;
    if (fetching.declared_icon) declared = fetching.declared_icon();
    // A declared icon equal to the fallback would be requested twice, and one that is not http or
    // https, such as a "data:" URI, cannot be fetched here. An icon on another host is allowed and
    // is stored under the page's key.
    if (declared && (*declared == fallback || !favicon_origin_key(*declared))) declared.reset();
    std::optional<std::string> failure;
    if (declared) {
        failure = attempt(*declared);
        if (failure) log::debug(kFaviconTarget, "declared favicon {} failed for {}: {}", *declared, origin_key, *failure);
    }
    // Runs when there was no declared icon or it failed. Its result replaces the earlier failure,
    // so a working fallback counts as success.
    if (!declared || failure) failure = attempt(fallback);
    if (failure) log::debug(kFaviconTarget, "favicon fetch failed for {}: {}", origin_key, *failure);
    auto& store = favicon_store();
    std::lock_guard lock(store.mutex);
    // Leaving in_flight and recording the failure happen under one lock. Otherwise another caller
    // could be admitted between them, before the back-off is visible. The back-off starts at the
    // end of the fetch.
    store.in_flight.erase(origin_key);
    if (failure) store.failed_at[origin_key] = now_of(fetching);
    else store.failed_at.erase(origin_key);
    return failure;
}

std::optional<fs::path> favicon_for_page(const fs::path& data_dir, std::string_view page_url,
                                         const FaviconFetching& fetching) {
    auto origin = favicon_origin_key(page_url);
    if (!origin) return std::nullopt;
    auto file_key = favicon_key_hash(*origin);
    auto cached = find_cached_favicon(data_dir, file_key);
    bool fresh = false;
    if (cached) {
        std::error_code ec;
        const auto written = fs::last_write_time(*cached, ec);
        // An unreadable time counts as stale. A file dated in the future has a negative age and
        // counts as fresh.
        fresh = !ec && fs::file_time_type::clock::now() - written < kFreshFor;
    }
    // The order matters: admission marks the origin as in flight, so it is asked only when a fetch
    // will follow.
    if (!fresh && admit_favicon_fetch(*origin, now_of(fetching))) {
        // The job may outlive this call, so it owns copies of the path and the hooks. The keys are
        // moved in because they are not used again here.
        auto job = [data_dir, origin = std::move(*origin), file_key = std::move(file_key), fetching] {
            (void)fetch_favicon(data_dir, origin, file_key, fetching);
        };
        if (fetching.spawn) fetching.spawn(std::move(job));
        else messaging::post_blocking(std::move(job));
    }
    return cached;
}

std::expected<void, std::error_code> clear_favicon_cache(const fs::path& data_dir, std::optional<std::uint64_t> since_unix_ms) {
    std::error_code ec;
    fs::directory_iterator it(favicon_cache_dir(data_dir), ec);
    // A missing folder is an empty cache, not an error.
    if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(ec);
    if (!ec) {
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) return std::unexpected(ec);
            // Does not follow links, so a symbolic link in the folder is left alone.
            const auto status = it->symlink_status(ec);
            if (ec) return std::unexpected(ec);
            if (!fs::is_regular_file(status)) continue;
            if (since_unix_ms) {
                const auto written = it->last_write_time(ec);
                if (ec) return std::unexpected(ec);
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::file_clock::to_sys(written).time_since_epoch())
                                    .count();
                // With a limit of 1000, a file written at 999 ms stays and one written at 1000 ms
                // is removed. Times before 1970 are negative and would wrap in the unsigned
                // comparison, so they are kept first.
                if (ms < 0 || static_cast<std::uint64_t>(ms) < *since_unix_ms) continue;
            }
            // A false result without an error means the file had already gone, which is fine.
            if (!fs::remove(it->path(), ec) && ec) return std::unexpected(ec);
        }
        // A failed increment turns the iterator into the end iterator, so the loop stops without
        // reaching its own check and the error is seen only here.
        if (ec) return std::unexpected(ec);
    }
    auto& store = favicon_store();
    std::lock_guard lock(store.mutex);
    // Back-offs are dropped for all origins, even with a time limit, so icons can be fetched again
    // at once. in_flight stays, because running fetches remove their own entries.
    store.failed_at.clear();
    return {};
}

}  // namespace orvane::service
