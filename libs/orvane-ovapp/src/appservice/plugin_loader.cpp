#include <orvane/ovapp/appservice/plugin_loader.h>

#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include <asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <orvane/base/atomic_file.h>
#include <orvane/base/hook_slot.h>
#include <orvane/base/text.h>
#include <orvane/messaging/async_receive.h>
#include <orvane/ovapp/appservice/runtime_context.h>
#include <orvane/ovapp/appservice/script_loader.h>
#include <orvane/ovapp/common/async_runtime.h>
#include <vesk/async.h>
#include <vesk/runtime.h>
#include <vesk/script_source.h>

#include "common/log_line.h"
#include "appservice/process_state.h"
#include "common/spawn.h"

namespace orvane::ovapp::appservice {
namespace {

namespace fs = std::filesystem;
using log::Level;
using Outcome = std::expected<void, PluginInstallError>;
using InstallKind = PluginInstallError::Kind;

// ---- the download tracking table ----------------------------------------------

// Publishes the outcome to every waiter, then removes the entry.
void publish(const std::string& key, const Outcome& outcome) {
    std::vector<messaging::OneshotSender<Outcome>> waiters;
    {
        const ovapp::detail::AppServiceStateRef owned;
        auto& table = owned->plugin_downloads;
        std::lock_guard lock(table.mutex);
        auto found = table.entries.find(key);
        if (found == table.entries.end()) return;
        waiters = std::move(found->second.waiters);
        table.entries.erase(found);
    }
    for (auto& waiter : waiters) (void)waiter.send(Outcome(outcome));
}

// Joins the download of `key`, starting it (on the shared runtime) when none
// is in flight, and waits for its outcome.
asio::awaitable<Outcome> install_once(std::string key, std::shared_ptr<PluginStore> store, PluginDeclaration plugin,
                                      fs::path install_dir) {
    auto [sender, receiver] = messaging::oneshot<Outcome>();
    bool downloader = false;
    {
        const ovapp::detail::AppServiceStateRef owned;
        auto& table = owned->plugin_downloads;
        std::lock_guard lock(table.mutex);
        auto [entry, created] = table.entries.try_emplace(key);
        entry->second.waiters.push_back(std::move(sender));
        downloader = created;
    }
    if (downloader) {
        // The install runs apart from this task: a context torn down meanwhile
        // does not leave the entry pending for the others.
        ovapp::detail::spawn_with_result(
            shared_runtime(), store->download_and_install(std::move(plugin), std::move(install_dir)),
            [key](std::exception_ptr failure, Outcome outcome) {
                if (failure)
                    outcome = std::unexpected(PluginInstallError{InstallKind::Abandoned, "plugin install task failed"});
                publish(key, outcome);
            });
    }
    auto received = co_await messaging::async_receive(receiver, asio::use_awaitable);
    if (!received) {
        if (received.error() == messaging::RecvError::Cancelled)
            co_return std::unexpected(PluginInstallError{InstallKind::Cancelled, "cancelled"});
        co_return std::unexpected(
            PluginInstallError{InstallKind::Abandoned, "Plugin download tracking closed unexpectedly"});
    }
    co_return std::move(*received);
}

// ---- the logic entry -------------------------------------------------------------

bool plain_segments(std::string_view main) {
    if (main.empty() || main.front() == '/' || main.find('\\') != std::string_view::npos) return false;
    if (main.size() >= 2 && main[1] == ':') return false;  // a drive prefix
    bool first = true;
    std::size_t start = 0;
    while (start <= main.size()) {
        const auto end = std::min(main.find('/', start), main.size());
        const auto segment = main.substr(start, end - start);
        if (segment == "..") return false;
        if (first && segment == ".") return false;
        if (!segment.empty()) first = false;
        start = end + 1;
    }
    return true;
}

vesk::Error internal(std::string message) { return vesk::host_error(vesk::kCodeInternal, std::move(message)); }

// Reads and runs the entry in the context. ".vesk" bytecode runs only from an
// install whose signed manifest was verified: the engine trusts bytecode blindly.
asio::awaitable<vesk::Result<void>> evaluate_entry(vesk::Context context, fs::path entry, bool verified) {
    auto loading = load_script_source(std::move(entry),
                                      verified ? vesk::BytecodeTrust::Verified : vesk::BytecodeTrust::Unverified);
    auto source = co_await std::move(loading);
    if (!source) co_return std::unexpected(std::move(source.error()));
    co_return vesk::evaluate_script_source(context, *source);
}

}  // namespace

std::string plugin_marker_json(const PluginMarker& marker) {
    nlohmann::ordered_json out;
    out["ovPluginId"] = marker.ov_plugin_id;
    out["sha256"] = marker.sha256;
    out["signedManifestVerified"] = marker.signed_manifest_verified;
    return out.dump();
}

std::optional<PluginMarker> read_plugin_marker(const fs::path& install_dir) {
    auto text = base::read_file_bytes(install_dir / kPluginMarkerFile, 64 * 1024);
    if (!text) return std::nullopt;
    const auto parsed = nlohmann::json::parse(*text, nullptr, false);
    if (!parsed.is_object()) return std::nullopt;
    const auto id = parsed.find("ovPluginId");
    const auto sha = parsed.find("sha256");
    const auto verified = parsed.find("signedManifestVerified");
    if (id == parsed.end() || !id->is_string() || sha == parsed.end() || !sha->is_string() ||
        verified == parsed.end() || !verified->is_boolean())
        return std::nullopt;
    return PluginMarker{id->get<std::string>(), sha->get<std::string>(), verified->get<bool>()};
}

fs::path plugin_logic_entry(const fs::path& install_dir, std::string_view main) {
    const auto trimmed = base::trim_white_space(main);
    if (!plain_segments(trimmed)) return install_dir / "logic.js";
    return install_dir / fs::path(std::string(trimmed)).lexically_normal();
}

void install_plugin_store(std::shared_ptr<PluginStore> store) {
    ovapp::detail::AppServiceStateRef()->installed.replace(&ovapp::detail::AppServiceInstalled::plugin_store,
                                                            std::move(store));
}

std::shared_ptr<PluginStore> installed_plugin_store() {
    return ovapp::detail::AppServiceStateRef()->installed.get(&ovapp::detail::AppServiceInstalled::plugin_store);
}

std::size_t plugin_downloads_in_flight() {
    const ovapp::detail::AppServiceStateRef owned;
    auto& table = owned->plugin_downloads;
    std::lock_guard lock(table.mutex);
    return table.entries.size();
}

asio::awaitable<vesk::Result<void>> load_plugin(vesk::Context context, std::string requested) {
    const std::string name(base::trim_white_space(requested));
    if (name.empty()) co_return std::unexpected(internal("requirePlugin: plugin name is empty"));
    auto app = ovapp_from_js_context(context);
    if (!app) co_return std::unexpected(std::move(app.error()));
    const ovapp::detail::LogTags tags{(*app)->app_id()};

    auto store = installed_plugin_store();
    std::optional<PluginDeclaration> plugin;
    if (store) plugin = store->declaration(**app, name);
    if (!plugin) {
        ovapp::detail::log_service_event(Level::Error, tags, "Plugin not configured: {}", name);
        co_return std::unexpected(internal(fmt::format("Plugin not configured: {}", name)));
    }
    const fs::path install_dir = store->install_dir(**app, *plugin);
    const fs::path entry = plugin_logic_entry(install_dir, plugin->main);
    app->reset();  // the app is not kept alive across the waits below

    // Installed means: the marker names this plug-in's id. A joined download
    // may have installed another publisher's plug-in of the same name; then
    // this app installs its own.
    std::optional<PluginMarker> marker;
    for (int attempt = 0; attempt < 3; ++attempt) {
        marker = read_plugin_marker(install_dir);
        if (marker && marker->ov_plugin_id == plugin->ov_plugin_id) break;
        marker.reset();
        auto installing = install_once(fmt::format("{}@{}", name, plugin->version), store, *plugin, install_dir);
        auto installed = co_await std::move(installing);
        if (!installed) {
            const std::string message = fmt::format("Failed to download/install plugin {}: {}", name, to_string(installed.error()));
            ovapp::detail::log_service_event(Level::Error, tags, "{}", message);
            co_return std::unexpected(internal(message));
        }
    }
    std::error_code ec;
    if (!marker || !fs::is_regular_file(entry, ec)) {
        co_return std::unexpected(internal(fmt::format("Plugin logic.js not found: {}", name)));
    }
    auto first = mark_plugin_loaded(context, name);
    if (!first) {
        const std::string message = fmt::format("Plugin logic load check failed: {}", vesk::to_string(first.error()));
        ovapp::detail::log_service_event(Level::Error, tags, "{}", message);
        co_return std::unexpected(internal(message));
    }
    if (!*first) co_return vesk::Result<void>{};
    auto evaluating = evaluate_entry(context, entry, marker->signed_manifest_verified);
    auto evaluated = co_await std::move(evaluating);
    if (!evaluated) {
        (void)forget_plugin(context, name);
        ovapp::detail::log_service_event(Level::Error, tags, "Failed to load plugin logic.js: {}",
                                         vesk::to_string(evaluated.error()));
        co_return std::unexpected(std::move(evaluated.error()));
    }
    co_return vesk::Result<void>{};
}

namespace {

asio::awaitable<void> settle_plugin_load(vesk::Context context, std::string name, vesk::PromiseCapability promise) {
    auto loading = load_plugin(context, std::move(name));
    auto loaded = co_await std::move(loading);
    if (loaded) {
        (void)promise.resolve(context.undefined());
    } else {
        (void)promise.reject(loaded.error());
    }
}

}  // namespace

vesk::Result<vesk::Value> require_plugin_native(const vesk::CallInfo& call) {
    auto promise = call.context.new_promise();
    if (!promise) return std::unexpected(promise.error());
    auto name = call.arg(0).as_string();
    if (!name) {
        (void)promise->reject(internal("requirePlugin: plugin name is empty"));
        return promise->promise;
    }
    auto result = promise->promise;
    if (!vesk::spawn_tracked(call.context, settle_plugin_load(call.context, std::move(*name), *promise))) {
        (void)promise->reject(internal("requirePlugin: the logic context is closing"));
    }
    return result;
}

}  // namespace orvane::ovapp::appservice
