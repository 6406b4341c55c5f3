#include "ostrel/cloud/host_cloud_adapter.h"

#include "host/authorization_surface.h"
#include "host/error_mapping.h"
#include "host/ovapp_barrier.h"
#include "host/state_files.h"
#include "host/upload_file.h"
#include "orvane/app_context/app_context.h"
#include "orvane/app_context/service_env.h"
#include "orvane/log/logging.h"
#include "orvane/messaging/blocking_pool.h"
#include "orvane/ovapp/common/platform_handle.h"
#include "orvane/ovapp/core/ov_uri.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/platform/secure_store.h"
#include "orvane/settings/settings.h"
#include "ostrel/cloud/fingerprint.h"

namespace ostrel::cloud {
namespace {

namespace fs = std::filesystem;
using orvane::platform::PlatformError;

constexpr std::string_view kHostTarget = "orvane_cloud_client::host";

class HostCloudAdapter final : public CloudHostAdapter {
public:
    HostCloudAdapter(std::shared_ptr<const orvane::ovapp::PlatformHandle> platform,
                     std::shared_ptr<orvane::ovapp::OvApp> app, std::shared_ptr<orvane::platform::SecureStore> store)
        : platform_(std::move(platform)), app_(std::move(app)), store_(std::move(store)) {}

    CloudResult<std::optional<std::string>> get_secret(std::string_view key) override {
        if (!store_) return std::unexpected(no_store());
        auto read = store_->read(platform_->app_id, key);
        if (!read) return std::unexpected(api_error_from_platform(read.error()));
        return std::move(*read);
    }
    CloudResult<void> set_secret(std::string_view key, std::string_view value) override {
        if (!store_) return std::unexpected(no_store());
        auto written = store_->write(platform_->app_id, key, value);
        if (!written) return std::unexpected(api_error_from_platform(written.error()));
        return {};
    }
    CloudResult<void> delete_secret(std::string_view key) override {
        if (!store_) return std::unexpected(no_store());
        auto removed = store_->remove(platform_->app_id, key);
        if (!removed) return std::unexpected(api_error_from_platform(removed.error()));
        return {};
    }
    CloudResult<std::optional<std::string>> get_auth_secret(std::string_view key) override { return get_secret(key); }
    CloudResult<void> set_auth_secret(std::string_view key, std::string_view value) override {
        return set_secret(key, value);
    }
    CloudResult<void> delete_auth_secret(std::string_view key) override { return delete_secret(key); }

    CloudResult<std::optional<std::string>> read_state(std::string_view key) override {
        return read_state_file(app_state_dir(), key, secrets());
    }
    CloudResult<void> write_state(std::string_view key, std::string_view bytes) override {
        return write_state_file(app_state_dir(), key, bytes, secrets());
    }
    CloudResult<void> delete_state(std::string_view key) override {
        return delete_state_file(app_state_dir(), key, secrets());
    }

    asio::awaitable<CloudResult<std::string>> open_authorization_surface(std::string url, std::string callback_url,
                                                                         double surface_value) override {
        if (!app_)
            co_return std::unexpected(
                ApiError::make("E_PERMISSION_DENIED", "Authentication required. Sign in from the app, then retry."));
        co_return co_await await_authorization_callback(app_authorization_surfaces(app_), steady_cloud_clock(),
                                                        std::move(url), std::move(callback_url), surface_value);
    }

    CloudResult<void> begin_ovapp_shutdown() override { return begin_barrier(home_ovapp_id()); }
    asio::awaitable<CloudResult<void>> shutdown_ovapps() override {
        std::move_only_function<CloudResult<void>()> job = [] { return run_barrier_shutdown(steady_barrier_clock()); };
        auto done = co_await orvane::messaging::on_blocking_pool<CloudResult<void>>(std::move(job));
        if (!done) co_return std::unexpected(ApiError::make("E_INTERNAL", "Runtime error: OvApp shutdown was dropped"));
        co_return std::move(*done);
    }
    CloudResult<void> end_ovapp_shutdown() override { return end_barrier(); }

    fs::path app_state_dir() override { return platform_->data_dir / "app_state"; }
    fs::path cache_dir() override { return platform_->cache_dir; }

