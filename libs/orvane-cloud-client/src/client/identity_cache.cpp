// The identity display and avatar caches and the identity snapshot.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "client/cloud_http.h"
#include "client/json_fields.h"
#include "client/runtime_state.h"
#include "client/service_text.h"
#include "orvane/base/atomic_file.h"
#include "orvane/base/base64url.h"
#include "orvane/base/json_reader.h"
#include "orvane/base/json_record.h"
#include "orvane/base/text.h"
#include "orvane/base/tree_removal.h"
#include "orvane/base/unique_fd.h"
#include "orvane/base/uuid.h"
#include "orvane/log/logging.h"
#include "orvane/messaging/blocking_pool.h"
#include "ostrel/cloud/auth_store.h"
#include "ostrel/cloud/cloud_runtime.h"
#include "ostrel/cloud/identity.h"

namespace ostrel::cloud {

namespace {

namespace fs = std::filesystem;
using OJson = nlohmann::ordered_json;

constexpr std::string_view kIdentityTarget = "orvane_cloud_client::runtime::identity";
constexpr std::string_view kAssetsTarget = "orvane_cloud_client::runtime::identity::assets";

// Pairs of file extension and MIME type. The table decides which URL extensions and content types
// are accepted, and its order is the order in which find_cached_avatar tries the extensions the
// URL did not suggest. A new type needs an entry here only.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kImageTypes = {{
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"webp", "image/webp"},
    {"gif", "image/gif"},
    {"avif", "image/avif"},
    {"heic", "image/heic"},
    {"heif", "image/heif"},
}};

// Drops surrounding blanks and every trailing slash, so that two spellings of one server, with and
// without "/" at the end, share a cache entry. A missing server gives an empty text.
std::string server_part(const CloudSession& session) {
    std::string_view server = session.server ? orvane::base::trim_white_space(*session.server) : std::string_view();
    while (!server.empty() && server.back() == '/') server.remove_suffix(1);
    return std::string(server);
}

// The key of the in-memory map, built from the same three parts as identity_scope_digest, so
// memory and disk separate identities alike. The NUL between parts keeps "ab" + "c" apart from "a"
// + "bc".
std::string display_key(const CloudSession& session, std::string_view tenant_id) {
    std::string key = session.scope_key;
    key.push_back('\0');
    key += server_part(session);
    key.push_back('\0');
    key += tenant_id;
    return key;
}

// The text is copied at once, since a later strerror call may overwrite the buffer it returns.
std::string system_text(int error) { return std::strerror(error); }

// Case counts and leading blanks are not skipped, so callers trim first. An avatar whose scheme is
// written "HTTPS" is not downloaded or looked up in the cache.
bool is_https(std::string_view url) { return url.starts_with("https://"); }

