#pragma once
// A host route whose work runs on the blocking pool, so that a handler may
// wait for a web view or the platform without holding the dispatcher.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "orvane/messaging/blocking_pool.h"
#include "orvane/ovapp/bridge/bridge_routes.h"
#include "orvane/ovapp/bridge/session.h"

namespace orvane::ovapp::detail {

// A route whose work runs on the blocking pool.
class PooledMethod : public HostMethod, public std::enable_shared_from_this<PooledMethod> {
public:
    void call(bridge::HostCall call, std::optional<std::string> params, bridge::CancelReceiver cancel,
              HostCallDone done) final {
        messaging::post_blocking([self = shared_from_this(), call = std::move(call), params = std::move(params),
                                  cancel = std::move(cancel), done = std::move(done)]() mutable {
            if (!call.app) return done(std::unexpected(OvAppError::runtime("No current page found")));
            self->run(call, params, cancel, std::move(done));
        });
    }

protected:
    virtual void run(const bridge::HostCall& call, const std::optional<std::string>& params,
                     const bridge::CancelReceiver& cancel, HostCallDone done) = 0;
};

// The device routes (bridge/device_routes.cpp).
std::shared_ptr<HostMethod> make_open_url_method();
std::shared_ptr<HostMethod> make_phone_call_method();

}  // namespace orvane::ovapp::detail
