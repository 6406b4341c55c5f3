#include "ostrel/cloud/cloud_session_provider.h"

#include "orvane/ovapp/appservice/runtime_context.h"
#include "orvane/ovapp/core/ovapp.h"
#include "ostrel/cloud/host_cloud_adapter.h"
#include "vesk/context.h"

namespace ostrel::cloud {

CloudResult<CloudSession> CloudSessionProvider::build_cloud_session(const vesk::Context& context) const {
    auto instance = orvane::ovapp::appservice::ovapp_from_js_context(context);
    if (!instance) return std::unexpected(ApiError{instance.error().name, instance.error().code, instance.error().message});
    auto app = std::dynamic_pointer_cast<orvane::ovapp::OvApp>(*instance);
    if (!app) return std::unexpected(ApiError::make("E_INTERNAL", "OvApp has been dropped"));
    return ostrel::cloud::build_cloud_session(app);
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
