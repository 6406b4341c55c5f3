#include "ostrel/cloud/ovapp_provider.h"

#include "ostrel/cloud/fingerprint.h"
#include "ostrel/cloud/update_client.h"

namespace ostrel::cloud {
namespace {

class CloudOvAppProvider final : public orvane::update::OvAppProvider {
public:
    asio::awaitable<orvane::update::CheckUpdateResult> check_update(orvane::update::UpdateRequest request) override {
        auto answer = co_await cloud_check_update(std::move(request));
        co_return answer;
    }
    // One fingerprint serves the draft and the release channel.
    std::expected<std::string, orvane::update::DeviceIdUnavailable> device_fingerprint(bool) override {
        if (auto fingerprint = compute_fingerprint()) return std::move(*fingerprint);
        return std::unexpected(orvane::update::DeviceIdUnavailable{});
    }
};

}  // namespace

std::shared_ptr<orvane::update::OvAppProvider> make_cloud_ovapp_provider() {
    return std::make_shared<CloudOvAppProvider>();
}

}  // namespace ostrel::cloud
