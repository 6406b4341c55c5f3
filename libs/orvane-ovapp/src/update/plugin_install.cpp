/*
 * Finds a plug-in in an app's manifest, derives its versioned folder and installs the package
 * there. An install asks the offer source for exactly the declared version, verifies the signed
 * manifest and insists on a digest before anything is downloaded. download_package then fetches
 * and checks the archive, and the blocking pool unpacks it into a temporary sibling that is
 * renamed into place. The archive is only a means to this: it is removed before the transfer and
 * again after success or failure. Errors carry a kind that tells the caller which stage failed.
 */
#include "orvane/ovapp/update/plugin_install.h"

#include <fmt/format.h>

#include "common/blocking_pool.h"
#include "orvane/base/atomic_file.h"
#include "orvane/base/text.h"
#include "orvane/base/tree_removal.h"
#include "orvane/base/uuid.h"
#include "orvane/ovapp/archive/package_archive.h"
#include "orvane/ovapp/core/bundle_files.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/update/package_download.h"
#include "orvane/update/signed_manifest.h"

namespace orvane::ovapp {
namespace {

namespace fs = std::filesystem;
using Outcome = std::expected<void, appservice::PluginInstallError>;
using InstallKind = appservice::PluginInstallError::Kind;

appservice::PluginInstallError install_error(InstallKind kind, std::string text) { return {kind, std::move(text)}; }

// The download's failure in the plug-in's words.
appservice::PluginInstallError plugin_download_failure(const PackageDownloadError& error) {
    using Kind = PackageDownloadError::Kind;
    // Where a cause exists it is used without its general prefix, giving "Plugin download failed:
    // read timeout" and not the same words twice. A mismatch has no cause, so its full text is
    // passed on.
    switch (error.kind) {
        case Kind::StartFailed:
            return install_error(InstallKind::DownloadFailed,
                                 fmt::format("Failed to start plugin download: {}", error.cause));
        case Kind::Cancelled: return install_error(InstallKind::DownloadFailed, "Plugin download task cancelled");
        case Kind::TransferFailed:
            return install_error(InstallKind::DownloadFailed, fmt::format("Plugin download failed: {}", error.cause));
        case Kind::ChecksumMismatch: return install_error(InstallKind::ChecksumMismatch, error.text);
        case Kind::HashFailed: break;
    }
    return install_error(InstallKind::DownloadFailed, error.text);
}

void remove_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

// Unpacks into a temporary sibling, writes the marker, and swaps the result in.
// One install per name and version runs at a time (the loader's tracking
// table), so temporary siblings left by an interrupted run are removed first.
Outcome unpack_into_place(const fs::path& archive, const fs::path& install_dir, const appservice::PluginMarker& marker) {
    // For an install directory "foo/1.2.0" the prefix is ".1.2.0.installing-". The version is part
    // of it, so the sweep below leaves other versions' temporary siblings alone.
    const std::string prefix = fmt::format(".{}.installing-", install_dir.filename().string());
    std::error_code listed;
    // On a first install the parent may not exist; the error code is then set and the loop does
    // not run. A listing error later on merely ends the sweep.
    for (fs::directory_iterator it(install_dir.parent_path(), listed), end; !listed && it != end; it.increment(listed)) {
        if (it->path().filename().string().starts_with(prefix)) remove_quietly(it->path());
    }
    // Staging shares the parent directory with the target, so the final rename stays within one
    // directory and needs no copying.
    const fs::path staging = install_dir.parent_path() / (prefix + base::uuid_v4());
    // Each failure from here on goes through this lambda, so no half-unpacked tree is left behind.
    auto fail = [&](std::string text) -> Outcome {
        remove_quietly(staging);
        return std::unexpected(install_error(InstallKind::UnpackFailed, std::move(text)));
    };
    std::error_code ec;
    fs::create_directories(install_dir.parent_path(), ec);
    if (ec) return fail(fmt::format("Failed to create plugin directory: {}", ec.message()));
    if (auto extracted = extract_package_archive(archive, staging); !extracted) return fail(to_string(extracted.error()));
    // The marker is written into staging before the rename, so a directory put in place here
    // already has it. Writing it afterwards could leave a complete install without a marker if the
    // run stopped in between.
    if (auto written =
            base::write_file_atomic(staging / appservice::kPluginMarkerFile, appservice::plugin_marker_json(marker));
        !written) {
        return fail(fmt::format("Failed to write plugin install marker: {}", written.error().message()));
    }
    // An existing directory is another publisher's plug-in or an install
    // without a marker: it is replaced as a whole.
    if (fs::exists(fs::symlink_status(install_dir, ec))) {
        // A rename does not replace a directory that has files in it, so the old one must go
        // first. By now the new tree is complete. If the path is a link, remove_all deletes the
        // link and not what it points to.
        fs::remove_all(install_dir, ec);
        if (ec) return fail(fmt::format("Failed to remove the previous plugin install: {}", ec.message()));
    }
    fs::rename(staging, install_dir, ec);
    if (ec) return fail(fmt::format("Failed to move the plugin install into place: {}", ec.message()));
    return {};
}

// Has no state of its own: each call works from the instance or paths it is given. An instance
// that is not an OvApp, or one with no platform handle, gives no declaration and an empty install
// path.
class ManagerPluginStore final : public appservice::PluginStore {
public:
    std::optional<appservice::PluginDeclaration> declaration(const appservice::LogicInstance& instance,
                                                             std::string_view name) override {
        const auto* app = dynamic_cast<const OvApp*>(&instance);
        if (!app || !app->app_context()) return std::nullopt;
        // Must stay alive until the return, because found and declared refer into the manifest it
        // guards.
        auto manifest = app->lock_manifest();
        const auto& plugins = manifest->manifest.plugins;
        auto found = plugins.find(std::string(name));
        if (found == plugins.end()) return std::nullopt;
        const auto& declared = found->second;
        // An empty id stands for the name (manifest.h).
        return appservice::PluginDeclaration{found->first,
                                             declared.ov_plugin_id.empty() ? found->first : declared.ov_plugin_id,
                                             declared.version, declared.main};
    }

