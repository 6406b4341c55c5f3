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

// The trimmed URI, or "empty uri", "invalid uri", "invalid scheme" (another
// scheme than "ov") or "missing host".
std::expected<std::string, std::string> validate_ov_uri(std::string_view text);

}  // namespace orvane::ovapp
