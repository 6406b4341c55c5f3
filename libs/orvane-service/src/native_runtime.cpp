/*
 * Keeps one process-wide native runtime in the shared service state and answers a read before
 * installation with an error. The data directory calls forward to app_context, which holds that
 * setting.
 */
#include "orvane/service/native_runtime.h"

#include <memory>

#include "orvane/app_context/state_dir.h"
#include "process_state.h"

namespace orvane::service {
namespace {


}  // namespace

void install_native_runtime(std::shared_ptr<const NativeRuntime> runtime) {
    // The result of set_once is dropped, so the caller is not told whether its runtime was stored.
    detail::StateRef()->installed.set_once(&detail::Installed::native_runtime, std::move(runtime));
}

std::expected<std::shared_ptr<const NativeRuntime>, app_context::AppContextError> native_runtime() {
    auto runtime = detail::StateRef()->installed.get(&detail::Installed::native_runtime);
    // An empty slot becomes a NotInitialized error, so a successful result is not a null pointer.
    if (!runtime)
        return std::unexpected(app_context::AppContextError{app_context::AppContextError::Kind::NotInitialized,
                                                            "Orvane native runtime is not initialized"});
    return runtime;
}

void install_app_data_dir(std::filesystem::path dir) { app_context::install_app_data_dir(std::move(dir)); }

std::expected<std::filesystem::path, app_context::AppContextError> app_data_dir() { return app_context::app_data_dir(); }


}  // namespace orvane::service
