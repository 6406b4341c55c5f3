#pragma once
// How cloud code finds the host from a script context: the logic extension
// installs a CloudSessionProvider in every new context's type-keyed store;
// every cloud call looks it up on the context's own thread and asks it for the
// CloudSession of that context (built afresh per operation).
#include <memory>

#include "ostrel/cloud/host_adapter.h"

namespace vesk {
class Context;
}
namespace orvane::ovapp::appservice {
class ScriptExtension;
}

namespace ostrel::cloud {

inline constexpr std::string_view kAdapterNotInstalled = "Cloud host adapter is not installed for this JS context.";

// Stateless.
class CloudSessionProvider {
public:
    // The calling mini-app of the context (its lookup errors unchanged), then
    // the session of build_cloud_session (host_cloud_adapter.h).
    CloudResult<CloudSession> build_cloud_session(const vesk::Context& context) const;
};

// Puts a provider in the context's store; a closing context takes nothing.
void install_cloud_session_provider(const vesk::Context& context);

class CloudRuntime;

// The logic-context extension of the cloud client: puts a provider in every
// new context and, when the context belongs to a mini-app and nothing is
// cached for the host's orvane id, fetches discovery in the background.
std::shared_ptr<orvane::ovapp::appservice::ScriptExtension> make_cloud_context_extension(
    std::shared_ptr<const CloudRuntime> runtime);

// The context's provider. A closing context, or one without a provider:
// E_INTERNAL kAdapterNotInstalled. On the context's thread only.
CloudResult<std::shared_ptr<CloudSessionProvider>> cloud_host_for_context(const vesk::Context& context);

}  // namespace ostrel::cloud
