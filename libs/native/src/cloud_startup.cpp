#include "cloud_startup.h"

#include <memory>
#include <mutex>

#include "orvane/app_context/app_context.h"
#include "orvane/log/logging.h"
#include "orvane/ovapp/core/registry_records.h"
#include "orvane/platform/secure_store.h"
#include "ostrel/cloud/fingerprint.h"
#include "ostrel/cloud/registry_client.h"

namespace ostrel::native {
namespace {

constexpr std::string_view kTarget = "orvane_cloud_client::runtime";

}  // namespace

void start_cloud_client() {
    static std::once_flag once;
    std::call_once(once, [] {
        // In memory until the keyring store lands: secrets last for the run.
        orvane::platform::install_secure_store(std::make_shared<orvane::platform::MemorySecureStore>());
        auto orvane_id = orvane::app_context::orvane_id();
        if (!orvane_id) {
            orvane::log::info(kTarget, "cloud provider init skipped: host orvaneId is not configured");
            return;
        }
        ostrel::cloud::install_fingerprint_orvane_id(*orvane_id);
        orvane::ovapp::register_ovapp_registry_provider(std::make_shared<ostrel::cloud::CloudRegistryProvider>());
        orvane::log::info(kTarget, "cloud registry provider registered");
    });
}

}  // namespace ostrel::native
