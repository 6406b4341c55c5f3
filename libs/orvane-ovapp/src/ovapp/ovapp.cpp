#include "orvane/ovapp/ovapp.h"

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "orvane/ovapp/page_instance.h"
#include "lossy_text.h"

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

void OvApp::submit_page_patch(const appservice::PageRef& page, std::string ops_json, appservice::SetDataDone done) {
    (void)page;
    (void)ops_json;
    done(appservice::SetDataStatus::Dropped);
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

std::expected<nlohmann::json, OvAppError> read_bundle_json(const OvApp& app, std::string_view file) {
    auto dir = ovapp_active_bundle_dir(app).value_or(app.bundle_dir());
    if (dir.empty()) return std::unexpected(OvAppError::resource_not_found("ovapp bundle"));
    const auto path = dir / std::string(file);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(OvAppError::io_error(ec.message()));
        return std::unexpected(OvAppError::resource_not_found(detail::lossy_path_text(path)));
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(OvAppError::io_error(fmt::format("cannot open {}", detail::lossy_path_text(path))));
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) return std::unexpected(OvAppError::io_error(fmt::format("cannot read {}", detail::lossy_path_text(path))));
    auto parsed = nlohmann::json::parse(detail::lossy_utf8(bytes.str()), nullptr, false);
    if (parsed.is_discarded()) return std::unexpected(OvAppError::invalid_json_file(std::string(file)));
    return parsed;
}

AppearanceState current_appearance_state(const OvApp& app) { return app.lock_instance_state()->appearance; }

std::optional<TabBar> current_tab_bar(const OvApp& app) {
    auto chrome = app.lock_instance_state();
    if (!chrome->tab_bar) return std::nullopt;
    const auto count = chrome->tab_bar->items.size();
    if (count < kMinTabBarItems || count > kMaxTabBarItems) return std::nullopt;
    return chrome->tab_bar;
}

bool ovapp_session_terminated(const OvApp& app) { return app.lock_page_session()->terminated; }

OvAppInfo ovapp_info(const OvApp& app) {
    auto state = app.lock_manifest();
    return {state->manifest.app_name, state->manifest.version, app.is_draft() ? "draft" : "release"};
}

std::shared_ptr<OvApp> ovapp_arc_binding(const OvApp& app) { return app.self_reference(); }

std::expected<void, OvAppError> app_service_send(const OvApp& app, appservice::ServiceMessage message) {
    auto sender = app.service_sender();
    auto sent = sender.try_send(std::move(message));
    if (!sent) return std::unexpected(OvAppError::channel_error(std::string(messaging::to_string(sent.error().error))));
    return {};
}

}  // namespace orvane::ovapp
