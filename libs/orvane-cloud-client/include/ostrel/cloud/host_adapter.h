#pragma once
// CloudHostAdapter: the one interface through which the cloud client reaches
// the host (secure store, state files, directories, the mini-app runtime,
// surfaces, the device fingerprint, the display language). Its twenty
// operations keep their slot order; the host's implementation is made by
// make_host_cloud_adapter (host_cloud_adapter.h).
//
// Every fallible operation gives its value or an ApiError (name "Error", a
// code text, a message). shutdown_ovapps and open_authorization_surface are
// asynchronous; the others run to completion on the caller's thread (state
// files and the secure store block on the disk or the store).
//
// Threads: an adapter is immutable after construction and may be shared by
// every task of one script context.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "ostrel/cloud/api_error.h"

namespace ostrel::cloud {

// A regular file opened for an upload (no link at its name, no FIFO or
// device), whose containment was checked on the opened descriptor, so the
// bytes sent are the checked file's even if the path changes afterwards.
struct UploadFile {
    std::filesystem::path path;  // the descriptor's canonical path
    std::shared_ptr<const int> fd;  // closed when the last holder drops it
    std::uint64_t size = 0;
};

// Opens `path` for an upload: E_NOT_FOUND "Cloud upload file does not exist.
// ({reason})", E_INVALID_ARG "Cloud upload filePath must refer to a file." for
// anything but a regular file (a link at the name included). Never blocks on a
// FIFO.
CloudResult<UploadFile> open_upload_file(const std::filesystem::path& path);

class CloudHostAdapter {
public:
    virtual ~CloudHostAdapter() = default;

    // 0-2: secure-store items in the host app id's namespace. An absent entry
    // is none; deleting an absent entry succeeds.
    virtual CloudResult<std::optional<std::string>> get_secret(std::string_view key) = 0;
    virtual CloudResult<void> set_secret(std::string_view key, std::string_view value) = 0;
    virtual CloudResult<void> delete_secret(std::string_view key) = 0;
    // 3-5: the auth store's token items; this host keeps them in the same store.
    virtual CloudResult<std::optional<std::string>> get_auth_secret(std::string_view key) = 0;
    virtual CloudResult<void> set_auth_secret(std::string_view key, std::string_view value) = 0;
    virtual CloudResult<void> delete_auth_secret(std::string_view key) = 0;
    // 6-8: one file per key under app_state_dir(), the secure store as the
    // fallback for values not yet moved into a file.
    virtual CloudResult<std::optional<std::string>> read_state(std::string_view key) = 0;
    virtual CloudResult<void> write_state(std::string_view key, std::string_view bytes) = 0;
    virtual CloudResult<void> delete_state(std::string_view key) = 0;
    // 9: opens the authorization page in a URL-callback surface of the calling
    // mini-app and gives the callback URL it reached.
    virtual asio::awaitable<CloudResult<std::string>> open_authorization_surface(std::string url,
                                                                                 std::string callback_url,
                                                                                 double surface_value) = 0;
    // 10-12: the mini-app shutdown barrier around an identity switch: begin,
    // shut down (awaited, 5 s at most), commit the new identity, end.
    virtual CloudResult<void> begin_ovapp_shutdown() = 0;
    virtual asio::awaitable<CloudResult<void>> shutdown_ovapps() = 0;
    virtual CloudResult<void> end_ovapp_shutdown() = 0;
    // 13-14: <data>/app_state and the host cache directory. Never fail.
    virtual std::filesystem::path app_state_dir() = 0;
    virtual std::filesystem::path cache_dir() = 0;
    // 15: a transient ov:// URI of a cached file for the calling mini-app.
    virtual CloudResult<std::string> present_cached_asset(const std::filesystem::path& file) = 0;
    // 16: the device fingerprint (fingerprint.h).
    virtual CloudResult<std::string> device_fingerprint() = 0;
    // 17: the file a script names for an upload, opened once: its canonical
    // path and the descriptor the upload streams (see UploadFile).
    virtual CloudResult<UploadFile> resolve_upload_file(std::string_view file_path) = 0;
    // 18: stores the display-language preference; a failure is only logged.
    virtual void set_display_language(std::string_view language_tag) = 0;
    // 19: the host configuration's home mini-app id.
    virtual std::optional<std::string> home_ovapp_id() = 0;
};

// The cloud identity of one calling script context, built afresh for each
// operation and dropped when it ends.
struct CloudSession {
    std::string scope_key;              // the host's orvaneId, as configured
    std::string app_id;                 // the calling mini-app
    std::optional<std::string> server;  // the effective service environment's server address
    std::shared_ptr<CloudHostAdapter> adapter;
    std::uint64_t app_generation = 0;
    bool production = true;  // the effective service environment is "prod"
};

// The name the cloud operations know the session by.
using CloudAppContext = CloudSession;

}  // namespace ostrel::cloud
