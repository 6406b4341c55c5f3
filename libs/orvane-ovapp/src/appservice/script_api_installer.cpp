/*
 * Wraps an installer callable in a script extension and registers it, so that initialising the
 * extension for a context runs the installer on that context and passes its result back.
 */
#include <orvane/ovapp/appservice/script_api_installer.h>

#include <memory>
#include <utility>

#include <orvane/ovapp/appservice/extension_registry.h>

namespace orvane::ovapp {
namespace {

class InstallerExtension final : public appservice::ScriptExtension {
public:
    explicit InstallerExtension(ScriptApiInstaller installer) : installer_(std::move(installer)) {}
    vesk::Result<void> initialise(const vesk::Context& context) override { return installer_(context); }

private:
    ScriptApiInstaller installer_;
};

}  // namespace

void set_script_api_installer(ScriptApiInstaller installer) {
    // An empty callable is ignored here, since it could only fail once invoked.
    if (!installer) return;
    // Host-flagged: the `ov` API belongs in home and control-surface contexts too.
    appservice::register_host_extension(std::make_shared<InstallerExtension>(std::move(installer)));
}

}  // namespace orvane::ovapp
