#pragma once
// The app registry client: the mini-app store's registry provider over the
// cloud service. One GET of
//   {orvaneServer without trailing "/"}/api/v2/ovapp/{app id}?channel={release|draft}
// (app id and channel percent-encoded) answered with the app's entry, with
// nothing (blank app id, no server configured, 404), or with a ProviderError
// ("Request failed: ..." network or timeout; an error status with the reply's
// message, else its compact JSON, else "API error: HTTP {status}"; "decode
// registry response failed: ..." for a 2xx body that does not read).
//
// No state between calls, no retries: the caller owns its time limit. The
// transfer runs on the process's blocking pool.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/ovapp/core/registry_records.h"

namespace ostrel::cloud {

class CloudRegistryProvider final : public orvane::ovapp::OvAppRegistryProvider {
public:
    // Where the registry is: the configured server address (untrimmed; none
    // when not configured).
    using ServerSource = std::function<std::optional<std::string>()>;

    // Over the effective service environment's server address.
    CloudRegistryProvider();
    explicit CloudRegistryProvider(ServerSource server);

    asio::awaitable<FetchResult> fetch(std::string app_id, bool draft) override;

    // The same, blocking the calling thread.
    FetchResult fetch_blocking(std::string_view app_id, bool draft) const;

private:
    ServerSource server_;
};

// The request URL for a trimmed base and app id.
std::string registry_url(std::string_view base, std::string_view app_id, bool draft);

// The ProviderError kind of an error status.
orvane::update::ProviderError::Kind registry_error_kind(int status);

}  // namespace ostrel::cloud
