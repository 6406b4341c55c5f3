#include "orvane/ovapp/core/ov_scheme.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <system_error>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>

#include "orvane/base/asset_reader.h"
#include "orvane/base/error_page.h"
#include "orvane/base/text.h"
#include "orvane/ovapp/common/platform_handle.h"
#include "orvane/ovapp/core/bundle_files.h"
#include "orvane/ovapp/core/ovapp.h"
#include "common/log_line.h"
#include "common/lossy_text.h"
#include "path_text.h"

namespace orvane::ovapp {
namespace {

using detail::trim_leading_slashes;
using detail::trim_slashes;

namespace fs = std::filesystem;

constexpr std::string_view kNativeScope = "native";

template <class... Args>
void log_error(const OvApp& app, fmt::format_string<Args...> format, Args&&... args) {
    detail::log_scoped(kNativeScope, log::Level::Error, {app.app_id()}, format, std::forward<Args>(args)...);
}

// Takes the request's raw text; build_error_page_response does the HTML escaping.
OvSchemeResponse not_found_page(std::string_view path) {
    return build_error_page_response(404, "Asset Not Found",
                                     fmt::format("The requested asset '{}' could not be found.", path));
}

OvSchemeResponse read_error_page() { return build_error_page_response(500, "Asset Read Error", "Failed to read asset data."); }

OvSchemeResponse metadata_error_page() {
    return build_error_page_response(500, "Asset Error", "Failed to read asset metadata.");
}



// The whole text must be digits: "12a", "+5", "-5" and the empty text give nothing, and so does a
// number too large for 64 bits.
std::optional<std::uint64_t> parse_decimal(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// ---- opening below a root -------------------------------------------------------

// The file at `rest` below the directory `root`, never leaving it: openat2
// with RESOLVE_BENEATH, or, where the kernel lacks it, a walk that follows no
// link at all. EXDEV or ELOOP when the path leads out.
std::expected<base::UniqueFd, int> open_beneath(const fs::path& root, const fs::path& rest) {
    // O_PATH gives a handle that serves only as a starting point for lookups, so the directory
    // need not be readable.
    base::UniqueFd dir(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return std::unexpected(errno);
    // A path equal to its root does not arrive empty, since lexically_relative yields "." for it.
    if (rest.empty()) return std::unexpected(EISDIR);
    open_how how{};
    how.flags = O_RDONLY | O_CLOEXEC;
    // Links that stay below the root still work here, unlike in the fallback walk further down.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, dir.get(), rest.c_str(), &how, sizeof how);
    if (fd >= 0) return base::UniqueFd(static_cast<int>(fd));
    // Only a kernel without the call leads to the walk; any other error, including one for leaving
    // the root, is final.
    if (errno != ENOSYS) return std::unexpected(errno);
    // Each part is opened relative to the descriptor of the part before it, so renaming a
    // directory during the walk cannot redirect the parts already passed.
    base::UniqueFd current = std::move(dir);
    for (auto it = rest.begin(); it != rest.end(); ++it) {
        const auto& part = *it;
        if (part.empty() || part == ".") continue;
        // Refused even where it would stay below the root, because the walk does not keep track of
        // how deep it is.
        if (part == "..") return std::unexpected(EXDEV);
        const bool last = std::next(it) == rest.end();
        // Parts before the last must be directories and are only passed through; just the last one
        // is opened for reading.
        const int flags = last ? O_RDONLY | O_CLOEXEC | O_NOFOLLOW : O_PATH | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW;
        base::UniqueFd next(::openat(current.get(), part.c_str(), flags));
        if (!next) return std::unexpected(errno);
        current = std::move(next);
    }
    return current;
}

// The roots a served file must stay below: the active bundle, the app
// directory, the sandbox and session directories and the plugin root, each as
// given and canonical.
std::vector<fs::path> confinement_roots(const OvApp& app) {
    std::vector<fs::path> roots;
    // Both spellings are kept because the resolvers return some paths as given and others
    // canonical, and split_at_root compares text only. A directory that does not exist yet is
    // listed just as given.
    auto add = [&](const fs::path& root) {
        if (root.empty()) return;
        roots.push_back(root);
        std::error_code ec;
        auto canonical = fs::canonical(root, ec);
        if (!ec && canonical != root) roots.push_back(std::move(canonical));
    };
    if (auto bundle = ovapp_active_bundle_dir(app)) add(*bundle);
    add(app.bundle_dir());
    add(app.user_data_dir());
    add(app.user_cache_dir());
    add(app.session_temp_dir());
    if (const auto& context = app.app_context()) add(plugin_root_dir(*context));
    return roots;
}

// The most specific root holding `path`, and the rest below it.
std::optional<std::pair<fs::path, fs::path>> split_at_root(const fs::path& path, const std::vector<fs::path>& roots) {
    std::optional<std::pair<fs::path, fs::path>> best;
    std::size_t best_depth = 0;
    for (const auto& root : roots) {
        if (!path_is_under(path, root)) continue;
        const auto depth = static_cast<std::size_t>(std::distance(root.begin(), root.end()));
        // The deepest root wins and a tie keeps the earlier one. With roots /data/app and
        // /data/app/cache, the file /data/app/cache/x.png is opened as "x.png" below the cache, so
        // a link from there into the rest of /data/app counts as leaving.
        if (best && depth <= best_depth) continue;
        best = std::pair{root, path.lexically_relative(root)};
        best_depth = depth;
    }
    return best;
}

enum class OpenFailure : std::uint8_t { Escapes, Missing, Unreadable };

// Sorts errno values by the answer they lead to in serve_file. EXDEV and ELOOP mean that the path
// left its root or met a link that may not be followed.
OpenFailure open_failure(int error) {
    if (error == EXDEV || error == ELOOP) return OpenFailure::Escapes;
    if (error == ENOENT || error == ENOTDIR) return OpenFailure::Missing;
    return OpenFailure::Unreadable;
}
// The kind decides the response, while the text goes only to the log.
struct OpenError {
    OpenFailure kind;
    std::string text;
};

// Opens a resolved file for serving. Inside the app's roots it is opened
// below its root; a granted file elsewhere (a picked file, already canonical)
// is opened without following a final link.
std::expected<base::UniqueFd, OpenError> open_resolved(const OvApp& app, const fs::path& path, bool granted) {
    // The roots come first even for a granted file: if the grant points inside one of them, the
    // confined open applies, and its failure is final.
    if (auto split = split_at_root(path, confinement_roots(app))) {
        auto fd = open_beneath(split->first, split->second);
        if (fd) return std::move(*fd);
        return std::unexpected(OpenError{open_failure(fd.error()), std::generic_category().message(fd.error())});
    }
    if (!granted) return std::unexpected(OpenError{OpenFailure::Escapes, "outside the app's roots"});
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) {
        // Saved at once, since the calls that build the message may change errno.
        const int error = errno;
        return std::unexpected(OpenError{open_failure(error), std::generic_category().message(error)});
    }
    return fd;
}

// ---- per-host answers ---------------------------------------------------------

std::shared_ptr<const PlatformHandle> platform_of(const OvApp& app) {
    // The app's own context wins over the process-wide platform. Both may be absent, in which case
    // assets_dir_of returns an empty path.
    return app.app_context() ? app.app_context() : current_platform();
}

fs::path assets_dir_of(const OvApp& app) {
    const auto platform = platform_of(app);
    return platform ? platform->assets_dir : fs::path();
}

// The headers must already describe these bytes, as Content-Length is not recomputed here.
OvSchemeResponse bytes_response(OvSchemeResponse response, std::string bytes) {
    response.body = std::move(bytes);
    return response;
}

// The host's assets every page may load: the page-side runtime the page
// document names. The rest of the folder is the host's (its app.json and
// ui.json) or other built-in apps'.
constexpr std::array<std::string_view, 1> kSharedRuntimeAssets = {"bridge-runtime.js"};

// Whether a page of `app` may read the asset: a shared runtime file, or a file
// of the app's own built-in folder.
bool page_may_read_asset(const OvApp& app, std::string_view path) {
    if (std::find(kSharedRuntimeAssets.begin(), kSharedRuntimeAssets.end(), path) != kSharedRuntimeAssets.end()) return true;
    std::string_view id = app.app_id();
    while (id.ends_with('/')) id.remove_suffix(1);
    // For app "shop", "shop/a.js" passes, "shopping/a.js" fails the slash test, and "shop/" fails
    // because a name must follow the slash. An empty id matches nothing.
    return !id.empty() && path.size() > id.size() + 1 && path.starts_with(id) && path[id.size()] == '/';
}

OvSchemeResponse serve_assets(const OvApp& app, const UriParts& uri) {
    // The path is used as sent, without percent-decoding, so an escaped character is looked up
    // literally.
    const std::string path(trim_leading_slashes(uri.path));
    if (path.empty()) return build_error_page_response(400, "Invalid Asset Path", "Asset path is empty.");
    if (has_invalid_path_segments(path))
        return build_error_page_response(400, "Invalid Asset Path", "Asset path contains invalid segments.");
    // The page gets the same 404 as for an absent asset; only the log tells the two apart.
    if (!page_may_read_asset(app, path)) {
        log_error(app, "Failed to read sdk asset {}: {}", path, "not a shared runtime file nor one of the app's own");
        return not_found_page(path);
    }
    auto reader = platform::open_asset_reader(assets_dir_of(app), path);
    if (!reader) {
        log_error(app, "Failed to read sdk asset {}: {}", path, platform::to_string(reader.error()));
        return not_found_page(path);
    }
    auto bytes = reader->read_all(base::kDefaultReadCapBytes);
    if (!bytes) {
        log_error(app, "Failed to read sdk asset {}: {}", path, bytes.error().message());
        return read_error_page();
    }
    OvSchemeResponse response;
    response.status = 200;
    // Assets are always answered whole: the request's range is not passed in, and no Accept-Ranges
    // header is sent. The "null" origin matches pages with an opaque origin.
    response.headers = {{"Content-Type", std::string(mime_type_for_path(path))},
                        {"Access-Control-Allow-Origin", "null"},
                        {"Content-Length", std::to_string(bytes->size())}};
    return bytes_response(std::move(response), std::move(*bytes));
}

OvSchemeResponse serve_builtin(const OvApp& app, std::string_view relative, const std::optional<std::string>& range) {
    std::string_view id = app.app_id();
    while (id.ends_with('/')) id.remove_suffix(1);
    // Built-in files lie in a folder named after the app. For id "demo/" and path "/pages/a.js"
    // the key is "demo/pages/a.js".
    const auto key = fmt::format("{}/{}", id, trim_leading_slashes(relative));
    auto reader = platform::open_asset_reader(assets_dir_of(app), key);
    if (!reader) {
        log_error(app, "Failed to read builtin ovapp asset {}: {}", key, platform::to_string(reader.error()));
        return not_found_page(relative);
    }
    // Read in full even when a range is asked for, because the total size is taken from the bytes.
    auto bytes = reader->read_all(base::kDefaultReadCapBytes);
    if (!bytes) {
        log_error(app, "Failed to read builtin ovapp asset {}: {}", key, bytes.error().message());
        return read_error_page();
    }
    const auto total = static_cast<std::uint64_t>(bytes->size());
    const auto type = mime_type_for_path(relative);
    const auto asked = parse_byte_range(range ? std::optional<std::string_view>(*range) : std::nullopt, total);
    switch (asked.kind) {
        case ByteRangeRequest::Kind::Whole:
            return bytes_response(build_file_response(app, 200, type, total, std::nullopt), std::move(*bytes));
        case ByteRangeRequest::Kind::Partial: {
            const auto length = asked.end - asked.start + 1;
            auto response = build_file_response(app, 206, type, length,
                                                fmt::format("bytes {}-{}/{}", asked.start, asked.end, total));
            // parse_byte_range keeps start below the total, so substr cannot throw here.
            return bytes_response(std::move(response), bytes->substr(asked.start, length));
        }
        case ByteRangeRequest::Kind::Unsatisfiable:
            break;
    }
    // The "*" form tells the client the real size, so that it can ask again with a range that
    // fits.
    return bytes_response(build_file_response(app, 416, type, 0, fmt::format("bytes */{}", total)), std::string());
}

// `missing_is_error`: a file the app's own data should hold and does not is
// reported as a broken asset (500), not as a page that never existed (404).
OvSchemeResponse serve_file(const OvApp& app, const UriParts& uri, const fs::path& path, bool granted,
                            const std::optional<std::string>& range, bool missing_is_error) {
    const auto path_text = detail::lossy_path_text(path);
    auto opened = open_resolved(app, path, granted);
    // Leaving the root is a 404 whatever missing_is_error says; the reason is kept for the log.
    if (!opened && opened.error().kind == OpenFailure::Escapes) {
        log_error(app, "resolve_ov_uri failed for {}: {}", uri.path,
                  fmt::format("{} leaves its root: {}", path_text, opened.error().text));
        return not_found_page(uri.path);
    }
    // A file that is not there (such as the favicon.ico every load asks for) is
    // missing, not broken.
    if (!opened && opened.error().kind == OpenFailure::Missing && !missing_is_error) {
        log_error(app, "resolve_ov_uri failed for {}: {}", uri.path, fmt::format("{}: {}", path_text, opened.error().text));
        return not_found_page(uri.path);
    }
    struct stat info{};
    // Asks the open descriptor and not the path, so size and type belong to the very file that
    // will be sent, even if the name is replaced meanwhile.
    if (opened && ::fstat(opened->get(), &info) != 0) opened = std::unexpected(OpenError{OpenFailure::Unreadable, std::generic_category().message(errno)});
    // A directory can be opened for reading without an error, so it has to be turned down here.
    if (opened && !S_ISREG(info.st_mode)) opened = std::unexpected(OpenError{OpenFailure::Unreadable, "not a regular file"});
    // Reached by unreadable files, by things that are not regular files, and by missing ones when
    // missing_is_error is set.
    if (!opened) {
        log_error(app, "Failed to read asset metadata: {} - {}", path_text, opened.error().text);
        return metadata_error_page();
    }
    const auto total = static_cast<std::uint64_t>(info.st_size);
    const auto type = mime_type_for_path(path_text);
    // Marks a cached file as just used even where the mount does not record access times on
    // reading. The modification time stays, and a failure does not stop the response.
    if (path_is_under(path, app.user_cache_dir())) {
        const std::array<timespec, 2> times{timespec{0, UTIME_NOW}, timespec{0, UTIME_OMIT}};
        (void)::futimens(opened->get(), times.data());
    }
    const auto asked = parse_byte_range(range ? std::optional<std::string_view>(*range) : std::nullopt, total);
    switch (asked.kind) {
        case ByteRangeRequest::Kind::Whole: {
            auto response = build_file_response(app, 200, type, total, std::nullopt);
            // The body takes over the descriptor, and its length is the same total that was put
            // into Content-Length.
            response.body = SchemeFileBody{path, std::move(*opened), 0, total};
            return response;
        }
        case ByteRangeRequest::Kind::Partial: {
            // Both ends are inclusive. "bytes=500-" on a 2000-byte file gives start 500 and end
            // 1999, so the length is 1500 and the header reads "bytes 500-1999/2000".
            const auto length = asked.end - asked.start + 1;
            auto response = build_file_response(app, 206, type, length,
                                                fmt::format("bytes {}-{}/{}", asked.start, asked.end, total));
            response.body = SchemeFileRangeBody{{path, std::move(*opened), asked.start, length}};
            return response;
        }
        case ByteRangeRequest::Kind::Unsatisfiable:
            break;
    }
    return bytes_response(build_file_response(app, 416, type, 0, fmt::format("bytes */{}", total)), std::string());
}

// Reads the path as a plugin name followed by a file below it; a name with nothing behind it is
// refused. The split happens after decoding, so an encoded slash separates them too.
std::expected<fs::path, OvAppError> resolve_plugin(const OvApp& app, const UriParts& uri, std::string_view uri_text) {
    const auto decoded = percent_decode_path(trim_leading_slashes(uri.path));
    const auto slash = decoded.find('/');
    auto refused = [&] { return std::unexpected(OvAppError::resource_not_found(std::string(uri_text))); };
    if (slash == std::string::npos) return refused();
    const auto name = std::string_view(decoded).substr(0, slash);
    const auto rest = trim_slashes(std::string_view(decoded).substr(slash + 1));
    if (rest.empty() || has_invalid_path_segments(rest)) return refused();
    std::map<std::string, OvPlugin> plugins;
    {
        auto manifest = app.lock_manifest();
        // The map is copied so that the manifest lock ends with this block and is not held while
        // the resource is resolved.
        plugins = manifest->manifest.plugins;
    }
    const auto platform = platform_of(app);
    if (!platform) return refused();
    return resolve_plugin_resource(*platform, plugins, name, rest);
}

}  // namespace

std::optional<std::string> OvSchemeResponse::header(std::string_view name) const {
    // Names are compared without regard to case, and the first match wins if a header occurs
    // twice.
    for (const auto& [key, value] : headers)
        if (base::equals_ignore_ascii_case(key, name)) return value;
    return std::nullopt;
}

OvSchemeResponse build_error_page_response(std::uint16_t status, std::string_view title, std::string_view message) {
    // Title and message are escaped here, so callers pass plain text; escaping it beforehand would
    // show the entities on the page. The doubled braces in the CSS are how fmt writes a literal
    // brace.
    const auto html = fmt::format(
        "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"UTF-8\">\n<title>{1}</title>\n<style>\n"
        "body {{ font-family: system-ui, sans-serif; margin: 0; padding: 20px; background: #f5f5f5; display: flex; "
        "align-items: center; justify-content: center; min-height: 100vh; }}\n"
        ".error {{ background: white; border-radius: 8px; padding: 40px; text-align: center; max-width: 500px; "
        "box-shadow: 0 2px 10px rgba(0,0,0,0.1); }}\n"
        ".code {{ font-size: 48px; font-weight: bold; color: #e74c3c; margin-bottom: 16px; }}\n"
        ".title {{ font-size: 24px; font-weight: 600; color: #2c3e50; margin-bottom: 16px; }}\n"
        ".message {{ font-size: 16px; color: #7f8c8d; line-height: 1.5; }}\n"
        "</style>\n</head>\n<body>\n<div class=\"error\">\n<div class=\"code\">{0}</div>\n"
        "<div class=\"title\">{1}</div>\n<div class=\"message\">{2}</div>\n</div>\n</body>\n</html>\n",
        status, base::escape_html_text(title), base::escape_html_text(message));
    OvSchemeResponse response;
    response.status = status;
    response.headers = {{"Content-Type", "text/html; charset=utf-8"},
                        {"Access-Control-Allow-Origin", "null"},
                        {"Content-Length", std::to_string(html.size())}};
    response.body = html;
    return response;
}

// Builds the headers and leaves an empty body. The caller must put in a body of exactly
// content_length bytes, or pass 0 as the 416 answers do.
OvSchemeResponse build_file_response(const OvApp& app, std::uint16_t status, std::string_view content_type,
                                     std::uint64_t content_length, std::optional<std::string> content_range) {
    OvSchemeResponse response;
    response.status = status;
    response.headers = {{"Content-Type", std::string(content_type)},
                        {"Content-Length", std::to_string(content_length)},
                        {"Accept-Ranges", "bytes"},
                        {"Access-Control-Allow-Origin", "null"}};
    if (content_range) response.headers.emplace_back("Content-Range", std::move(*content_range));
    // While ovapp_bundle_dir yields a directory, nothing is to be stored by the web view, so a
    // changed file is seen on the next load.
    if (ovapp_bundle_dir(app)) response.headers.emplace_back("Cache-Control", "no-store");
    response.body = std::string();
    return response;
}

// Ranges are optional for a server, so a header that cannot be understood means the whole file and
// not an error. Only a well-formed range that selects no byte is Unsatisfiable. In a Partial
// result, start and end are inclusive and lie below total.
ByteRangeRequest parse_byte_range(std::optional<std::string_view> header, std::uint64_t total) {
    const ByteRangeRequest whole{};
    // An empty file must leave here: total - 1 further down would wrap around.
    if (!header || total == 0) return whole;
    for (char c : *header)
        if (c < ' ' || c > '~') {
            if (c != '\t') return whole;
        }
    auto value = base::trim_white_space(*header);
    if (!value.starts_with("bytes=")) return whole;
    value.remove_prefix(6);
    // Several ranges would need a multipart answer, so the whole file is sent instead.
    if (value.find(',') != std::string_view::npos) return whole;
    const auto dash = value.find('-');
    if (dash == std::string_view::npos) return whole;
    const auto first = base::trim_white_space(value.substr(0, dash));
    const auto second = base::trim_white_space(value.substr(dash + 1));
    if (first.empty()) {
        const auto count = parse_decimal(second);
        if (!count) return whole;
        if (*count == 0) return {ByteRangeRequest::Kind::Unsatisfiable, 0, 0};
        // A range without a start counts from the end. On 2000 bytes "bytes=-500" gives 1500 to
        // 1999, and on 300 bytes it gives 0 to 299, where the subtraction would otherwise wrap.
        return {ByteRangeRequest::Kind::Partial, *count > total ? 0 : total - *count, total - 1};
    }
    const auto start = parse_decimal(first);
    if (!start) return whole;
    // Tested before the end is looked at, so on 100 bytes "bytes=900-5" is Unsatisfiable, while
    // "bytes=9-5" is malformed and gives the whole file.
    if (*start >= total) return {ByteRangeRequest::Kind::Unsatisfiable, 0, 0};
    if (second.empty()) return {ByteRangeRequest::Kind::Partial, *start, total - 1};
    const auto end = parse_decimal(second);
    if (!end || *end < *start) return whole;
    // An end past the file is cut to the last byte: "bytes=0-9999" on 100 bytes becomes 0 to 99.
    return {ByteRangeRequest::Kind::Partial, *start, std::min(*end, total - 1)};
}

std::string_view mime_type_for_path(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 26> kTypes = {{
        {".js", "application/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".svg", "image/svg+xml; charset=utf-8"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".json", "application/json; charset=utf-8"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".mp3", "audio/mpeg"},
        {".wav", "audio/wav"},
        {".m4a", "audio/mp4"},
        {".aac", "audio/aac"},
        {".ogg", "audio/ogg"},
        {".oga", "audio/ogg"},
        {".opus", "audio/ogg"},
        {".flac", "audio/flac"},
        {".mp4", "video/mp4"},
        {".m4v", "video/mp4"},
        {".mov", "video/quicktime"},
        {".webm", "video/webm"},
        {".ogv", "video/ogg"},
    }};
    // Lower-casing lets "LOGO.PNG" match. Each suffix holds one dot, at its start, so at most one
    // entry can fit and the order of the table does not matter.
    const auto lower = base::ascii_lower(path);
    for (const auto& [suffix, type] : kTypes)
        if (std::string_view(lower).ends_with(suffix)) return type;
    return "application/octet-stream";
}

std::expected<fs::path, OvAppError> resolve_sandbox_request_path(const OvApp& app, const UriParts& uri,
                                                                 std::string_view uri_text, const fs::path& directory) {
    const auto decoded = percent_decode_path(uri.path);
    // Unlike resolve_sandbox, an empty path is refused here, since the directory itself cannot be
    // served.
    const auto path = trim_slashes(decoded);
    if (path.empty() || has_invalid_path_segments(path))
        return std::unexpected(OvAppError::resource_not_found(std::string(uri_text)));
    // The joined path goes through resolve_api_path again, whose absolute branch resolves links
    // and demands a place under one of the app's roots.
    return resolve_api_path(app, detail::lossy_path_text(directory / std::string(path)));
}

std::expected<std::string, OvAppError> app_relative_asset_path(const OvApp& app, const UriParts& uri,
                                                               std::string_view uri_text) {
    const auto decoded = percent_decode_path(uri.path);
    // An absolute path (by the host's rule) that resolve_api_path accepts is
    // made relative to the app directory.
    if (is_absolute_app_path(app, decoded)) {
        // If the path is refused, the code goes on and treats the text as relative to the app.
        if (auto resolved = resolve_api_path(app, decoded)) {
            if (path_is_under(*resolved, app.bundle_dir())) {
                auto rest = detail::lossy_path_text(resolved->lexically_relative(app.bundle_dir()));
                std::replace(rest.begin(), rest.end(), '\\', '/');
                // lexically_relative gives "." for the app directory itself, which is returned as
                // an empty path.
                if (rest == ".") rest.clear();
                return rest;
            }
            // The file lies under another root, such as the user cache. The slash is lost here,
            // and resolve_app_asset_path puts it back on its second try.
            return std::string(trim_leading_slashes(decoded));
        }
    }
    std::string_view path = trim_leading_slashes(decoded);
    // The app id in front is optional: for app "demo", "/demo/pages/a.js" and "/pages/a.js" both
    // give "pages/a.js". A top-level folder that is also called "demo" therefore has to be written
    // after the id.
    if (const auto slash = path.find('/'); slash != std::string_view::npos && path.substr(0, slash) == app.app_id())
        path = path.substr(slash + 1);
    else if (slash == std::string_view::npos && path == app.app_id())
        path = {};
    path = trim_slashes(path);
    if (path.empty() || has_invalid_path_segments(path))
        return std::unexpected(OvAppError::resource_not_found(std::string(uri_text)));
    return std::string(path);
}

std::expected<fs::path, OvAppError> resolve_app_asset_path(const OvApp& app, const UriParts& uri,
                                                           std::string_view uri_text) {
    auto relative = app_relative_asset_path(app, uri, uri_text);
    if (!relative) return std::unexpected(relative.error());
    // The relative reading is tried first. The second try restores an absolute path whose leading
    // slash app_relative_asset_path removed.
    if (auto resolved = resolve_api_path(app, *relative)) return resolved;
    if (auto resolved = resolve_api_path(app, "/" + *relative)) return resolved;
    return std::unexpected(OvAppError::resource_not_found(std::string(uri_text)));
}

OvSchemeResponse handle_ov_scheme_request(const OvApp& app, const OvSchemeRequest& request) {
    const auto parts = split_uri(request.uri);
    if (!parts || !parts->host) {
        log_error(app, "ov request missing host: {}", request.uri);
        return build_error_page_response(400, "Invalid URL",
                                         "The URL is missing a host component and cannot be processed.");
    }
    const auto& host = *parts->host;
    // Answered before any path is resolved, because assets come from the host's folder and not
    // from the app's roots.
    if (host == "assets") return serve_assets(app, *parts);

    // Starts as "not found", so a temp URI that parse_ov_uri rejects ends in a 404 without a
    // branch of its own.
    std::expected<fs::path, OvAppError> resolved = std::unexpected(OvAppError::resource_not_found(request.uri));
    bool granted = false;
    if (host == "ovapp") {
        // An active bundle takes precedence over content built into the host. Only without one is
        // the built-in copy read, directly from the assets and without a file in the cache.
        if (!ovapp_active_bundle_dir(app) && has_builtin_content(app)) {
            auto relative = app_relative_asset_path(app, *parts, request.uri);
            if (relative) return serve_builtin(app, *relative, request.range);
            resolved = std::unexpected(relative.error());
        } else {
            resolved = resolve_app_asset_path(app, *parts, request.uri);
        }
    } else if (host == "plugin") {
        resolved = resolve_plugin(app, *parts, request.uri);
    } else if (host == "temp") {
        // A granted file may lie outside all the app's roots, and this flag lets open_resolved
        // open it there. No other host sets it.
        granted = true;
        if (auto uri = parse_ov_uri(request.uri)) resolved = resolve_ov_uri(app, *uri);
    } else if (host == "usercache") {
        resolved = resolve_sandbox_request_path(app, *parts, request.uri, app.user_cache_dir());
    } else if (host == "userdata") {
        resolved = resolve_sandbox_request_path(app, *parts, request.uri, app.user_data_dir());
    } else {
        log_error(app, "Unknown ov host: {}", host);
        return build_error_page_response(400, "Unknown Host", fmt::format("Unknown ov host '{}'.", host));
    }
    if (!resolved) {
        log_error(app, "resolve_ov_uri failed for {}: {}", parts->path, to_string(resolved.error()));
        return not_found_page(parts->path);
    }
    // Only under "userdata" is an absent file reported as a broken asset with status 500; for the
    // other hosts it is a 404.
    return serve_file(app, *parts, *resolved, granted, request.range, host == "userdata");
}

}  // namespace orvane::ovapp
