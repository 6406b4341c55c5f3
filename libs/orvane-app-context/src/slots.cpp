#include "slots.h"

namespace orvane::app_context {
namespace detail {

// Constant-initialised and trivially destructible: usable from any static
// initialiser or destructor.
namespace {
constinit OnceSlot<AppConfig> g_app_config;
constinit OnceSlot<ServiceEnvCell> g_service_env;
constinit OnceSlot<HostFeatureFlags> g_host_feature_flags;
constinit OnceSlot<DisplayLanguageProvider> g_display_language_provider;
}  // namespace

OnceSlot<AppConfig>& app_config_slot() { return g_app_config; }
OnceSlot<ServiceEnvCell>& service_env_slot() { return g_service_env; }
OnceSlot<HostFeatureFlags>& host_feature_flags_slot() { return g_host_feature_flags; }
OnceSlot<DisplayLanguageProvider>& display_language_provider_slot() { return g_display_language_provider; }

}  // namespace detail

}  // namespace orvane::app_context
