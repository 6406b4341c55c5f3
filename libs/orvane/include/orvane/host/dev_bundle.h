#pragma once
// Development bundle sync: mirroring a mini-app's build output from a
// development server (plain HTTP, `devBundleBaseUrl` of app.json) into
// <data>/orvane/dev-ovapps/<app id>/current, and making the mini-app manager
// load the app from there.
//
// Server layout under the base URL:
//   ovapp/{app id}/manifest.json      the build's manifest (JSON, below)
//   ovapp/{app id}/files/{file path}  one file; the path encoded as one segment
// The manifest: {"appId": text, "version": text, "distHash": text, "files":
// [{"path": "a/b.js", "hash": text, "size": bytes}, ...]}, every key required.
// `distHash` names the whole build and `hash` one file's content; both are
// only compared as texts. A copy of the manifest is kept in the bundle as
// ".orvane-dev-manifest.json", so an unchanged build costs one request and a
// changed one fetches only the files whose hash or size changed.
//
// Local layout of one app's folder <data>/orvane/dev-ovapps/<app id>:
//   current             the bundle in use
//   staging-{distHash}  the bundle being assembled
//   previous            the replaced bundle, only during the swap
// The new bundle is assembled beside the old one and swapped in with two
// renames, so an app never sees a half-written bundle.
//
// Only a development run syncs: the service environment is dev, or an explicit
// development configuration is installed (orvane/host/dev_mode.h), or a
// development WebSocket endpoint is configured. In any other run
// `devBundleBaseUrl` is ignored (one warning per process) and nothing is
// fetched. The app id and `distHash` name folders, so both must be plain
// names: ASCII letters, digits, ".", "_" and "-", and neither "." nor "..";
// every removal stays inside the app's folder.
//
// Messages go to the process logger under the target "orvane::devtool".
//
// Threads: every call may come from any thread and blocks for its network and
// file work (3 seconds per connection attempt and per stalled read, 300
// seconds per request at most).
// Nothing keeps two syncs of the same app apart; callers that need that
// serialise their opens. The hook's state (the absent set and the retry
// instant) has a lock each, never held during network or file work.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "orvane/service/native_runtime.h"

namespace orvane::host {

// How long the hook leaves every app alone after a failed sync.
inline constexpr std::chrono::seconds kDevSyncRetryDelay{30};
// Limits of each request to the development server: connecting, a stalled
// answer, and the whole answer (one file of at most
// base::kMaxDevelopmentFileBytes).
inline constexpr std::chrono::milliseconds kDevHttpConnectTimeout{3000};
inline constexpr std::chrono::milliseconds kDevHttpReadTimeout{3000};
inline constexpr std::chrono::seconds kDevHttpTransferTimeout{300};
// The local copy of the manifest inside a bundle.
inline constexpr std::string_view kLocalDevManifestName = ".orvane-dev-manifest.json";

// The outcome of one sync.
struct DevBundleSync {
    enum class Kind : std::uint8_t {
        Skipped,   // no context, no devBundleBaseUrl, a blank app id, or not a development run
        NotFound,  // the server answered the manifest request with 404
        Failed,    // `message` says why
        Ready,     // `dir` is the app's current bundle, recorded as its source
    };

    Kind kind = Kind::Skipped;
    std::string message;        // Failed
    std::filesystem::path dir;  // Ready

    static DevBundleSync skipped() { return {Kind::Skipped, {}, {}}; }
    static DevBundleSync not_found() { return {Kind::NotFound, {}, {}}; }
    static DevBundleSync failed(std::string message) { return {Kind::Failed, std::move(message), {}}; }
    static DevBundleSync ready(std::filesystem::path dir) { return {Kind::Ready, {}, std::move(dir)}; }

