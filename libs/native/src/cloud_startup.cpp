#include "cloud_startup.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "orvane/app_context/app_context.h"
#include "orvane/app_context/service_env.h"
#include "orvane/app_context/state_dir.h"
#include "orvane/log/logging.h"
#include "orvane/ovapp/appservice/extension_registry.h"
#include "orvane/ovapp/core/registry_records.h"
#include "orvane/platform/secure_store.h"
#include "ostrel/cloud/cloud_runtime.h"
#include "ostrel/cloud/cloud_session_provider.h"
#include "ostrel/cloud/fingerprint.h"
#include "ostrel/cloud/log_journal.h"
#include "ostrel/cloud/registry_client.h"

namespace ostrel::native {
namespace {

constexpr std::string_view kTarget = "orvane_cloud_client::runtime";

// Records of earlier runs wait here for the log export task, which is not
// part of this build yet; loading already trims and repairs the files.
ostrel::cloud::LogJournal& loaded_log_journal() {
    static ostrel::cloud::LogJournal journal;
    return journal;
}

void open_log_journal() {
    std::optional<std::filesystem::path> data_dir;
    if (auto dir = orvane::app_context::app_data_dir()) data_dir = *dir;
    auto& journal = loaded_log_journal();
    journal = ostrel::cloud::load_log_journal(data_dir);
    orvane::log::info(kTarget, fmt::format("log journal: {} records waiting, next id {}", journal.entries.size(),
                                           journal.next_id));
}

}  // namespace

void start_cloud_client() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The user's keyring through the Secret Service; without one, secure
        // store calls fail rather than keep anything elsewhere.
        orvane::platform::install_secure_store(std::make_shared<orvane::platform::KeyringSecureStore>());
        auto orvane_id = orvane::app_context::orvane_id();
        if (!orvane_id) {
            orvane::log::error(kTarget, "cloud provider init skipped: host orvaneId is not configured");
            return;
        }
        ostrel::cloud::install_fingerprint_orvane_id(*orvane_id);
        open_log_journal();
        // Nothing else holds a runtime this early, so this one is installed.
        ostrel::cloud::CloudRuntimeConfig config;
        config.orvane_id = *orvane_id;
        const auto env = orvane::app_context::current_service_env_state();
        config.build_production = env.build_env == orvane::app_context::ServiceEnv::Prod;
        config.build_server_url = orvane::app_context::default_server_url();
        auto runtime = std::make_shared<const ostrel::cloud::CloudRuntime>(std::move(config));
        ostrel::cloud::install_cloud_runtime(runtime);
        orvane::ovapp::appservice::register_extension(ostrel::cloud::make_cloud_context_extension(std::move(runtime)));
        orvane::ovapp::register_ovapp_registry_provider(std::make_shared<ostrel::cloud::CloudRegistryProvider>());
        orvane::log::info(kTarget, "cloud registry provider registered");
    });
}

}  // namespace ostrel::native
