#pragma once
// The state behind this library's free functions, held by AppContext
// (context_owner.h) and reached through a StateRef.
#include <filesystem>

#include "orvane/app_context/app_context.h"
#include "orvane/app_context/context_owner.h"
#include "orvane/app_context/service_env.h"
#include "orvane/base/hook_slot.h"
#include "orvane/base/once_slot.h"
#include "orvane/base/owned_state.h"

namespace orvane::app_context::detail {

using base::OnceSlot;

struct ServiceEnvCell {
    std::filesystem::path data_dir;
    ServiceEnvState state;
};

struct ContextState {
    ContextState() = default;
    ContextState(const ContextState&) = delete;
    ContextState& operator=(const ContextState&) = delete;
    ~ContextState();

    OnceSlot<AppConfig> app_config;
    OnceSlot<ServiceEnvCell> service_env;
    OnceSlot<HostFeatureFlags> host_feature_flags;
    OnceSlot<DisplayLanguageProvider> display_language_provider;
    base::HookSlot<const std::filesystem::path> app_data_dir;  // state_dir.h
};

// The registered owner's state; the owner stays while this lives.
class StateRef : public base::StateRef<ContextState> {
public:
    StateRef();
};

}  // namespace orvane::app_context::detail