    friend bool operator==(const DevBundleSync&, const DevBundleSync&) = default;
};

// Mirrors the app's bundle from the development server into its `current`
// folder under `runtime.data_dir` and records that folder as the app's source
// (ovapp::AppSourceOverride::dev_path). In order:
//  - Skipped: no application context, `devBundleBaseUrl` absent or empty, the
//    app id blank (it is trimmed from here on), or not a development run
//    (warning "devBundleBaseUrl is ignored outside a development run", once
//    per process);
//  - Failed "invalid dev app id: {id}": the id is "." or ".."; otherwise its
//    folder is the id with every character but ASCII letters, digits, "-",
//    "." and "_" replaced by "_", and the URLs carry it percent-encoded
//    (base::percent_encode, as they carry each file's path);
//  - the manifest is fetched: a base URL other than http:// is Failed "dev
//    bundle URL must use http://, got {url}", a client error is Failed with
//    the client's text (orvane/transfer/http_client.h; an answer over
//    base::kMaxDevelopmentFileBytes is one), 404 is NotFound, another status
//    than 200 is Failed "GET
//    {url} returned HTTP {status}"; a body that does not read as a manifest is
//    Failed "invalid dev manifest from {url}: {reader error}";
//  - the manifest is checked, first failure wins: "dev manifest appId '{}'
//    does not match requested appId '{}'"; "dev manifest missing version or
//    distHash" (blank); "invalid dev manifest distHash: {}" (not a plain
//    name); per file in order "invalid relative dev file path: {path}" (empty,
//    starts with "/" or "\", holds "\", or has an empty, "." or ".." part),
//    "dev manifest file missing hash: {path}", "duplicate dev manifest file:
//    {path}"; then "dev manifest does not include ovapp.json";
//  - the local copy in `current` has the same distHash and current/ovapp.json
//    is a file: Ready at once (info "Using cached dev ovapp bundle for {id}");
//  - otherwise staging-{distHash} is cleared and filled: a file the local
//    copy lists with the same hash and size (and present in `current`) is
//    copied from there, every other one fetched; then the manifest is written
//    beside them (indented by two spaces) and the staging folder swapped in
//    for `current`. Info "Synced dev ovapp bundle for {id} ({distHash})".
// File failures are Failed with the path and the system's text ("failed to
// create {}: {}", "failed to clear {}: {}", "failed to copy cached dev file
// {} to {}: {}", "failed to inspect {}: {}", "cached dev file size mismatch
// for {}: expected {}, got {}", "dev file size mismatch for {}: expected {},
// got {}", "failed to write {}: {}", "failed to write local dev manifest: {}",
// "failed to move {} to {}: {}", "failed to publish {} to {}: {}"); a failed
// publish puts the old bundle back as `current`. A partial staging folder is
// left for the next sync of the same build to clear. Never throws.
DevBundleSync sync_dev_bundle(const service::NativeRuntime& runtime, std::string_view app_id);

// The mini-app manager's pre-open hook. Does nothing when the app already has
// a recorded development source, the server reported no bundle for it during
// this run, a failed sync less than kDevSyncRetryDelay ago holds every app
// back, or the native runtime is not installed. Otherwise syncs: NotFound
// marks the app absent for the rest of the run; Failed starts the back-off and
// logs warning "Failed to sync dev ovapp bundle for {id}: {message}". A failed
// sync never stops the app from opening (from its installed package).
void ensure_dev_bundle(std::string_view app_id);

// The bootstrap's sync of the home mini-app: with an application context whose
// `homeAppId` is not blank (trimmed) and an installed native runtime, syncs it
// once. NotFound marks it absent for the hook; Failed starts the hook's
// back-off and logs warning "Failed to sync dev home ovapp bundle: {message}".
// Start-up goes on in every case.
void sync_home_dev_bundle();

// The development restart's sync: runs sync_dev_bundle without the hook's
// checks. Errors: the native runtime's "Orvane native runtime is not
// initialized"; a Failed sync's message; "dev server has no bundle manifest
// for {id}" when the server has no bundle for the home app (for any other app
// NotFound is no error). On Ready the app is no longer marked absent and, when
// it runs, its active bundle directory becomes the synced folder (under the
// instance's manifest lock).
struct DevResyncError {
    enum class Kind : std::uint8_t {
        NoRuntime,     // the native runtime's "Orvane native runtime is not initialized"
        SyncFailed,    // the sync's own message
        NoHomeBundle,  // "dev server has no bundle manifest for {id}"
    };

    Kind kind = Kind::SyncFailed;
    std::string text;

    friend bool operator==(const DevResyncError&, const DevResyncError&) = default;
};
// The display text, exactly.
inline const std::string& to_string(const DevResyncError& error) { return error.text; }

std::expected<void, DevResyncError> resync_dev_bundle(std::string_view app_id);

// Records the explicit development configuration's root as its app's source
// (ovapp::AppSourceOverride::dev_path); nothing without a configuration. A
// recorded source stops every later hook sync of that app.
void register_explicit_dev_source();

// `base` with `path` appended: `base` is cut at its first "?", trailing "/"
// are removed before it and leading "/" from `path`, the two are joined with
// one "/", and the query (when not empty) follows after "?".
// join_dev_url("http://h/dev/?k=v", "/ovapp/x") == "http://h/dev/ovapp/x?k=v".
std::string join_dev_url(std::string_view base, std::string_view path);

}  // namespace orvane::host
