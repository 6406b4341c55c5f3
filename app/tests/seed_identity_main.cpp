// Stores a signed-in cloud identity for the host beside this executable, the
// way a finished sign-in leaves it: one active tenant in the auth store of the
// host's orvane id, in the keyring of the session bus the test runs. The end-
// to-end runs use it where sign-in itself has nothing to talk to.
// Usage: ostrel-seed-identity <orvane id> <tenant id> <prod|dev>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "orvane/ovapp/common/platform_handle.h"
#include "orvane/platform/app_paths.h"
#include "orvane/platform/secure_store.h"
#include "ostrel/cloud/auth_store.h"
#include "ostrel/cloud/cloud_runtime.h"
#include "ostrel/cloud/host_cloud_adapter.h"

int main(int argc, char** argv) {
    if (argc != 4 || (std::string_view(argv[3]) != "prod" && std::string_view(argv[3]) != "dev")) {
        std::fputs("usage: ostrel-seed-identity <orvane id> <tenant id> <prod|dev>\n", stderr);
        return 2;
    }
    // The same data folder and app id as the host beside this executable.
    auto config = orvane::platform::load_windows_app_config();
    if (!config) {
        std::fprintf(stderr, "seed-identity: %s\n", orvane::platform::to_string(config.error()).c_str());
        return 1;
    }
    auto platform = std::make_shared<orvane::ovapp::PlatformHandle>();
    platform->data_dir = config->data_dir;
    platform->cache_dir = config->cache_dir;
    platform->assets_dir = config->assets_dir;
    platform->app_id = config->windows_app_id;
    platform->product_name = config->product_name;

    ostrel::cloud::CloudAppContext context;
    context.scope_key = argv[1];
    context.production = std::string_view(argv[3]) == "prod";
    context.adapter = ostrel::cloud::make_host_cloud_adapter(
        platform, nullptr, std::make_shared<orvane::platform::KeyringSecureStore>());
    ostrel::cloud::CloudRuntimeConfig runtime_config;
    runtime_config.orvane_id = argv[1];
    const auto runtime = std::make_shared<ostrel::cloud::CloudRuntime>(std::move(runtime_config));

    ostrel::cloud::StoredTenant tenant;
    tenant.id = argv[2];
    tenant.tenant_name = "End-to-end tenant";
    tenant.client_id = "ostrel-e2e";
    tenant.access_token = "e2e-access-token";
    tenant.refresh_token = "e2e-refresh-token";
    tenant.user_id = "e2e-user";
    const ostrel::cloud::AuthStoreData data{{tenant}, tenant.id};
    if (auto saved = ostrel::cloud::save_auth_store(*runtime, context, data); !saved) {
        std::fprintf(stderr, "seed-identity: %s\n", saved.error().message.c_str());
        return 1;
    }
    std::printf("seeded %s for %s\n", tenant.id.c_str(), platform->app_id.c_str());
    return 0;
}
