// Resolution of ov:// URIs and of path arguments to local paths inside an
// app's roots.
#include <algorithm>
#include <array>
#include <fstream>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "orvane/base/text.h"
#include "orvane/ovapp/core/bundle_files.h"
#include "orvane/ovapp/core/ov_uri.h"
#include "orvane/ovapp/core/ovapp.h"
#include "common/lossy_text.h"
#include "path_text.h"

namespace orvane::ovapp {
namespace {

using detail::trim_leading_slashes;
using detail::trim_slashes;

namespace fs = std::filesystem;



OvAppError not_found(std::string_view text) { return OvAppError::resource_not_found(std::string(text)); }

// Resolves links and therefore needs the path to exist. Callers read an empty result as "nothing
// to compare on disk", not as a refusal.
std::optional<fs::path> canonical_of(const fs::path& path) {
    if (path.empty()) return std::nullopt;
    std::error_code ec;
    auto canonical = fs::canonical(path, ec);
    if (ec) return std::nullopt;
    return canonical;
}

std::optional<fs::path> active_bundle(const OvApp& app) { return ovapp_active_bundle_dir(app); }

// The app's roots for absolute paths, in the order they are tried.
std::array<fs::path, 4> storage_roots(const OvApp& app) {
    return {app.bundle_dir(), app.user_data_dir(), app.user_cache_dir(), app.session_temp_dir()};
}

// Whether a "/"-rooted text counts as absolute: it lies lexically under the
// active bundle or one of the roots, as given or canonical.
bool counts_as_absolute(const OvApp& app, const fs::path& path) {
    std::vector<fs::path> roots;
    if (auto bundle = active_bundle(app)) roots.push_back(*bundle);
    for (const auto& root : storage_roots(app)) roots.push_back(root);
    for (const auto& root : roots) {
        // Skipped so that an unset directory never acts as a root.
        if (root.empty()) continue;
        if (path_is_under(path, root)) return true;
        // When a root is itself reached through a link, a path written with the real location
        // still counts.
        if (auto canonical = canonical_of(root); canonical && path_is_under(path, *canonical)) return true;
    }
    return false;
}

// A path relative to the bundle: the active bundle, the built-in resource, or
// the app directory.
std::expected<fs::path, OvAppError> bundle_path(const OvApp& app, std::string_view relative) {
    // The / operator drops its left side when the right side is absolute, and nothing is checked
    // here. Callers must strip leading slashes and refuse dot segments first.
    if (auto bundle = active_bundle(app)) return *bundle / std::string(relative);
    // This branch reads the resource and writes a copy into the cache, so it can fail with I/O
    // errors where the other two only join paths.
    if (has_builtin_content(app)) return materialize_native_resource(app, relative);
    return app.bundle_dir() / std::string(relative);
}

// Characters no path of an app may hold: a NUL (an encoded "%00" would cut
// the path short where the system reads it) and the separators of other
// systems.
constexpr std::string_view kRefusedPathChars{"\\:\0", 3};

// Stricter than has_invalid_path_segments: empty segments are refused too, so "a//b" and "a/" do
// not pass.
bool bad_rest_segment(std::string_view segment) {
    return segment.empty() || segment == "." || segment == ".." ||
           segment.find_first_of(kRefusedPathChars) != std::string_view::npos;
}

std::expected<fs::path, OvAppError> resolve_temp(const OvApp& app, std::string_view uri, const UriParts& parts) {
    if (parts.query) return std::unexpected(not_found(uri));
    const auto path = trim_slashes(parts.path);
    const auto slash = path.find('/');
    const auto token = path.substr(0, slash);
    // The token is used as written; only the part behind it is percent-decoded.
    if (token.empty() || token.find('\\') != std::string_view::npos) return std::unexpected(not_found(uri));
    const auto grant = find_transient_grant(app.app_id(), app.session_id(), token);
    if (!grant) return std::unexpected(not_found(fmt::format("temporary file grant not found: {}", uri)));
    if (slash == std::string_view::npos) return grant->path;
    // A granted file has nothing below it, so a longer path is refused.
    if (grant->kind == TransientPathKind::File) return std::unexpected(not_found(uri));

    // Decoding comes before the segment checks, so an encoded "%2F" or "%2E%2E" is judged like the
    // plain characters.
    const auto rest = percent_decode_path(path.substr(slash + 1));
    auto refused = [&] { return std::unexpected(not_found(fmt::format("temporary grant path: {}", rest))); };
    // An absolute remainder would replace the grant's path in the join further down.
    if (rest.starts_with('/')) return refused();
    std::string_view remaining = rest;
    for (;;) {
        const auto end = remaining.find('/');
        if (bad_rest_segment(remaining.substr(0, end))) return refused();
        if (end == std::string_view::npos) break;
        remaining.remove_prefix(end + 1);
    }
    // Links are resolved before the comparison, so a link in the granted directory that points
    // elsewhere is refused. The stored grant path is compared as it is, so it has to be canonical
    // itself.
    auto canonical = canonical_of(grant->path / rest);
    if (!canonical || !path_is_under(*canonical, grant->path)) return refused();
    return *canonical;
}

// Only joins text under the directory: the result may not exist, and links in it are not resolved.
// An empty path stands for the directory itself.
std::expected<fs::path, OvAppError> resolve_sandbox(std::string_view uri, const UriParts& parts, const fs::path& dir) {
    const auto decoded = percent_decode_path(parts.path);
    const auto path = trim_slashes(decoded);
    if (path.empty()) return dir;
    if (has_invalid_path_segments(path)) return std::unexpected(not_found(uri));
    return dir / std::string(path);
}

// The path must start with this app's own id. For app "demo", "/demo/pages/a.js" resolves
// "pages/a.js" in the bundle, while another id, or "/demo/" with nothing behind it, is not found.
std::expected<fs::path, OvAppError> resolve_ovapp(const OvApp& app, std::string_view uri, const UriParts& parts) {
    const auto decoded = percent_decode_path(parts.path);
    const auto path = trim_leading_slashes(decoded);
    const auto slash = path.find('/');
    if (slash == std::string_view::npos) return std::unexpected(not_found(uri));
    if (path.substr(0, slash) != app.app_id()) return std::unexpected(not_found(uri));
    const auto rest = trim_slashes(path.substr(slash + 1));
    if (rest.empty() || has_invalid_path_segments(rest)) return std::unexpected(not_found(uri));
    return bundle_path(app, rest);
}

bool is_network_scheme(std::string_view scheme) {
    // Compared exactly, so the caller passes the scheme in lower case.
    static constexpr std::array<std::string_view, 6> kSchemes = {"http", "https", "ftp", "ftps", "ws", "wss"};
    return std::find(kSchemes.begin(), kSchemes.end(), scheme) != kSchemes.end();
}

// Splits at both kinds of slash and compares whole components: "a/../b" is caught, "a..b" is not.
// resolve_api_path calls it before the absolute branch because resolve_absolute does not look at
// segments.
bool has_parent_component(std::string_view text) {
    std::size_t start = 0;
    for (;;) {
        const auto end = text.find_first_of("/\\", start);
        if (text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start) == "..")
            return true;
        if (end == std::string_view::npos) return false;
        start = end + 1;
    }
}

std::expected<fs::path, OvAppError> resolve_absolute(const OvApp& app, std::string_view input) {
    const fs::path path{std::string(input)};
    // Inside the active bundle the lexical test is enough, and the path is returned as given, with
    // links unresolved.
    if (auto bundle = active_bundle(app); bundle && path_is_under(path, *bundle)) return path;
    const auto canonical = canonical_of(path);
    for (const auto& root : storage_roots(app)) {
        if (root.empty()) continue;
        const auto canonical_root = canonical_of(root);
        if (path_is_under(path, root)) {
            // A file about to be created, or a root not yet made, has no canonical form, so the
            // lexical match decides and the path is returned as given.
            if (!canonical || !canonical_root) return path;
            // When both exist, the real location must lie under the real root as well. A link that
            // leads out falls through to the remaining roots and is denied if none holds it.
            if (path_is_under(*canonical, *canonical_root)) return *canonical;
        } else if (canonical && canonical_root && path_is_under(*canonical, *canonical_root)) {
            // The text names the root in another way, for instance through a link, but the file
            // really lies below it.
            return *canonical;
        }
    }
    return std::unexpected(not_found(fmt::format("Access denied: {}", input)));
}

}  // namespace

