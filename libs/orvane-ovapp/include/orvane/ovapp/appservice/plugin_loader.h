#pragma once
// Plug-in loading in logic contexts: the native loader behind the global
// `__OV_REQUIRE_PLUGIN__`, which finds a declared plug-in's installed files,
// has the plug-in store download and install it when it is missing, and runs
// its logic script at most once per context.
//
// An install directory (plug-in root / name / version) counts as installed
// only when its marker file names the declared `ovPluginId`: a directory
// whose marker is missing or names another id is installed again, so one
// app's plug-in name never runs another publisher's code. The marker also
// records the archive's SHA-256 and whether a signed manifest was verified;
// precompiled ".vesk" logic runs only from installs whose marker says so.
//
// Installs are shared by the whole process: one download per name and
// version at a time (the tracking table); later callers wait for its outcome
// and then load the script into their own context.
//
// Threads: load_plugin runs on its context's worker loop; the store's
// download and install run on the shared async runtime.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include <orvane/ovapp/appservice/service_message.h>
#include <vesk/context.h>
#include <vesk/value.h>

namespace orvane::ovapp::appservice {

// A plug-in as the app's manifest declares it.
struct PluginDeclaration {
    std::string name;          // the key in `plugins`, trimmed
    std::string ov_plugin_id;  // `ovPluginId`
    std::string version;       // `version`, used exactly
    std::string main;          // `main`, may be empty
    friend bool operator==(const PluginDeclaration&, const PluginDeclaration&) = default;
};

// ---- install markers ---------------------------------------------------------

// The marker file inside an install directory.
inline constexpr std::string_view kPluginMarkerFile = ".ovplugin-install.json";

struct PluginMarker {
    std::string ov_plugin_id;
    std::string sha256;                     // the archive's, lower-case hexadecimal
    bool signed_manifest_verified = false;  // the offer's signature was checked
    friend bool operator==(const PluginMarker&, const PluginMarker&) = default;
};

// {"ovPluginId": ..., "sha256": ..., "signedManifestVerified": ...}.
std::string plugin_marker_json(const PluginMarker& marker);
// The marker of `install_dir`; none when missing, unreadable or malformed.
std::optional<PluginMarker> read_plugin_marker(const std::filesystem::path& install_dir);

// The logic entry: `install_dir` / `main` when `main` (trimmed) is non-empty,
// holds no backslash and only plain segments (no root, drive, ".." or leading
// "."; repeated "/" and interior "./" are harmless); else "logic.js".
std::filesystem::path plugin_logic_entry(const std::filesystem::path& install_dir, std::string_view main);

// ---- the store -----------------------------------------------------------------

// Why a plug-in was not installed; `text` is the display text.
struct PluginInstallError {
    enum class Kind : std::uint8_t {
        UpdatesNotAllowed,  // "plugin updates require update.trustedPublicKeys"
        OfferFailed,        // the provider's display text
        NotOnServer,        // "Plugin {name} (ovPluginId: {id}) not found on server"
        OfferRejected,      // the signed manifest check's display text
        NoChecksum,         // "plugin package has no sha256"
        DownloadFailed,     // the download's texts in the plug-in's words
        ChecksumMismatch,   // "checksum mismatch: expected {}, got {}"
        UnpackFailed,       // the extractor's or the file system's text
        Abandoned,          // "plugin install was abandoned", "plugin install task failed",
                            // "Plugin download tracking closed unexpectedly"
        Cancelled,          // "cancelled": the waiting context went away
    };
    Kind kind = Kind::DownloadFailed;
    std::string text;
    friend bool operator==(const PluginInstallError&, const PluginInstallError&) = default;
};

// The display text, exactly.
inline const std::string& to_string(const PluginInstallError& error) { return error.text; }

// What the loader asks of the plug-in store; the mini-app manager installs
// its implementation at start-up (update/plugin_install.h).
class PluginStore {
public:
    virtual ~PluginStore() = default;
    // The declaration of `name` in the app's manifest, copied under the app's
    // state lock; none when the manifest does not declare it.
    virtual std::optional<PluginDeclaration> declaration(const LogicInstance& app, std::string_view name) = 0;
    // Plug-in root / name / version.
    virtual std::filesystem::path install_dir(const LogicInstance& app, const PluginDeclaration& plugin) = 0;
    // Downloads, verifies and installs the plug-in into `install_dir` (marker
    // included); nothing of it stays behind on failure.
    virtual asio::awaitable<std::expected<void, PluginInstallError>> download_and_install(
        PluginDeclaration plugin, std::filesystem::path install_dir) = 0;
};

// Replaces the process's plug-in store (null clears it).
void install_plugin_store(std::shared_ptr<PluginStore> store);
std::shared_ptr<PluginStore> installed_plugin_store();

// ---- loading -------------------------------------------------------------------

// The native load of `name` in `context`. Host errors (name "Error"):
//   E_INTERNAL "requirePlugin: plugin name is empty";
//   the codes of ovapp_from_js_context;
//   E_INTERNAL "Plugin not configured: {name}" (logged; also without a store);
//   E_INTERNAL "Failed to download/install plugin {name}: {text}" (logged);
//   E_INTERNAL "Plugin logic.js not found: {name}";
//   E_INTERNAL "Plugin logic load check failed: {text}" (logged);
//   the loader's or the script's own error, logged as "Failed to load plugin
//   logic.js: {text}"; the name is then forgotten so that a later call
//   tries again.
// Resolves without running the script again once it ran in this context.
asio::awaitable<vesk::Result<void>> load_plugin(vesk::Context context, std::string name);

// The body of `__OV_REQUIRE_PLUGIN__(name)`: starts load_plugin as a tracked
// task of the context and returns a promise of its outcome (resolved with
// undefined). A name that is not text rejects with E_INTERNAL
// "requirePlugin: plugin name is empty".
vesk::Result<vesk::Value> require_plugin_native(const vesk::CallInfo& call);

// How many downloads the tracking table holds (tests).
std::size_t plugin_downloads_in_flight();

}  // namespace orvane::ovapp::appservice
