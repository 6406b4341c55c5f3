#include "ostrel/cloud/cloud_session_provider.h"

#include "host/cloud_script_api.h"
#include "orvane/ovapp/appservice/extension_registry.h"
#include "orvane/ovapp/appservice/runtime_context.h"
#include "orvane/ovapp/core/ovapp.h"
#include "ostrel/cloud/discovery.h"
#include "ostrel/cloud/host_cloud_adapter.h"
#include "vesk/context.h"

namespace ostrel::cloud {

CloudResult<CloudSession> CloudSessionProvider::build_cloud_session(const vesk::Context& context) const {
    auto instance = orvane::ovapp::appservice::ovapp_from_js_context(context);
    if (!instance)
        return std::unexpected(
            ApiError{instance.error().name, instance.error().code, instance.error().message, std::nullopt});
    auto app = std::dynamic_pointer_cast<orvane::ovapp::OvApp>(*instance);
    if (!app) return std::unexpected(ApiError::make("E_INTERNAL", "OvApp has been dropped"));
    return ostrel::cloud::build_cloud_session(app);
}

namespace {

class CloudContextExtension final : public orvane::ovapp::appservice::ScriptExtension {
public:
    explicit CloudContextExtension(std::shared_ptr<const CloudRuntime> runtime) : runtime_(std::move(runtime)) {}

    vesk::Result<void> initialise(const vesk::Context& context) override {
        install_cloud_session_provider(context);
        // Contexts without a mini-app (or an orvaneId) have nothing to discover.
        if (auto session = CloudSessionProvider().build_cloud_session(context))
            prefetch_discovery(runtime_, std::move(*session));
        return install_cloud_script_api(context, runtime_);
    }

private:
    std::shared_ptr<const CloudRuntime> runtime_;
};

}  // namespace

std::shared_ptr<orvane::ovapp::appservice::ScriptExtension> make_cloud_context_extension(
    std::shared_ptr<const CloudRuntime> runtime) {
    return std::make_shared<CloudContextExtension>(std::move(runtime));
}

void install_cloud_session_provider(const vesk::Context& context) {
    context.store().insert(std::make_shared<CloudSessionProvider>());
}

CloudResult<std::shared_ptr<CloudSessionProvider>> cloud_host_for_context(const vesk::Context& context) {
    auto& store = context.store();
    if (store.closed()) return std::unexpected(ApiError::make("E_INTERNAL", std::string(kAdapterNotInstalled)));
    if (auto provider = store.get<CloudSessionProvider>()) return provider;
    return std::unexpected(ApiError::make("E_INTERNAL", std::string(kAdapterNotInstalled)));
}

}  // namespace ostrel::cloud
