#include "orvane/service/registry_status.h"

namespace orvane::service {

asio::awaitable<std::expected<void, ovapp::OvAppError>> check_registry_status(std::string app_id,
                                                                              update::ReleaseType channel) {
    // No app registry service is configured in this build: every listing allows opening.
    (void)app_id;
    (void)channel;
    co_return std::expected<void, ovapp::OvAppError>{};
}

}  // namespace orvane::service
