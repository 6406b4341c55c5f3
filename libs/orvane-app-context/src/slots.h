#pragma once
// The state behind this library's free functions, held by AppContext
// (context_owner.h) and reached through a StateRef.
#include <filesystem>
#include <memory>

#include "orvane/app_context/app_context.h"
#include "orvane/app_context/context_owner.h"
#include "orvane/app_context/service_env.h"
#include "orvane/base/owned_state.h"
#include "orvane/base/set_once_members.h"

namespace orvane::app_context::detail {

struct ServiceEnvCell {
    std::filesystem::path data_dir;
    ServiceEnvState state;
};

// What the host's start installs: each set once (the first stays) and kept
// until the owner goes, so a pointer read from it is good while the owner
// lives. One lock for all, held only to copy or store a pointer.
struct Installed : base::SetOnceMembers<Installed> {
    std::shared_ptr<const AppConfig> app_config;                             // app_context.cpp
    std::shared_ptr<const ServiceEnvCell> service_env;                       // service_env.cpp
    std::shared_ptr<const HostFeatureFlags> host_feature_flags;              // app_context.cpp
    std::shared_ptr<const DisplayLanguageProvider> display_language_provider;  // app_context.cpp
    std::shared_ptr<const std::filesystem::path> app_data_dir;               // state_dir.cpp
};

struct ContextState {
    ContextState() = default;
    ContextState(const ContextState&) = delete;
    ContextState& operator=(const ContextState&) = delete;

    Installed installed;
};

// The registered owner's state; the owner stays while this lives.
class StateRef : public base::StateRef<ContextState> {
public:
    StateRef();
};

}  // namespace orvane::app_context::detail
