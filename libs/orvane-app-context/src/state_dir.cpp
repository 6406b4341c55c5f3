/*
 * Records the app data directory once and derives the app state directory from it. Until
 * install_app_data_dir has run, both getters return NotInitialized; a second install leaves the
 * first directory in place.
 */
#include "orvane/app_context/state_dir.h"

#include <memory>

#include "orvane/app_context/utilities.h"
#include "slots.h"

namespace orvane::app_context {

void install_app_data_dir(std::filesystem::path dir) {
    detail::StateRef()->installed.set_once(&detail::Installed::app_data_dir,
                                           std::make_shared<const std::filesystem::path>(std::move(dir)));
}

std::expected<std::filesystem::path, AppContextError> app_data_dir() {
    const auto dir = detail::StateRef()->installed.get(&detail::Installed::app_data_dir);
    if (!dir) return std::unexpected(AppContextError{AppContextError::Kind::NotInitialized, "app data directory is not initialized"});
    // Returned as a copy, so the caller's path does not depend on the owner's lifetime.
    return *dir;
}

std::expected<std::filesystem::path, AppContextError> app_state_dir() {
    auto dir = app_data_dir();
    if (!dir) return std::unexpected(dir.error());
    return join_app_state_dir(*dir);
}

}  // namespace orvane::app_context
