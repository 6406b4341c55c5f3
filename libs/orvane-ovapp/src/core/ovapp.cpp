#include "orvane/ovapp/core/ovapp.h"


#include <fmt/format.h>

#include "orvane/ovapp/core/bundle_files.h"
#include "orvane/ovapp/core/grants.h"
#include "orvane/ovapp/core/page_instance.h"
#include "common/lossy_text.h"
#include "core/process_state.h"
#include "orvane/base/atomic_file.h"
#include "orvane/base/limits.h"
#include "orvane/base/text.h"
#include "vesk/web_storage.h"

namespace orvane::ovapp {

OvApp::OvApp(Key, std::string app_id, std::shared_ptr<const PlatformHandle> app_context,
             std::shared_ptr<const WorkerPoolHandle> worker_pool, bool is_draft, OvAppKind kind,
             std::uint64_t session_id, AppSourceOverride source)
    : app_id_(std::move(app_id)),
      kind_(kind),
      session_id_(session_id),
      is_draft_(is_draft),
      source_(std::move(source)),
      app_context_(std::move(app_context)),
      worker_pool_(std::move(worker_pool)),
      grants_(filled_grant_holder(deny_all_grants())) {}

bool OvApp::logic_enabled() const { return has_logic_entry(*this); }

bool OvApp::session_terminated() const { return ovapp_session_terminated(*this); }

appservice::ServiceSender OvApp::service_sender() const {
    if (!worker_pool_) return {};
    return worker_pool_->sender;
}

std::expected<void, messaging::SendFailure<appservice::ServiceMessage>> OvApp::send_to_logic(
    appservice::ServiceMessage message) const {
    if (!worker_pool_) return appservice::ServiceSender().try_send(std::move(message));
    return appservice::send_service_message(*worker_pool_, std::move(message));
}

asio::awaitable<void> OvApp::await_grants_settled() {
    // The grant watcher applies the resources once the grants are published.
    for (;;) {
        const auto seen = grants_.current();
        if (seen.value && resources_applied()) co_return;
        if (seen.value) {
            apply_resource_grants(*this);
            co_return;
        }
        auto changed = co_await grants_.watch().changed(seen.version);
        if (!changed) co_return;  // the lookup ended without publishing
    }
}

asio::awaitable<void> OvApp::await_session_terminated() { co_await terminated_signal_.wait_true(); }

// Beside the app's other user data, apart from the `ov` storage file.
std::filesystem::path OvApp::local_storage_file() const {
    if (user_data_dir_.empty()) return {};
    return user_data_dir_ / vesk::kLocalStorageFileName;
}

appservice::LogicSource OvApp::logic_source() const {
    appservice::LogicSource where;
    {
        auto manifest = lock_manifest();
        where.entry = logic_entry(*manifest);
        where.active_bundle_dir = manifest->active_bundle_dir;
    }
    where.source = source_;
    where.bundle_dir = bundle_dir_;
    if (app_context_) where.assets_dir = app_context_->assets_dir;
    where.asset_dir = app_id_;
    return where;
}

std::vector<std::string> OvApp::page_paths() const {
    std::vector<std::string> paths;
    auto manifest = lock_manifest();
    for (const auto& page : manifest->manifest.pages) paths.push_back(page.path);
    return paths;
}

void OvApp::logic_failed(std::string report) { lock_manifest()->logic_failure = std::move(report); }

std::optional<std::string> OvApp::logic_failure() const { return lock_manifest()->logic_failure; }

bool OvApp::has_page_instance(std::string_view page_instance_id) const {
    auto pages = lock_page_session();
    return pages->page_table.contains(std::string(page_instance_id));
}

bool OvApp::page_departed(const appservice::PageRef& page) const {
    std::shared_ptr<PageInstance> found;
    {
        auto pages = lock_page_session();
        auto it = pages->page_table.find(page.instance_id);
        if (it == pages->page_table.end()) return true;
        found = it->second;
    }
    return page_is_departed(*found) || !page_webview_handle(*found);
}

void install_page_port_maker(std::shared_ptr<PagePortMaker> maker) {
    detail::CoreStateRef()->installed.replace(&detail::CoreInstalled::page_port_maker, std::move(maker));
}

bool page_port_maker_installed() {
    return detail::CoreStateRef()->installed.get(&detail::CoreInstalled::page_port_maker) != nullptr;
}

std::shared_ptr<appservice::PagePort> OvApp::page_port(const appservice::PageRef& page) const {
    if (auto port = appservice::find_page_port(page.instance_id)) return port;
    std::shared_ptr<PageInstance> found;
    {
        auto pages = lock_page_session();
        auto it = pages->page_table.find(page.instance_id);
        if (it == pages->page_table.end()) return nullptr;
        found = it->second;
    }
    auto maker = detail::CoreStateRef()->installed.get(&detail::CoreInstalled::page_port_maker);
    return maker ? (*maker)(found) : nullptr;
}

std::vector<std::string> OvApp::page_stack() const {
    auto pages = lock_page_session();
    return {pages->page_stack.begin(), pages->page_stack.end()};
}

void OvApp::app_service_event_delivered() { launch_signal_.set(true); }

std::expected<std::string, OvAppError> OvApp::plugin_logic_script(std::string_view name) const {
    std::map<std::string, OvPlugin> declared;
    {
        auto manifest = lock_manifest();
        auto found = manifest->manifest.plugins.find(std::string(name));
        if (found == manifest->manifest.plugins.end()) {
            return std::unexpected(OvAppError::plugin_not_configured(std::string(name)));
        }
        declared.insert(*found);
    }
    // Plugin packages are installed by the plugin store in their version
    // directory; a plugin that is not there is not available yet. The file is
    // resolved confined to that directory, so no path or link leads out of it.
    std::expected<std::string, std::error_code> text = std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
    // The resolver serves only an install marked with this app's plug-in id:
    // never another publisher's code.
    if (app_context_) {
        const auto& main = declared.begin()->second.main;
        if (auto file = resolve_plugin_resource(*app_context_, declared, name, main.empty() ? "logic.js" : main))
            text = base::read_file_bytes(*file, base::kMaxLogicEntryBytes);
    }
    if (!text) {
        return std::unexpected(OvAppError::plugin_download_failed(
            fmt::format("Failed to download/install plugin {}: not installed", name)));
    }
    return std::move(*text);
}

std::string_view session_state_name(SessionState state) {
    switch (state) {
        case SessionState::Closed: return "Closed";
        case SessionState::Opening: return "Opening";
        case SessionState::Opened: return "Opened";
        case SessionState::Closing: return "Closing";
        case SessionState::Restarting: return "Restarting";
    }
    return "Closed";
}

std::string_view surface_role_name(SurfaceRole role) { return role == SurfaceRole::Aside ? "aside" : "main"; }

SessionState OvApp::session_state() const {
    const auto value = session_state_.load();
    return value > static_cast<std::uint8_t>(SessionState::Restarting) ? SessionState::Closed
                                                                        : static_cast<SessionState>(value);
}

bool OvApp::swap_session_state(SessionState expected, SessionState desired) {
    auto value = static_cast<std::uint8_t>(expected);
    return session_state_.compare_exchange_strong(value, static_cast<std::uint8_t>(desired));
}

void OvApp::raise_worker_starts() {
    worker_starts_.modify([](std::uint64_t& n) { ++n; });
}

void OvApp::lower_worker_starts() {
    worker_starts_.modify([](std::uint64_t& n) {
        if (n > 0) --n;
    });
}

void OvApp::store_granted_resources(ResourcePrivilegeSet granted) {
    std::lock_guard lock(granted_mutex_);
    if (!granted_resources_) granted_resources_ = std::move(granted);
}

std::optional<ResourcePrivilegeSet> OvApp::granted_resources() const {
    std::lock_guard lock(granted_mutex_);
    return granted_resources_;
}

void OvApp::bind_self(const std::shared_ptr<OvApp>& self) {
    std::call_once(self_once_, [&] { self_ = self; });
}

std::vector<std::shared_ptr<const std::string>> OvApp::document_start_scripts() const {
    std::lock_guard lock(scripts_mutex_);
    return document_start_scripts_;
}

void OvApp::append_document_start_script(std::string script) {
    auto shared = std::make_shared<const std::string>(std::move(script));
    std::lock_guard lock(scripts_mutex_);
    document_start_scripts_.push_back(std::move(shared));
}

std::optional<std::string> logic_entry(const ManifestState& state) {
    if (state.logic_cleared) return std::nullopt;
    const auto& logic = state.manifest.logic;
    if (!logic) return std::string("logic.js");
    if (const auto* enabled = std::get_if<bool>(&logic->value)) {
        if (!*enabled) return std::nullopt;
        return std::string("logic.js");
    }
    return std::get<std::string>(logic->value);
}

bool has_logic_entry(const OvApp& app) { return logic_entry(*app.lock_manifest()).has_value(); }

std::optional<std::filesystem::path> ovapp_active_bundle_dir(const OvApp& app) {
    return app.lock_manifest()->active_bundle_dir;
}

std::optional<std::filesystem::path> ovapp_bundle_dir(const OvApp& app) {
    if (auto active = ovapp_active_bundle_dir(app)) return active;
    if (app.is_dev_source()) return app.bundle_dir();
    return std::nullopt;
}

AppearanceState current_appearance_state(const OvApp& app) { return app.lock_instance_state()->appearance; }

std::optional<TabBar> current_tab_bar(const OvApp& app) {
    auto chrome = app.lock_instance_state();
    if (!chrome->tab_bar) return std::nullopt;
    const auto count = chrome->tab_bar->items.size();
    if (count < kMinTabBarItems || count > kMaxTabBarItems) return std::nullopt;
    return chrome->tab_bar;
}

bool ovapp_session_terminated(const OvApp& app) { return app.terminated_signal().get(); }

OvAppInfo ovapp_info(const OvApp& app) {
    auto state = app.lock_manifest();
    return {state->manifest.app_name, state->manifest.version, app.is_draft() ? "draft" : "release"};
}

std::shared_ptr<OvApp> ovapp_arc_binding(const OvApp& app) { return app.self_reference(); }

std::expected<void, OvAppError> app_service_send(const OvApp& app, appservice::ServiceMessage message) {
    auto sent = app.send_to_logic(std::move(message));
    if (!sent) return std::unexpected(OvAppError::channel_error(std::string(messaging::to_string(sent.error().error))));
    return {};
}

}  // namespace orvane::ovapp
