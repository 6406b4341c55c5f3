#pragma once
// The ov:// scheme as web views load it: every request for an ov:// URL made
// for a mini-app's document ends in handle_ov_scheme_request, which always
// gives a complete response (a file, a byte range of it, or an HTML error
// page). The URL's host picks the source:
//
//   assets      the host's assets directory (read whole; no ranges): only the
//               shared page runtime ("bridge-runtime.js") and the app's own
//               built-in folder ("<app id>/..."); the host's configuration
//               and other apps' files answer 404 as if missing
//   ovapp       the app's bundle (or its built-in resource, read whole)
//   plugin      a plugin the app's manifest declares
//   temp        a temporary file grant of the session
//   usercache   the app's cache directory
//   userdata    the app's data directory
//
// Host names are compared exactly ("OVAPP" is unknown). Files of the app's
// roots, plugins and grants are never read into memory: the body is the file
// opened below the root it was resolved in (never through a link out of it)
// with the range to send, and the web-view layer streams it.
//
// Every response carries "Access-Control-Allow-Origin: null"; the web-view
// layer decides whether a browser sees it.
//
// Threads: any thread; blocks on file metadata and on reading assets and
// built-in resources.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "orvane/base/unique_fd.h"
#include "orvane/ovapp/common/error.h"
#include "orvane/ovapp/core/ov_uri.h"

namespace orvane::ovapp {

class OvApp;

struct OvSchemeRequest {
    std::string uri;                   // "ov://host/path?query"
    std::optional<std::string> range;  // the Range header's value
};

// A whole file (`start` 0, `length` its size) or a part of it, open for reading.
struct SchemeFileBody {
    std::filesystem::path path;
    base::UniqueFd file;
    std::uint64_t start = 0;
    std::uint64_t length = 0;
};
struct SchemeFileRangeBody : SchemeFileBody {};

// Bytes in memory, a whole file, or a range of a file.
using SchemeResponseBody = std::variant<std::string, SchemeFileBody, SchemeFileRangeBody>;

struct OvSchemeResponse {
    std::uint16_t status = 200;
    std::vector<std::pair<std::string, std::string>> headers;  // in the order set
    SchemeResponseBody body;

    // The value of the first header of that name (ASCII case ignored), or none.
    std::optional<std::string> header(std::string_view name) const;
};

struct ByteRangeRequest {
    enum class Kind : std::uint8_t { Whole, Partial, Unsatisfiable };
    Kind kind = Kind::Whole;
    std::uint64_t start = 0;
    std::uint64_t end = 0;  // inclusive
    friend bool operator==(const ByteRangeRequest&, const ByteRangeRequest&) = default;
};

// The response to one request; never fails (refusals are error pages).
OvSchemeResponse handle_ov_scheme_request(const OvApp& app, const OvSchemeRequest& request);

// An HTML page with the status, the title and the message (texts escaped);
// headers Content-Type, Access-Control-Allow-Origin "null", Content-Length.
OvSchemeResponse build_error_page_response(std::uint16_t status, std::string_view title, std::string_view message);

// The status and headers of a served file: Content-Type, Content-Length,
// Accept-Ranges "bytes", Access-Control-Allow-Origin "null", Content-Range
// when given, Cache-Control "no-store" when the app has a bundle directory of
// its own (ovapp_bundle_dir). The body is left empty.
OvSchemeResponse build_file_response(const OvApp& app, std::uint16_t status, std::string_view content_type,
                                     std::uint64_t content_length, std::optional<std::string> content_range);

// The Range header read against `total`: several ranges, other units,
// malformed values and an empty file give Whole.
ByteRangeRequest parse_byte_range(std::optional<std::string_view> header, std::uint64_t total);

// The Content-Type of a path by its suffix (ASCII case ignored); no entry for
// HTML: ".html" is "application/octet-stream".
std::string_view mime_type_for_path(std::string_view path);

// The per-host resolutions of the handler.
std::expected<std::filesystem::path, OvAppError> resolve_sandbox_request_path(const OvApp& app, const UriParts& uri,
                                                                              std::string_view uri_text,
                                                                              const std::filesystem::path& directory);
std::expected<std::string, OvAppError> app_relative_asset_path(const OvApp& app, const UriParts& uri,
                                                               std::string_view uri_text);
std::expected<std::filesystem::path, OvAppError> resolve_app_asset_path(const OvApp& app, const UriParts& uri,
                                                                        std::string_view uri_text);

}  // namespace orvane::ovapp