std::string percent_decode_path(std::string_view path) {
    auto decoded = base::percent_decode(path);
    // Decoding is all or nothing: "%41b" becomes "Ab", but if the decoded bytes are not valid
    // UTF-8, as with "%FF", the text keeps its escapes.
    if (!base::is_valid_utf8(decoded)) return std::string(path);
    return decoded;
}

bool has_invalid_path_segments(std::string_view path) {
    // Expects text that is already decoded, as no escapes are undone here. Empty segments are
    // allowed, so "a//b" passes. The explicit length of the character list keeps its NUL from
    // ending it early.
    if (path.find_first_of(kRefusedPathChars) != std::string_view::npos) return true;
    std::size_t start = 0;
    for (;;) {
        const auto end = path.find('/', start);
        const auto segment = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (segment == "." || segment == "..") return true;
        if (end == std::string_view::npos) return false;
        start = end + 1;
    }
}

bool is_absolute_app_path(const OvApp& app, std::string_view text) {
    // A leading slash alone is not enough. If "/pages/a.js" lies under none of the roots, the
    // answer is false, and resolve_api_path reads it as "pages/a.js" in the bundle.
    return text.starts_with('/') && counts_as_absolute(app, fs::path(std::string(text)));
}

bool has_builtin_content(const OvApp& app) {
    const auto kind = app.source().kind;
    return kind == AppSourceOverride::Kind::HostBundled || kind == AppSourceOverride::Kind::HostNative;
}

