#pragma once
// The plug-in store: the installs behind `requirePlugin` (appservice/
// plugin_loader.h). A plug-in is installed from the release channel at the
// exact version its declaring app's manifest names: the provider's offer is
// checked against its signed manifest, the archive against its SHA-256, and
// the archive is unpacked into a temporary sibling of the install directory
// that is renamed into place only when everything succeeded.
//
// Files: <data>/orvane/plugins/<prod|dev>/<name>/<version> (with the marker
// file of plugin_loader.h); archives are downloaded into
// <data>/orvane/plugins/<prod|dev>/download/<name>-<version>.tar.zst and
// removed once unpacked or on failure.
//
// Threads: the coroutines run on the caller's executor (the shared async
// runtime); transfers, hashing and unpacking run on the blocking pool.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include <asio/awaitable.hpp>

#include "orvane/ovapp/appservice/plugin_loader.h"
#include "orvane/update/update_offer.h"

namespace orvane::ovapp {

// Downloads and installs `plugin` into `install_dir`, in order (the
// PluginInstallError kind of each failure in brackets):
// 1. update_check_allowed("ovplugin", key count), else "plugin updates
//    require update.trustedPublicKeys" [UpdatesNotAllowed];
// 2. the provider's offer for (plugin, `ovPluginId`, exact `version`,
//    release): its failure's display text [OfferFailed]; no offer: "Plugin
//    {name} (ovPluginId: {id}) not found on server" [NotOnServer];
// 3. verify_signed_manifest for kind "ovplugin", target `ovPluginId`,
//    "release", "any", `version`: its display text [OfferRejected];
// 4. an offer without a SHA-256 is refused: "plugin package has no sha256"
//    [NoChecksum];
// 5. the download into `download_dir` (a leftover archive removed first):
//    "Failed to start plugin download: {}", "Plugin download task cancelled",
//    "Plugin download failed: {}", "failed to hash download: {}"
//    [DownloadFailed]; "checksum mismatch: expected {}, got {}"
//    [ChecksumMismatch];
// 6. unpacking into a fresh temporary sibling of `install_dir`, the marker
//    written there, the old directory (another publisher's, or one without
//    a marker) removed and the new one renamed into place: the extractor's
//    or the file system's text [UnpackFailed]; "plugin install was
//    abandoned" when the blocking pool dropped the job [Abandoned].
// Every failure removes the archive and the temporary directory; an old
// install directory stays as it was until the rename step.
asio::awaitable<std::expected<void, appservice::PluginInstallError>> download_and_install_plugin(
    appservice::PluginDeclaration plugin, std::filesystem::path install_dir, std::filesystem::path download_dir,
    update::OfferSource source);

// The store the manager installs: declarations from the running app's
// manifest, install directories below its host's data directory, and
// download_and_install_plugin with the registered provider and the
// configured keys.
std::shared_ptr<appservice::PluginStore> make_plugin_store();

}  // namespace orvane::ovapp
