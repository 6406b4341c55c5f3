#include "orvane/ovapp/common/async_runtime.h"

#include <memory>
#include <mutex>
#include <optional>

#include "orvane/base/hook_slot.h"
#include "common/log_line.h"
#include "common/threaded_context.h"

namespace orvane::ovapp {
namespace {

constexpr int kBuiltinThreads = 2;

// Runs until the host stops it or the process ends.
class BuiltinRuntime {
public:
    asio::any_io_executor executor() { return threads_.context().get_executor(); }
    bool stop_within(std::chrono::milliseconds grace) { return threads_.stop_within(grace); }

private:
    detail::ThreadedContext threads_{kBuiltinThreads, "ovapp-async"};
};

struct SharedRuntime {
    std::optional<asio::any_io_executor> installed;
    std::unique_ptr<BuiltinRuntime> builtin;
};

// Never destroyed: runtime threads still ask for the executor while the
// process runs its static destructors.
base::Locked<SharedRuntime> lock_shared_runtime() {
    static auto* mutex = new std::mutex;
    static auto* runtime = new SharedRuntime;
    return {*mutex, *runtime};
}

}  // namespace

bool install_shared_runtime(asio::any_io_executor executor) {
    auto s = lock_shared_runtime();
    if (s->installed) {
        detail::log_message(log::Level::Warn, {}, "shared async runtime already installed; ignoring the new one");
        return false;
    }
    s->installed = std::move(executor);
    return true;
}

asio::any_io_executor shared_runtime() {
    auto s = lock_shared_runtime();
    if (!s->installed) {
        s->builtin = std::make_unique<BuiltinRuntime>();
        s->installed = s->builtin->executor();
    }
    return *s->installed;
}

}  // namespace orvane::ovapp

namespace orvane::ovapp {

bool stop_shared_runtime(std::chrono::milliseconds grace) {
    BuiltinRuntime* builtin = nullptr;
    {
        auto s = lock_shared_runtime();
        builtin = s->builtin.get();
    }
    // Outside the lock: a handler still running may ask for the executor.
    return builtin == nullptr || builtin->stop_within(grace);
}

}  // namespace orvane::ovapp