std::expected<fs::path, OvAppError> resolve_ov_uri(const OvApp& app, std::string_view uri) {
    const auto parts = split_uri(uri);
    if (!parts) return std::unexpected(OvAppError::invalid_parameter("invalid ov uri"));
    if (parts->scheme != "ov") return std::unexpected(OvAppError::invalid_parameter("invalid ov uri scheme"));
    // A missing host becomes an empty one and ends in the "unsupported ov uri host" answer.
    const std::string host = parts->host.value_or("");
    if (host == "temp") return resolve_temp(app, uri, *parts);
    if (host == "usercache") return resolve_sandbox(uri, *parts, app.user_cache_dir());
    if (host == "userdata") return resolve_sandbox(uri, *parts, app.user_data_dir());
    if (host == "ovapp") return resolve_ovapp(app, uri, *parts);
    return std::unexpected(not_found(fmt::format("unsupported ov uri host: {}", uri)));
}

std::expected<fs::path, OvAppError> resolve_api_path(const OvApp& app, std::string_view input) {
    const auto text = base::trim_white_space(input);
    if (text.empty()) return std::unexpected(not_found("empty path"));
    // Every branch below ends in a system call that would stop at a NUL.
    if (text.find('\0') != std::string_view::npos)
        return std::unexpected(OvAppError::invalid_parameter("path must not contain a NUL character"));
    if (text.starts_with("ov://")) {
        auto uri = parse_ov_uri(text);
        if (!uri) return std::unexpected(OvAppError::invalid_parameter(fmt::format("invalid ov uri: {}", uri.error().message)));
        return resolve_ov_uri(app, *uri);
    }
    if (const auto colon = text.find(':'); colon != std::string_view::npos && text.substr(colon + 1).starts_with("//")) {
        const auto scheme = base::ascii_lower(text.substr(0, colon));
        if (is_network_scheme(scheme)) {
            return std::unexpected(OvAppError::invalid_parameter(fmt::format(
                "{} URLs are not supported here: download the file first (for example with ov.downloadFile) and pass "
                "the returned ov:// path",
                scheme)));
        }
    }
    if (has_parent_component(text)) return std::unexpected(not_found("directory traversal not allowed"));
    if (is_absolute_app_path(app, text)) return resolve_absolute(app, text);
    if (has_invalid_path_segments(text)) return std::unexpected(not_found("directory traversal not allowed"));
    // The slash is stripped because joining an absolute path would discard the bundle directory.
    return bundle_path(app, trim_leading_slashes(text));
}

// Copies a bundled resource to "native-resources" in the user cache so that callers get a real
// file. The copy is rewritten on each call, so it follows the current content. The relative path
// must already be free of parent segments, as it is joined as it stands.
std::expected<fs::path, OvAppError> materialize_native_resource(const OvApp& app, std::string_view relative) {
    auto bytes = resolve_bundle_file(app, relative, base::kDefaultReadCapBytes);
    if (!bytes) return std::unexpected(bytes.error());
    const auto target = app.user_cache_dir() / "native-resources" / std::string(trim_leading_slashes(relative));
    const auto parent = target.parent_path();
    if (parent.empty()) {
        return std::unexpected(OvAppError::invalid_parameter(
            fmt::format("native resource has no parent: {}", detail::lossy_path_text(target))));
    }
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) {
        return std::unexpected(OvAppError::io_error(
            fmt::format("failed to create {}: {}", detail::lossy_path_text(parent), ec.message())));
    }
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
    out.close();
    // Tested after close, since a full disk may show only when the buffered bytes are flushed.
    if (!out) {
        return std::unexpected(OvAppError::io_error(fmt::format("failed to write {}: {}",
                                                                detail::lossy_path_text(target),
                                                                std::make_error_code(std::errc::io_error).message())));
    }
    return target;
}

void touch_access_time(const std::filesystem::path& path) noexcept {
    // The first entry sets the access time to now and the second leaves the modification time
    // alone. A final link is touched itself, not its target, and a failure is ignored.
    const std::array<timespec, 2> times{timespec{0, UTIME_NOW}, timespec{0, UTIME_OMIT}};
    (void)::utimensat(AT_FDCWD, path.c_str(), times.data(), AT_SYMLINK_NOFOLLOW);
}

}  // namespace orvane::ovapp
