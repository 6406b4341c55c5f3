#include "orvane/service/native_runtime.h"

#include <mutex>
#include <optional>

namespace orvane::service {
namespace {

struct Slots {
    std::mutex mutex;
    std::shared_ptr<const NativeRuntime> runtime;
    std::optional<std::filesystem::path> data_dir;
};

Slots& slots() {
    static auto* instance = new Slots;  // read by detached threads until exit
    return *instance;
}

}  // namespace

void install_native_runtime(std::shared_ptr<const NativeRuntime> runtime) {
    if (!runtime) return;
    std::lock_guard lock(slots().mutex);
    if (!slots().runtime) slots().runtime = std::move(runtime);
}

std::expected<std::shared_ptr<const NativeRuntime>, std::string> native_runtime() {
    std::lock_guard lock(slots().mutex);
    if (!slots().runtime) return std::unexpected(std::string("Orvane native runtime is not initialized"));
    return slots().runtime;
}

void install_app_data_dir(std::filesystem::path dir) {
    std::lock_guard lock(slots().mutex);
    if (!slots().data_dir) slots().data_dir = std::move(dir);
}

std::expected<std::filesystem::path, std::string> app_data_dir() {
    std::lock_guard lock(slots().mutex);
    if (!slots().data_dir) return std::unexpected(std::string("app data directory is not initialized"));
    return *slots().data_dir;
}

namespace testing {
void reset_native_runtime() {
    std::lock_guard lock(slots().mutex);
    slots().runtime.reset();
    slots().data_dir.reset();
}
}  // namespace testing

}  // namespace orvane::service
