#pragma once
// ov:// URIs of an app's files. Apps never see host paths: a file is named
// by its storage root and its path below it,
//
//   ov://userdata/<path>    the app's persistent files
//   ov://usercache/<path>   the app's cache files
//   ov://temp/<token>       a file or directory handed to the app for the
//                           current session, named by a random token
//
// path_to_ov_uri turns a host path into such a URI; register_temp_file_grant
// and register_transient_path file any other file or directory in the
// process-wide grant table (app id, session id, token) -> (canonical path,
// kind), which the ov:// resolution reads back with find_transient_grant.
//
// Threads: any thread. The grant table is sharded; an insert holds one
// shard's write lock for the insert alone.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/ovapp/common/error.h"

namespace orvane::ovapp {

class OvApp;

enum class TransientPathKind : std::uint8_t { File, Directory };

struct TransientGrant {
    std::filesystem::path path;  // canonical
    TransientPathKind kind = TransientPathKind::File;
    friend bool operator==(const TransientGrant&, const TransientGrant&) = default;
};

// Files `path` (canonicalised) under a new token for the app's session and
// gives "ov://temp/{token}" (the token a lowercase version-4 UUID). Errors:
// ResourceNotFound "transient path {path}: {error}" when the path cannot be
// canonicalised, IoError when its metadata cannot be read, InvalidParameter
// "invalid transient path kind: {path}" for a directory or link given as a
// file, or anything but a directory given as a directory.
std::expected<std::string, OvAppError> register_transient_path(const OvApp& app, const std::filesystem::path& path,
                                                              TransientPathKind kind);
// register_transient_path with kind File.
std::expected<std::string, OvAppError> register_temp_file_grant(const OvApp& app, const std::filesystem::path& path);

// Removes every grant of (app id, session id) from the table, one shard at a
// time.
void purge_file_grants(std::string_view app_id, std::uint64_t session_id);

// The grant of (app id, session id, token), or none.
std::optional<TransientGrant> find_transient_grant(std::string_view app_id, std::uint64_t session_id,
                                                   std::string_view token);

// The URI of a path inside one of the app's roots: inside the temp root, a new
// temp grant (none when the temp quota is exceeded or the grant fails);
// inside the usercache root (tried first) or the userdata root, compared as
// given and then canonicalised, "ov://{host}/{segments}" with every segment
// percent-encoded. None for the root itself, for "." or ".." segments and for
// paths outside every root. Never fails.
std::optional<std::string> path_to_ov_uri(const OvApp& app, const std::filesystem::path& path);

// Whether an app may use `text` as a reference inside the app: an ov:// URI or
// a plain relative path (no other scheme, no root or drive, no "..").
bool is_app_reference(std::string_view text);

// The trimmed URI, or InvalidParameter "empty uri", "invalid uri", "invalid
// scheme" (another scheme than "ov") or "missing host".
std::expected<std::string, OvAppError> parse_ov_uri(std::string_view text);

// The parts of an absolute URI "scheme://authority/path?query#fragment", as
// written (nothing lowered or decoded). The one reader of ov:// and other
// "scheme://" texts in the mini-app runtime.
struct UriParts {
    std::string scheme;
    std::optional<std::string> host;   // the authority without user information and port; none when empty
    std::string path;                  // "" or starting with "/"
    std::optional<std::string> query;  // present when "?" is, even empty
};
// The scheme of a "scheme://..." text (a letter, then letters, digits, "+",
// "-" or "."), as written; none for any other text.
std::optional<std::string_view> uri_scheme_of(std::string_view text);

// None for a text without "scheme://", with a malformed scheme, or with
// white space, control characters or characters no URI may hold.
std::optional<UriParts> split_uri(std::string_view text);

// %XX escapes decoded ("+" stays); the text as given when the decoded bytes are
// not UTF-8.
std::string percent_decode_path(std::string_view path);
// Whether `path` holds "\", ":" or a NUL anywhere, or a "/"-separated segment
// that is exactly "." or "..".
bool has_invalid_path_segments(std::string_view path);

// The local path an ov:// URI of the app names:
//   ov://userdata/<p>, ov://usercache/<p>   the directory joined with the decoded
//                                           path (the directory itself for none)
//   ov://temp/<token>[/<rest>]              the grant's path, or for a directory
//                                           grant the existing file below it
//   ov://ovapp/<app id>/<rest>              the file in the app's bundle
// Errors: InvalidParameter "invalid ov uri" / "invalid ov uri scheme";
// ResourceNotFound "unsupported ov uri host: {uri}", "temporary file grant not
// found: {uri}", "temporary grant path: {rest}", or the URI for any other refusal.
std::expected<std::filesystem::path, OvAppError> resolve_ov_uri(const OvApp& app, std::string_view uri);

// The local path of a path argument of a script call: an ov:// URI, a path
// relative to the bundle, or an absolute path inside one of the app's roots.
// On Linux a text starting with "/" is absolute only when it lies lexically
// under the active bundle, the app directory, the user data, user cache or
// session temporary directory (as given or canonical); any other is
// bundle-relative. An absolute path is accepted as given, or as its canonical
// form when that lies under the canonical root (so a link out of every root
// is refused). Errors: ResourceNotFound "empty path", "directory traversal not
// allowed", "Access denied: {input}"; InvalidParameter "invalid ov uri: {why}",
// "{scheme} URLs are not supported here: ..." for network URLs; those of
// resolve_ov_uri.
std::expected<std::filesystem::path, OvAppError> resolve_api_path(const OvApp& app, std::string_view input);

// A file copy of a built-in app's resource under
// "<user cache>/native-resources/<relative>", rewritten on every call. Errors:
// those of resolve_bundle_file; InvalidParameter "native resource has no
// parent: {target}"; IoError "failed to create {dir}: {e}", "failed to write
// {target}: {e}".
std::expected<std::filesystem::path, OvAppError> materialize_native_resource(const OvApp& app,
                                                                             std::string_view relative);

// Whether a path argument counts as absolute on this host: it starts with "/"
// and lies lexically under the active bundle or one of the app's roots (as
// given or canonical). Any other "/" path is bundle-relative.
bool is_absolute_app_path(const OvApp& app, std::string_view text);

// Whether the app's files come from the host's assets (a built-in app).
bool has_builtin_content(const OvApp& app);

// Whether `path` is `root` or lies below it, compared component by component
// without touching the disk; false for an empty root.
bool path_is_under(const std::filesystem::path& path, const std::filesystem::path& root);

// Sets the last-access time of `path` itself (a final link is not followed)
// to now and leaves its other times alone. Best effort: a file that cannot be
// touched is used all the same, so failures are ignored.
void touch_access_time(const std::filesystem::path& path) noexcept;

}  // namespace orvane::ovapp
