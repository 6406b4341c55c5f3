#pragma once
// The application's data directory as start-up records it, and the `app_state`
// folder inside it where the host keeps its own state files. A process-wide
// once-set slot; any thread.
#include <expected>
#include <filesystem>
#include <string>

#include "orvane/app_context/app_context_error.h"

namespace orvane::app_context {

// Fills the slot unless it is filled (first wins).
void install_app_data_dir(std::filesystem::path dir);
// The recorded directory; before it was recorded the error
// "app data directory is not initialized".
std::expected<std::filesystem::path, AppContextError> app_data_dir();
// The recorded directory joined with "app_state" (computed only, nothing is
// created); the same error before it was recorded.
std::expected<std::filesystem::path, AppContextError> app_state_dir();

}  // namespace orvane::app_context
