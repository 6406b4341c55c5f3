#include "orvane/app_context/state_dir.h"

#include <memory>

#include "orvane/app_context/utilities.h"
#include "slots.h"

namespace orvane::app_context {
namespace {

base::HookSlot<const std::filesystem::path>& data_dir_slot() { return detail::app_data_dir_slot(); }

}  // namespace

base::HookSlot<const std::filesystem::path>& detail::app_data_dir_slot() {
    // Leaked: read by worker threads until exit.
    static auto* slot = new base::HookSlot<const std::filesystem::path>;
    return *slot;
}

void install_app_data_dir(std::filesystem::path dir) {
    data_dir_slot().install_if_empty(std::make_shared<const std::filesystem::path>(std::move(dir)));
}

std::expected<std::filesystem::path, AppContextError> app_data_dir() {
    const auto dir = data_dir_slot().get();
    if (!dir) return std::unexpected(AppContextError{AppContextError::Kind::NotInitialized, "app data directory is not initialized"});
    return *dir;
}

std::expected<std::filesystem::path, AppContextError> app_state_dir() {
    auto dir = app_data_dir();
    if (!dir) return std::unexpected(dir.error());
    return join_app_state_dir(*dir);
}

}  // namespace orvane::app_context
