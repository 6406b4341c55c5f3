#pragma once
// The product's way into the host: the ProductExtension interface and the
// process-wide registry of extensions.
//
// The product registers its extension once, from its one-time initialisation,
// before anything else runs. The host then calls the operations at fixed
// points: `main` calls register_cli_commands, the host bootstrap calls the
// others at its steps, and the mini-app manager's grant resolvers call the two
// resolve_* operations.
//
// Threads: the registry is guarded by a mutex that is held only to append or to
// copy. Callers always work on a snapshot, without the lock, so operations of
// different extensions (or of one extension) may run at the same time on
// different threads, and an operation may itself take a snapshot.
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "orvane/service/navigation_routes.h"

namespace orvane::host {

// The subcommand names registered during one round of register_cli_commands.
// `main` creates it empty, hands it to every extension and drops it afterwards;
// register_product_cli_command refuses a name already in it.
using CliCommandNames = std::unordered_set<std::string>;

// Records that the bootstrap hands to extensions; defined by the steps that own them.
struct HostStaticDeclarations;       // Settings targets and page method authorities
class NativeSettingsActionRegistry;  // native Settings actions
using NavigationRoute = service::NavigationRoute;  // one named navigation route
struct AppResourceGrantRequest;      // the app-resource grant resolver's request
struct DevtoolsGrantRequest;         // the devtools grant resolver's request

// What the host expects of an extension. Operations that return an optional
// error text report success with none.
class ProductExtension {
public:
    virtual ~ProductExtension() = default;

    // 1. `main`, before anything else is decided: register every subcommand
    //    through register_product_cli_command with `names`.
    virtual void register_cli_commands(CliCommandNames& names) = 0;
    // 2. First step of the host bootstrap.
    virtual void before_host_bootstrap() = 0;
    // 3. After `app.json` is loaded: add Settings targets or page method
    //    authorities; they are validated with the host's own.
    virtual void contribute_static_declarations(HostStaticDeclarations& declarations) = 0;
    // 4. Install native Settings actions; the first error text fails start-up.
    virtual std::optional<std::string> install_native_settings_actions(NativeSettingsActionRegistry& registry) = 0;
    // 5. Append navigation routes; the first error text fails start-up.
    virtual std::optional<std::string> contribute_navigation_routes(std::vector<NavigationRoute>& routes) = 0;
    // 6. The extension's start-up work; done when it returns.
    virtual void start_extension() = 0;
    // 7. Right after 3: register the extension's control namespaces.
    virtual void register_control_namespaces() = 0;
    // 8. Once per app-resource grant resolution; may write grants into the request.
    virtual void resolve_app_resource_grants(AppResourceGrantRequest& request) = 0;
    // 9. As 8, for devtools grants.
    virtual void resolve_devtools_grants(DevtoolsGrantRequest& request) = 0;
    // 11. Right after the native browser control authority is installed.
    virtual void after_browser_control_authority() = 0;
    // 12. Near the end of the bootstrap: make this host findable by the command
    //     line of later processes.
    virtual void publish_command_locator() = 0;
};

// Appends `extension` to the registry (no duplicate check). Entries are never
// removed. A null extension is ignored.
void register_product_extension(std::shared_ptr<ProductExtension> extension);

// A copy of the registry, in registration order.
std::vector<std::shared_ptr<ProductExtension>> snapshot_extensions();

}  // namespace orvane::host
