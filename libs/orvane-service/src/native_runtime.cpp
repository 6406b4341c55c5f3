#include "orvane/service/native_runtime.h"

#include <memory>

#include "orvane/app_context/state_dir.h"
#include "process_state.h"

namespace orvane::service {
namespace {

base::HookSlot<const NativeRuntime>& runtime_slot() { return detail::native_runtime_slot(); }

}  // namespace

void install_native_runtime(std::shared_ptr<const NativeRuntime> runtime) {
    if (!runtime) return;
    runtime_slot().install_if_empty(std::move(runtime));
}

std::expected<std::shared_ptr<const NativeRuntime>, app_context::AppContextError> native_runtime() {
    auto runtime = runtime_slot().get();
    if (!runtime)
        return std::unexpected(app_context::AppContextError{app_context::AppContextError::Kind::NotInitialized,
                                                            "Orvane native runtime is not initialized"});
    return runtime;
}

void install_app_data_dir(std::filesystem::path dir) { app_context::install_app_data_dir(std::move(dir)); }

std::expected<std::filesystem::path, app_context::AppContextError> app_data_dir() { return app_context::app_data_dir(); }

// Leaked: read by detached threads until exit.
base::HookSlot<const NativeRuntime>& detail::native_runtime_slot() {
    static auto* slot = new base::HookSlot<const NativeRuntime>;
    return *slot;
}

}  // namespace orvane::service