    CloudResult<std::string> present_cached_asset(const fs::path& file) override {
        if (!app_)
            return std::unexpected(ApiError::make("E_INTERNAL", "Cached asset presentation requires an ovapp context."));
        auto granted = orvane::ovapp::register_temp_file_grant(*app_, file);
        if (!granted)
            return std::unexpected(ApiError::make(
                "E_INTERNAL", "grant cached asset failed: " + orvane::ovapp::to_string(granted.error())));
        return std::move(*granted);
    }

    CloudResult<std::string> device_fingerprint() override {
        if (auto fingerprint = compute_fingerprint()) return std::move(*fingerprint);
        return std::unexpected(ApiError::make("E_INTERNAL", "Fingerprint unavailable: device_id_unavailable"));
    }

    CloudResult<UploadFile> resolve_upload_file(std::string_view file_path) override {
        if (!app_) return resolve_worker_upload_file(file_path);
        const fs::path roots[] = {app_->bundle_dir(), app_->user_data_dir(), app_->user_cache_dir(),
                                  app_->session_temp_dir()};
        const auto resolve = [this](std::string_view input) -> CloudResult<fs::path> {
            auto path = orvane::ovapp::resolve_api_path(*app_, input);
            if (!path) return std::unexpected(api_error_from_ovapp(path.error()));
            return std::move(*path);
        };
        return resolve_app_upload_file(file_path, roots, resolve);
    }

    void set_display_language(std::string_view language_tag) override {
        auto saved = orvane::settings::save_display_language_setting(platform_->data_dir, std::string(language_tag));
        if (!saved)
            orvane::log::warn(kHostTarget, "[orvane-cloud] set display language {} failed: {}", language_tag,
                              saved.error().to_string());
    }

    std::optional<std::string> home_ovapp_id() override { return orvane::app_context::home_app_id(); }

private:
    static ApiError no_store() {
        return api_error_from_platform(PlatformError::platform("secure store is not installed"));
    }
    StateSecrets secrets() {
        return StateSecrets{[this](std::string_view key) { return get_secret(key); },
                            [this](std::string_view key) { return delete_secret(key); }};
    }

    const std::shared_ptr<const orvane::ovapp::PlatformHandle> platform_;
    const std::shared_ptr<orvane::ovapp::OvApp> app_;
    const std::shared_ptr<orvane::platform::SecureStore> store_;
};

}  // namespace

std::shared_ptr<CloudHostAdapter> make_host_cloud_adapter(std::shared_ptr<const orvane::ovapp::PlatformHandle> platform,
                                                          std::shared_ptr<orvane::ovapp::OvApp> app,
                                                          std::shared_ptr<orvane::platform::SecureStore> store) {
    return std::make_shared<HostCloudAdapter>(std::move(platform), std::move(app), std::move(store));
}

std::shared_ptr<CloudHostAdapter> make_host_cloud_adapter(std::shared_ptr<const orvane::ovapp::PlatformHandle> platform,
                                                          std::shared_ptr<orvane::ovapp::OvApp> app) {
    return make_host_cloud_adapter(std::move(platform), std::move(app), orvane::platform::installed_secure_store());
}

CloudResult<CloudSession> build_host_cloud_session(std::string orvane_id) {
    auto platform = orvane::ovapp::current_platform();
    if (!platform) return std::unexpected(ApiError::make("E_INTERNAL", "platform is not initialized"));
    CloudSession session;
    session.scope_key = std::move(orvane_id);
    session.server = orvane::app_context::service_server_url();
    session.production = orvane::app_context::current_service_env() == orvane::app_context::ServiceEnv::Prod;
    session.adapter = make_host_cloud_adapter(std::move(platform), nullptr);
    return session;
}

CloudResult<CloudSession> build_cloud_session(const std::shared_ptr<orvane::ovapp::OvApp>& app) {
    auto orvane_id = orvane::app_context::orvane_id();
    if (!orvane_id)
        return std::unexpected(ApiError::make("E_NOT_FOUND", "orvaneId is not configured for the current host app"));
    CloudSession session;
    session.scope_key = std::move(*orvane_id);
    session.server = orvane::app_context::service_server_url();
    session.production = orvane::app_context::current_service_env() == orvane::app_context::ServiceEnv::Prod;
    session.app_id = app->app_id();
    session.adapter = make_host_cloud_adapter(app->app_context(), app);
    return session;
}

}  // namespace ostrel::cloud
