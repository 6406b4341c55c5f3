#pragma once
// The host's native runtime record (the start configuration as the bootstrap
// installed it) and the app data directory, both process-wide once-set slots.
//
// Threads: any thread; each slot is a once-set cell read without blocking
// writers for longer than one copy.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "orvane/app_context/app_context_error.h"
#include "orvane/platform/windows_app_config.h"

namespace orvane::service {

// The host's data, cache and assets directories, locale, app id and product name.
using NativeRuntime = platform::WindowsAppConfig;

// Fills the slot unless it is filled; a later record is released silently.
void install_native_runtime(std::shared_ptr<const NativeRuntime> runtime);
// A new reference to the installed record; before the bootstrap installed it
// NotInitialized, "Orvane native runtime is not initialized".
std::expected<std::shared_ptr<const NativeRuntime>, app_context::AppContextError> native_runtime();

// Fills the app data directory slot unless it is filled (first wins).
void install_app_data_dir(std::filesystem::path dir);
// The recorded app data directory; before it was recorded the error
// "app data directory is not initialized".
std::expected<std::filesystem::path, app_context::AppContextError> app_data_dir();

}  // namespace orvane::service
