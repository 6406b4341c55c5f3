#pragma once
// The process-wide slots of this library, shared by its sources.
#include <filesystem>

#include "orvane/app_context/app_context.h"
#include "orvane/app_context/service_env.h"
#include "orvane/base/hook_slot.h"
#include "orvane/base/once_slot.h"

namespace orvane::app_context::detail {

using base::OnceSlot;

struct ServiceEnvCell {
    std::filesystem::path data_dir;
    ServiceEnvState state;
};

OnceSlot<AppConfig>& app_config_slot();
OnceSlot<ServiceEnvCell>& service_env_slot();
OnceSlot<HostFeatureFlags>& host_feature_flags_slot();
OnceSlot<DisplayLanguageProvider>& display_language_provider_slot();
// The app data directory of state_dir.h; leaked, read by detached threads until exit.
base::HookSlot<const std::filesystem::path>& app_data_dir_slot();

}  // namespace orvane::app_context::detail