// Used for log texts: 404 gives "404 Not Found", and a code outside the table, such as 599, gives
// "599 <unknown status code>".
std::string status_phrase(std::uint16_t status) {
    static const std::pair<std::uint16_t, std::string_view> kPhrases[] = {
        {100, "Continue"}, {101, "Switching Protocols"}, {200, "OK"}, {201, "Created"}, {202, "Accepted"},
        {203, "Non Authoritative Information"}, {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"},
        {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
        {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
        {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
        {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
        {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"}, {414, "URI Too Long"},
        {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"}, {417, "Expectation Failed"},
        {418, "I'm a teapot"}, {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"},
        {424, "Failed Dependency"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
        {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"}, {500, "Internal Server Error"}, {501, "Not Implemented"},
        {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"}, {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"},
        {508, "Loop Detected"}, {510, "Not Extended"}, {511, "Network Authentication Required"},
    };
    for (const auto& [code, phrase] : kPhrases)
        if (code == status) return fmt::format("{} {}", status, phrase);
    return fmt::format("{} <unknown status code>", status);
}

// The URI without its fragment: what the redirect guard compares.
std::string without_fragment(std::string_view url) { return std::string(url.substr(0, url.find('#'))); }

// A Location made absolute against `base` (absolute and origin-relative forms).
std::string resolve_location(const std::string& base, std::string_view location) {
    if (location.find("://") != std::string_view::npos) return std::string(location);
    const auto scheme_end = base.find("://");
    const auto path_start = base.find('/', scheme_end == std::string::npos ? 0 : scheme_end + 3);
    const std::string origin = base.substr(0, path_start);
    // A location that starts with two slashes names a new host and takes only the scheme from the
    // base, up to and including its colon. This test must come before the one for a single slash,
    // which would also match.
    if (location.starts_with("//")) return base.substr(0, scheme_end + 1) + std::string(location);
    if (location.starts_with('/')) return origin + std::string(location);
    // Query and fragment are cut off before the search, so a slash inside them is not taken for
    // the end of the folder. From the path /x/y.png?r=a/b, the location z.png leads to /x/z.png.
    const auto last = base.substr(0, base.find_first_of("?#")).rfind('/');
    return base.substr(0, last == std::string::npos || last < scheme_end + 3 ? base.size() : last + 1) +
           std::string(location);
}

void warn_avatar(std::string_view message) { orvane::log::warn(kAssetsTarget, "[orvane-cloud] {}", message); }

}  // namespace

IdentityDisplay identity_display_of(const StoredTenant& tenant) {
    // The values are given by position, so their order here has to follow the member order of
    // IdentityDisplay.
    return IdentityDisplay{tenant.tenant_name,  tenant.tenant_short_name, tenant.tenant_logo_url, tenant.user_id,
                           tenant.user_name,    tenant.user_avatar,       tenant.extra_data};
}

// Names both the display file and the avatar folder of an identity. Writing, reading and removal
// all go through it, so a change in the parts or their order would make existing cache entries
// unreachable.
std::string identity_scope_digest(const CloudSession& session, std::string_view tenant_id) {
    // Kept in a local because `parts` holds only views, which must stay valid until the digest is
    // made.
    const std::string server = server_part(session);
    const std::string_view parts[] = {session.scope_key, server, tenant_id};
    return scope_digest(parts);
}

// Only builds the path and creates nothing on disk. It fails when the session has no host adapter,
// so a caller that got a path may use session.adapter.
std::expected<fs::path, CloudClientError> identity_display_path(const CloudSession& session,
                                                               std::string_view tenant_id) {
    if (!session.adapter)
        return std::unexpected(
            CloudClientError{CloudClientError::Kind::NoHostAdapter, "resolve app state directory failed: no host adapter"});
    return session.adapter->app_state_dir() / "orvane" / "cloud" / "identity-display" /
           (identity_scope_digest(session, tenant_id) + ".json");
}

std::expected<fs::path, CloudClientError> identity_avatar_dir(const CloudSession& session, std::string_view tenant_id) {
    if (!session.adapter)
        return std::unexpected(
            CloudClientError{CloudClientError::Kind::NoHostAdapter, "resolve identity asset cache failed: no host adapter"});
    return session.adapter->cache_dir() / "orvane/cloud/identity-assets/avatar" /
           identity_scope_digest(session, tenant_id);
}

// Writes the form that parse_cached_identity_display reads, so names and version must change in
// both. An optional member that is missing is written as null, not left out.
std::string cached_identity_display_text(const IdentityDisplay& display) {
    const auto optional = [](const std::optional<std::string>& text) { return text ? OJson(*text) : OJson(nullptr); };
    OJson file = OJson::object();
    file["version"] = 1;
    file["tenant_name"] = display.tenant_name;
    file["tenant_short_name"] = display.tenant_short_name;
    file["logo_url"] = display.logo_url;
    file["user_id"] = optional(display.user_id);
    file["user_name"] = optional(display.user_name);
    file["user_avatar"] = optional(display.user_avatar);
    // Names come from outside and may hold broken UTF-8. With the replace handler such bytes
    // become U+FFFD, where the default handler would throw.
    return file.dump(-1, ' ', false, OJson::error_handler_t::replace);
}

// Writes a temporary file, flushes it and renames it over the target, so a reader finds either the
// old content or the complete new one. Missing folders are created. Until the rename has
// succeeded, a failure leaves the old file as it was and removes the temporary one.
std::expected<void, CloudClientError> write_file_atomic(const fs::path& path, std::string_view bytes) {
    const auto io = [](std::string text) {
        return std::unexpected(CloudClientError{CloudClientError::Kind::Io, std::move(text)});
    };
    const fs::path parent = path.parent_path();
    if (parent.empty()) return io(fmt::format("'{}' has no parent", path.string()));
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return io(fmt::format("create '{}' failed: {}", parent.string(), ec.message()));
    std::string name = orvane::base::uuid_v4();
    std::erase(name, '-');
    // The file sits beside its target because rename cannot cross file systems. The random name
    // keeps two writers of the same path from sharing one temporary file.
    const fs::path temp = parent / ("." + name + ".tmp");
    // The error number arrives as an argument, so it is read before the removal, which may change
    // errno.
    const auto fail = [&](int error) -> std::expected<void, CloudClientError> {
        orvane::base::remove_file_quietly(temp);
        return io(fmt::format("write '{}' failed: {}", path.string(), system_text(error)));
    };
    {
        // O_EXCL and O_NOFOLLOW make the open fail if the name exists already, also as a link, so
        // nothing existing is written through. The process umask narrows the 0666 mode.
        orvane::base::UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
        if (!fd) return fail(errno);
        std::size_t written = 0;
        // One write may take fewer bytes than asked. If 4 of 10 bytes were taken, the next round
        // starts at offset 4 and asks for 6. A call interrupted by a signal is repeated with the
        // same range.
        while (written < bytes.size()) {
            const auto n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return fail(errno);
            written += static_cast<std::size_t>(n);
        }
        // The content must be on disk before the rename. Otherwise a crash could leave the final
        // name pointing at an empty or partial file.
        if (::fsync(fd.get()) != 0) return fail(errno);
        // Closed by hand because close can report a late write error. release() gives up the
        // descriptor first, so that the destructor does not close it a second time.
        if (::close(fd.release()) != 0) return fail(errno);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) return fail(errno);
    // The rename itself survives a crash only once the folder is flushed.
    orvane::base::UniqueFd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The new file is already in place here. An error means that the rename may not survive a
    // crash, not that the write was undone.
    if (!dir || ::fsync(dir.get()) != 0) return io(fmt::format("write '{}' failed: {}", path.string(), system_text(errno)));
    return {};
}

// Takes effect for displays persisted from now on; a download already posted holds its own copy of
// the earlier function.
void set_avatar_fetch(const CloudRuntime& runtime, AvatarFetch fetch) {
    std::lock_guard lock(runtime.state().display_mutex);
    runtime.state().avatar_fetch = std::move(fetch);
}

// Stores a display in three steps: file, memory, avatar. A failure to write the file is only
// logged and the memory entry is still replaced, so this process shows the new display in any
// case. The avatar is fetched later on the blocking pool.
void persist_identity_display(const CloudRuntime& runtime, const CloudSession& session, std::string_view tenant_id,
                              IdentityDisplay display) {
    auto written = [&]() -> std::expected<void, std::string> {
        auto path = identity_display_path(session, tenant_id);
        if (!path) return std::unexpected(to_string(path.error()));
        const std::string text = cached_identity_display_text(display);
        // read_display_file deletes files above the same limit, so a larger one would be lost at
        // the next read anyway.
        if (text.size() > kIdentityDisplayLimit) return std::unexpected(std::string("identity display exceeds the cache limit"));
        if (auto saved = write_file_atomic(*path, text); !saved) return std::unexpected(to_string(saved.error()));
        return {};
    }();
    if (!written)
        orvane::log::warn(kIdentityTarget, "[orvane-cloud] persist identity display cache failed: {}", written.error());
    // Copied out under the lock and used after it, so the mutex is not held while the download is
    // posted or run.
    AvatarFetch fetch;
    {
        std::lock_guard lock(runtime.state().display_mutex);
        // The map gets a copy, because `display` is still needed for the avatar and is moved into
        // the posted job below.
        runtime.state().displays.insert_or_assign(display_key(session, tenant_id), display);
        fetch = runtime.state().avatar_fetch;
    }
    // This view points into `display`, so it must not be used once the job has taken that over.
    const auto avatar = display.user_avatar ? orvane::base::trim_white_space(*display.user_avatar) : std::string_view();
    if (!is_https(avatar)) return;
    if (!fetch) fetch = https_avatar_fetch();
    // Nobody waits for it; it holds only its own copies.
    orvane::messaging::post_blocking([session, tenant = std::string(tenant_id), display = std::move(display),
                                      fetch = std::move(fetch)]() mutable {
        cache_identity_avatar(session, std::move(tenant), std::move(display), fetch);
    });
}

std::optional<IdentityDisplay> cached_identity_display(const CloudRuntime& runtime, const CloudSession& session,
                                                       std::string_view tenant_id) {
    std::lock_guard lock(runtime.state().display_mutex);
    const auto found = runtime.state().displays.find(display_key(session, tenant_id));
    if (found == runtime.state().displays.end()) return std::nullopt;
    // Returns a copy, so the caller does not depend on the map entry after the lock is released.
    return found->second;
}

// Forgets the identity in memory first and then on disk, with the lock released before the slower
// file work. The display file and the avatar folder are handled separately, so a failure with one
// is logged and the other is still attempted.
void remove_identity_display(const CloudRuntime& runtime, const CloudSession& session, std::string_view tenant_id) {
    {
        std::lock_guard lock(runtime.state().display_mutex);
        runtime.state().displays.erase(display_key(session, tenant_id));
    }
    if (auto path = identity_display_path(session, tenant_id)) {
        if (auto removed = orvane::base::remove_tree_below(session.adapter->app_state_dir(), *path); !removed)
            orvane::log::warn(kIdentityTarget, "[orvane-cloud] remove identity display cache failed: {}",
                              removed.error().message());
    }
    if (auto dir = identity_avatar_dir(session, tenant_id)) {
        if (auto removed = orvane::base::remove_tree_below(session.adapter->cache_dir(), *dir); !removed)
            orvane::log::warn(kIdentityTarget, "[orvane-cloud] remove identity asset cache failed: {}",
                              removed.error().message());
    }
}

// Gives the file name stem of a cached avatar. Trimming makes a padded URL find the same file, and
// base64url contains no slash, so the digest is usable as a name.
std::string avatar_url_digest(std::string_view url) {
    const auto digest = sha256(orvane::base::trim_white_space(url));
    return orvane::base::base64url_encode(std::span<const std::uint8_t>(digest.data(), digest.size()));
}

std::optional<std::string> avatar_extension_from_url(std::string_view url) {
    // Cuts query and fragment, then ignores case and trailing dots. A URL ending in /A.JPEG?s=1
    // gives "jpg", one ending in /a.png. gives "png", and an extension outside kImageTypes gives
    // none.
    std::string text = orvane::base::ascii_lower(url.substr(0, url.find_first_of("?#")));
    while (text.ends_with('.')) text.pop_back();
    const auto dot = text.rfind('.');
    if (dot == std::string::npos) return std::nullopt;
    std::string extension = text.substr(dot + 1);
    if (extension == "jpeg") extension = "jpg";
    for (const auto& [ext, mime] : kImageTypes)
        if (ext == extension) return extension;
    return std::nullopt;
}

// The stored extension may come from the content type and differ from the one in the URL: an image
// fetched from a .png address can be stored as .webp. So the URL's extension is only tried first,
// and the others follow.
std::optional<fs::path> find_cached_avatar(const fs::path& dir, std::string_view stem,
                                           const std::optional<std::string>& url_extension) {
    std::vector<std::string_view> order;
    if (url_extension) order.push_back(*url_extension);
    for (const auto& [ext, mime] : kImageTypes)
        if (!url_extension || ext != *url_extension) order.push_back(ext);
    for (const auto ext : order) {
        const fs::path candidate = dir / fmt::format("{}.{}", stem, ext);
        struct stat info {};
        // lstat does not follow links, so a symbolic link is passed over like a folder or a
        // missing file.
        if (::lstat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        // An empty or oversized file is no hit, and the search goes on with the next extension.
        // With no hit at all, cache_identity_avatar downloads the image again.
        if (info.st_size >= 1 && static_cast<std::uint64_t>(info.st_size) <= kAvatarLimit) return candidate;
    }
    return std::nullopt;
}

void prune_avatar_dir(const fs::path& dir, const fs::path& kept) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    // A folder that does not exist or cannot be opened simply leaves nothing to prune.
    if (ec) return;
    for (const auto& entry : it) {
        // Both paths are normalised before the comparison, so a different spelling of the kept
        // file does not get it deleted.
        if (entry.path().lexically_normal() == kept.lexically_normal()) continue;
        ::unlink(entry.path().c_str());  // a folder stays; a link goes as a link
    }
}

// The default download. It follows redirects itself, with the client's own following turned off,
// so that each target can be compared with the URL the identity gave.
AvatarFetch https_avatar_fetch() {
    return [](const std::string& start) -> std::expected<AvatarReply, CloudClientError> {
        const auto failed = [](std::string text) {
            return std::unexpected(CloudClientError{CloudClientError::Kind::Fetch, std::move(text)});
        };
        const std::string original = without_fragment(start);
        std::string url = start;
        // Allows 11 requests in all: the first one and ten redirects. The timeouts below apply to
        // each request, not to the whole chain.
        for (int hop = 0; hop <= 10; ++hop) {
            orvane::transfer::HttpExchangeRequest request;
            request.method = "GET";
            request.url = url;
            request.headers = {{"accept", "image/*"}, {"user-agent", cloud_user_agent()}};
            request.request_timeout = std::chrono::seconds(10);
            request.connect_timeout = std::chrono::seconds(10);
            request.max_bytes = kAvatarLimit;
            request.follow_redirects = false;
            bool announced_over = false;
            request.on_head = [&announced_over](std::uint16_t status, std::optional<std::uint64_t> announced) {
                // Only a 2xx reply counts as too large by its announced length. For an error
                // status the flag stays false, so the caller reports the status and not the size.
                announced_over = status >= 200 && status <= 299 && announced && *announced > kAvatarLimit;
                return !announced_over;
            };
            auto reply = orvane::transfer::http_exchange(request);
            if (!reply) {
                // The body broke the limit while it was read. Status 200 with the oversize flag
                // set takes the reply past the caller's status test to its size message.
                if (reply.error().kind == orvane::transfer::HttpFailureKind::Body && reply.error().text == "reply too large")
                    return AvatarReply{200, {}, {}, true};
                return failed(reply.error().text);
            }
            if (reply->status >= 300 && reply->status <= 399) {
                std::optional<std::string> location;
                for (const auto& [name, value] : reply->headers)
                    if (name == "location") location = value;
                if (location) {
                    const std::string next = resolve_location(url, *location);
                    // A redirect may change only the fragment. From /a.png a redirect to /a.png#x
                    // on the same host is requested again, while /b.png or another host ends the
                    // download with an error.
                    if (without_fragment(next) != original)
                        return failed("Identity asset request left its IdInfo-provided URL");
                    url = next;
                    continue;
                }
            }
            // A 3xx without a location header also comes back here, and cache_identity_avatar then
            // logs it as a failed download with that status.
            return AvatarReply{reply->status, std::move(reply->headers), std::move(reply->body), announced_over};
        }
        return failed("too many redirects");
    };
}

// Downloads an avatar unless a usable copy is cached. It has no result to give: problems end in a
// warning, apart from an avatar that is missing or not https, which ends silently.
void cache_identity_avatar(const CloudSession& session, std::string tenant_id, IdentityDisplay display,
                           const AvatarFetch& fetch) {
    const std::string url(display.user_avatar ? orvane::base::trim_white_space(*display.user_avatar) : "");
    if (!is_https(url)) return;
    auto dir = identity_avatar_dir(session, tenant_id);
    if (!dir) return warn_avatar(to_string(dir.error()));
    const std::string stem = avatar_url_digest(url);
    const auto url_extension = avatar_extension_from_url(url);
    // A hit saves the download. Pruning still runs, which removes images left over from earlier
    // avatar URLs of this identity.
    if (auto hit = find_cached_avatar(*dir, stem, url_extension)) return prune_avatar_dir(*dir, *hit);
    // The search cannot fail, as is_https has passed. The test below then refuses a URL with
    // nothing or a slash where the host should start, and one with blanks or line breaks inside.
    const auto authority_start = url.find("://") + 3;
    if (url.size() <= authority_start || url[authority_start] == '/' ||
        url.find_first_of(" \t\r\n") != std::string::npos)
        return warn_avatar("invalid avatar URL: invalid authority");
    if (!url.starts_with("https")) return warn_avatar("identity avatar must use HTTPS");
    auto reply = fetch(url);
    if (!reply) return warn_avatar("download avatar failed: " + to_string(reply.error()));
    if (reply->status < 200 || reply->status > 299)
        return warn_avatar("download avatar returned HTTP " + status_phrase(reply->status));
    std::optional<std::string> content_type;
    for (const auto& [name, value] : reply->headers) {
        // A content-length that is no plain number, apart from one leading plus sign, is ignored
        // and not treated as an error; the size of the body itself is still checked after the
        // loop.
        if (name == "content-length") {
            std::string_view digits = value;
            if (digits.starts_with('+')) digits.remove_prefix(1);
            std::uint64_t length = 0;
            bool number = !digits.empty();
            for (const char c : digits) {
                // The bound is tested before the multiplication, so length * 10 + 9 always fits
                // into 64 bits. A longer number counts as unreadable instead of wrapping round to
                // a small value.
                if (c < '0' || c > '9' || length > (UINT64_MAX - 9) / 10) {
                    number = false;
                    break;
                }
                length = length * 10 + static_cast<std::uint64_t>(c - '0');
            }
            if (number && length > kAvatarLimit) return warn_avatar("identity avatar exceeds 1 MiB");
        }
        // The first content-type header wins if there are several.
        if (name == "content-type" && !content_type) content_type = value;
    }
    if (reply->oversize || reply->body.size() > kAvatarLimit) return warn_avatar("identity avatar exceeds 1 MiB");
    std::optional<std::string> extension;
    if (content_type) {
        // Parameters after the semicolon, case and blanks do not matter: "Image/PNG; q=1" is read
        // as "image/png".
        std::string mime =
            orvane::base::ascii_lower(orvane::base::trim_white_space(std::string_view(*content_type).substr(0, content_type->find(';'))));
        // Maps a common misspelling to the registered name, which is the one the table holds.
        if (mime == "image/jpg") mime = "image/jpeg";
        for (const auto& [ext, type] : kImageTypes)
            if (type == mime) extension = std::string(ext);
    }
    // The content type decides when the table knows it. The extension from the URL stands in when
    // the header is missing or names another type, and without either nothing is stored.
    if (!extension) extension = url_extension;
    if (!extension) return warn_avatar("identity avatar is not a supported image type");
    std::error_code ec;
    fs::create_directories(*dir, ec);
    if (ec) return warn_avatar("create avatar cache failed: " + ec.message());
    const fs::path file = *dir / fmt::format("{}.{}", stem, *extension);
    if (auto written = write_file_atomic(file, reply->body); !written) return warn_avatar(to_string(written.error()));
    // Runs only after the new file is written, so a failed download or write leaves the earlier
    // files in the folder.
    prune_avatar_dir(*dir, file);
}

// Reads the whole record first and judges the version afterwards. A file that does not parse is
// therefore reported as malformed, and OtherVersion is returned only for one that reads cleanly
// but has a number other than 1.
std::expected<IdentityDisplay, CloudClientError> parse_cached_identity_display(std::string_view text) {
    static constexpr orvane::json::Field kFields[] = {{"version", true},   {"tenant_name", true}, {"tenant_short_name", true},
                                                      {"logo_url", true},  {"user_id"},           {"user_name"},
                                                      {"user_avatar"}};
    static constexpr orvane::json::RecordSpec kSpec{"CachedIdentityDisplay", kFields};
    // Held outside the record reader because IdentityDisplay has no place for it, and checked once
    // the parse has succeeded.
    std::uint8_t version = 0;
    auto parsed = orvane::json::parse_document(text, [&](orvane::json::Reader& r) -> orvane::json::Result<IdentityDisplay> {
        IdentityDisplay display;
        auto st = orvane::json::read_record(r, kSpec, [&](std::size_t i) -> orvane::json::Status {
            switch (i) {
                case 0: {
                    auto n = r.read_unsigned(255, "u8");
                    if (!n) return std::unexpected(n.error());
                    version = static_cast<std::uint8_t>(*n);
                    return {};
                }
                case 1: return orvane::json::read_into(display.tenant_name, r.read_string());
                case 2: return orvane::json::read_into(display.tenant_short_name, r.read_string());
                case 3: return orvane::json::read_into(display.logo_url, r.read_string());
                case 4: return read_optional_text(r, display.user_id);
                case 5: return read_optional_text(r, display.user_name);
                default: return read_optional_text(r, display.user_avatar);
            }
        });
        if (!st) return std::unexpected(st.error());
        return display;
    });
    if (!parsed) return std::unexpected(malformed(parsed.error().to_string()));
    // The separate kind lets read_display_file delete such a file without logging a warning.
    if (version != 1) return std::unexpected(CloudClientError{CloudClientError::Kind::OtherVersion, {}});
    return std::move(*parsed);
}

namespace {

void warn_display_read(std::string_view message) {
    orvane::log::warn(kIdentityTarget, "[orvane-cloud] read identity display cache failed: {}", message);
}

// The display file of an identity, read by the cache's rules: a file too big,
// unreadable as a display or of another version is deleted; every problem but
// a missing file is logged (a version other than 1 is not).
std::optional<IdentityDisplay> read_display_file(const CloudSession& session, std::string_view tenant_id) {
    auto path = identity_display_path(session, tenant_id);
    if (!path) {
        warn_display_read(to_string(path.error()));
        return std::nullopt;
    }
    struct stat info {};
    if (::lstat(path->c_str(), &info) != 0) {
        // A missing file is the normal case for an identity that was not stored yet, so it gives
        // none without a log line.
        if (errno != ENOENT) warn_display_read(fmt::format("read '{}' metadata failed: {}", path->string(), system_text(errno)));
        return std::nullopt;
    }
    // Checked before reading, so an oversized file is removed without being loaded.
    if (static_cast<std::uint64_t>(info.st_size) > kIdentityDisplayLimit) {
        orvane::base::remove_file_quietly(*path);
        warn_display_read(fmt::format("'{}' exceeds the display cache limit", path->string()));
        return std::nullopt;
    }
    // The limit is given again because the file can grow after lstat. A failed read leaves the
    // file in place, unlike a failed parse, since the cause may pass.
    auto text = orvane::base::read_regular_file(*path, kIdentityDisplayLimit);
    if (!text) {
        warn_display_read(fmt::format("read '{}' failed: {}", path->string(), text.error().message()));
        return std::nullopt;
    }
    auto display = parse_cached_identity_display(*text);
    if (!display) {
        orvane::base::remove_file_quietly(*path);
        if (display.error().kind != CloudClientError::Kind::OtherVersion)
            warn_display_read(fmt::format("parse '{}' failed: {}", path->string(), service_text(display.error().text)));
        return std::nullopt;
    }
    return std::move(*display);
}

// A local address for a cached https avatar, granted once per mini-app
// session: grants of the same app's earlier sessions are dropped first.
std::optional<std::string> present_cached_avatar(const CloudRuntime& runtime, const CloudSession& session,
                                                 std::string_view tenant_id, const std::string& url) {
    auto dir = identity_avatar_dir(session, tenant_id);
    if (!dir) return std::nullopt;
    // Uses the same digest and extension rules as cache_identity_avatar, so it finds exactly what
    // that stored for this URL.
    auto file = find_cached_avatar(*dir, avatar_url_digest(url), avatar_extension_from_url(url));
    if (!file) return std::nullopt;
    // The NUL after the app id keeps app "a" from matching entries of app "ab". The one after the
    // generation does the same for 1 and 12.
    const std::string app_prefix = session.app_id + '\0';
    const std::string generation_prefix = app_prefix + std::to_string(session.app_generation) + '\0';
    const std::string key = generation_prefix + file->string();
    // Held until the end, also while the adapter is called, so two threads cannot both find the
    // key missing and have the same file granted twice.
    std::lock_guard lock(runtime.state().display_mutex);
    auto& presented = runtime.state().presented_avatars;
    // With generation 3 running, entries of the same app from other generations, such as 2, are
    // dropped, while those of other apps stay.
    std::erase_if(presented, [&](const auto& entry) {
        return entry.first.starts_with(app_prefix) && !entry.first.starts_with(generation_prefix);
    });
    if (auto known = presented.find(key); known != presented.end()) return known->second;
    auto shown = session.adapter->present_cached_asset(*file);
    // A refused grant is not remembered, so the next snapshot asks the adapter again.
    if (!shown) return std::nullopt;
    presented.emplace(key, *shown);
    return std::move(*shown);
}

}  // namespace

// Takes the display from memory, then from the cache file, then from the tenant record. The first
// source found supplies all display fields; apart from the avatar, gaps in it are not filled from
// the next one.
OvIdentitySnapshot build_identity_snapshot(const CloudRuntime& runtime, const CloudSession& session,
                                           const StoredTenant& tenant, bool active) {
    std::optional<IdentityDisplay> display = cached_identity_display(runtime, session, tenant.id);
    if (!display) {
        display = read_display_file(session, tenant.id);
        if (display) {
            // The file was read without the lock, which is taken only to store the result. Later
            // snapshots then find the display in memory.
            std::lock_guard lock(runtime.state().display_mutex);
            runtime.state().displays.insert_or_assign(display_key(session, tenant.id), *display);
        }
    }
    // This fallback is not put into the map, so the next call looks for a cache file again.
    if (!display) display = identity_display_of(tenant);
    OvIdentitySnapshot snapshot;
    snapshot.tenant_id = tenant.id;
    snapshot.tenant_name = display->tenant_name;
    snapshot.tenant_short_name = display->tenant_short_name;
    snapshot.tenant_logo_url = display->logo_url;
    snapshot.active = active;
    snapshot.extra = display->extra;
    // Without a user id the snapshot has no user at all, even when a name or an avatar is known.
    if (display->user_id) {
        // The tenant's avatar steps in only when the display has none. A blank one in the display
        // still counts as given and does not fall back.
        const std::optional<std::string>& given = display->user_avatar ? display->user_avatar : tenant.user_avatar;
        const std::string url(given ? orvane::base::trim_white_space(*given) : std::string_view());
        std::optional<std::string> resolved;
        // A cached image gives the adapter's local address. Until the download has finished, or if
        // the grant fails, the original https URL is passed on instead. Other non-empty text goes
        // through as it is.
        if (is_https(url)) resolved = present_cached_avatar(runtime, session, tenant.id, url).value_or(url);
        else if (!url.empty()) resolved = url;
        snapshot.user = OvIdentitySnapshot::User{*display->user_id, display->user_name.value_or(""),
                                                 resolved.value_or(display->user_avatar.value_or(""))};
    }
    return snapshot;
}

// Keys appear in the order they are added here, and "user" is left out when there is none.
CloudResult<std::string> serialize_identity_snapshot(const OvIdentitySnapshot& snapshot) {
    try {
        OJson tenant = OJson::object();
        tenant["id"] = snapshot.tenant_id;
        tenant["name"] = snapshot.tenant_name;
        tenant["shortName"] = snapshot.tenant_short_name;
        tenant["logoUrl"] = snapshot.tenant_logo_url;
        OJson out = OJson::object();
        out["tenant"] = std::move(tenant);
        out["active"] = snapshot.active;
        if (snapshot.user) {
            OJson user = OJson::object();
            user["id"] = snapshot.user->id;
            user["name"] = snapshot.user->name;
            user["avatar"] = snapshot.user->avatar;
            out["user"] = std::move(user);
        }
        // `extra` holds JSON text, so it is parsed and nested as a value.
        out["extra"] = OJson::parse(snapshot.extra);
        return out.dump();
    } catch (const OJson::exception& e) {
        // Covers both a parse failure of `extra` and a dump that meets invalid UTF-8, which throws
        // here because no replace handler is set. The caller gets an E_INTERNAL error instead of
        // an exception.
        return std::unexpected(ApiError::make("E_INTERNAL", fmt::format("serialize identity snapshot failed: {}", e.what())));
    }
}

}  // namespace ostrel::cloud