    fs::path install_dir(const appservice::LogicInstance& instance,
                         const appservice::PluginDeclaration& plugin) override {
        const auto* app = dynamic_cast<const OvApp*>(&instance);
        if (!app || !app->app_context()) return {};
        return plugin_version_dir(*app->app_context(), plugin.name, plugin.version);
    }

    // For "root/foo/1.2.0" the archive goes to "root/download", outside the version directory that
    // the install replaces.
    asio::awaitable<Outcome> download_and_install(appservice::PluginDeclaration plugin, fs::path install_dir) override {
        // The root is the install directory's grandparent (root / name / version).
        auto download_dir = install_dir.parent_path().parent_path() / "download";
        // Named first: g++ 12 may destroy temporaries of a co_await expression twice.
        auto installing = download_and_install_plugin(std::move(plugin), std::move(install_dir),
                                                      std::move(download_dir), update::current_offer_source());
        co_return co_await std::move(installing);
    }
};

}  // namespace

asio::awaitable<Outcome> download_and_install_plugin(appservice::PluginDeclaration plugin, fs::path install_dir,
                                                     fs::path download_dir, update::OfferSource source) {
    // Asked first, so a setup that does not allow plug-in updates sends no request to the offer
    // source.
    if (!update::update_check_allowed(update::kKindOvPlugin, source.trusted_keys.size(), source.environment)) {
        co_return std::unexpected(
            install_error(InstallKind::UpdatesNotAllowed, "plugin updates require update.trustedPublicKeys"));
    }
    // Asks for the version the app declares, not for the newest one.
    update::UpdateRequest request{update::UpdateSubject::Plugin, update::TargetVersion{plugin.version},
                                  plugin.ov_plugin_id, update::ReleaseType::Release};
    auto checking = source.provider->check_update(request);
    auto checked = co_await std::move(checking);
    if (!checked) co_return std::unexpected(install_error(InstallKind::OfferFailed, update::to_string(checked.error())));
    // The check itself worked, but the answer holds no offer for this id and version.
    if (!*checked) {
        co_return std::unexpected(install_error(
            InstallKind::NotOnServer,
            fmt::format("Plugin {} (ovPluginId: {}) not found on server", plugin.name, plugin.ov_plugin_id)));
    }
    // Must be computed before the offer is moved out below. It decides nothing here and is only
    // recorded in the marker; it needs both an authentication in the offer and at least one key.
    const bool signed_offer = (*checked)->authentication.has_value() && !source.trusted_keys.empty();
    // Filled from the app's declaration and not from the server's answer, so the offer is checked
    // against what was asked for.
    update::SignedTarget target{std::string(update::kKindOvPlugin), plugin.ov_plugin_id, "release",
                                std::string(update::kPlatformAny), plugin.version};
    auto offer = update::verify_signed_manifest(std::move(**checked), target, source.trusted_keys, source.environment);
    if (!offer) co_return std::unexpected(install_error(InstallKind::OfferRejected, update::to_string(offer.error())));
    const std::string sha256 = base::ascii_lower(base::trim_white_space(offer->sha256));
    // Required here because download_package skips its check when the expected digest is empty. A
    // digest of nothing but white space also ends here, since it was trimmed first.
    if (sha256.empty()) co_return std::unexpected(install_error(InstallKind::NoChecksum, "plugin package has no sha256"));

    std::error_code ec;
    fs::create_directories(download_dir, ec);
    const fs::path archive = download_dir / fmt::format("{}-{}.tar.zst", plugin.name, plugin.version);
    auto remove_archive = [&] {
        base::remove_file_quietly(archive);
        base::remove_file_quietly(download_part_path(archive));
    };
    // Clears leftovers of an earlier run, so the first attempt starts with no old bytes. Retries
    // inside download_package can still continue the partial they made themselves.
    remove_archive();
    auto downloading = download_package(offer->download_url, archive, sha256, offer->package_size);
    auto downloaded = co_await std::move(downloading);
    if (!downloaded) {
        remove_archive();
        co_return std::unexpected(plugin_download_failure(downloaded.error()));
    }
    appservice::PluginMarker marker{plugin.ov_plugin_id, sha256, signed_offer};
    // The job holds copies, so it does not refer to this coroutine's frame while it runs on the
    // pool.
    std::move_only_function<Outcome()> unpack = [archive, install_dir, marker] {
        return unpack_into_place(archive, install_dir, marker);
    };
    auto unpacked = co_await detail::on_blocking_pool(std::move(unpack));
    remove_archive();
    // An empty outer result means the job never delivered one; otherwise the inner result is the
    // install's own success or error.
    if (!unpacked) co_return std::unexpected(install_error(InstallKind::Abandoned, "plugin install was abandoned"));
    co_return std::move(*unpacked);
}

std::shared_ptr<appservice::PluginStore> make_plugin_store() { return std::make_shared<ManagerPluginStore>(); }

}  // namespace orvane::ovapp
