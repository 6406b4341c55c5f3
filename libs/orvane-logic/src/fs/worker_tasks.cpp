#include "fs/worker_tasks.h"

#include <asio/post.hpp>
#include <vesk/runtime.h>

namespace orvane::logic::fs {

vesk::Result<vesk::Value> promised(const vesk::CallInfo& call, TaskBody body) {
    auto capability = call.context.new_promise();
    if (!capability) return std::unexpected(std::move(capability.error()));
    vesk::Value promise = capability->promise;
    asio::post(call.context.runtime().io(), [capability = std::move(*capability), body = std::move(body)]() mutable {
        const auto context = vesk::Context::from(capability.promise.js_context());
        if (!context) return;
        body(context, [capability](vesk::Result<vesk::Value> value) {
            if (value) (void)capability.resolve(*value);
            else (void)capability.reject(value.error());
        });
    });
    return promise;
}

vesk::Result<vesk::Value> promised_value(const vesk::CallInfo& call,
                                         std::move_only_function<vesk::Result<vesk::Value>(const vesk::Context&)> body) {
    return promised(call, [body = std::move(body)](const vesk::Context& context, Settle settle) mutable {
        settle(body(context));
    });
}

}  // namespace orvane::logic::fs
