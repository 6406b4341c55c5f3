#pragma once
// The host's four service implementations as one object, so that a test can
// replace any operation of any of them in one subclass and install it whole.
#include <memory>

#include "orvane/shell/runtime/services.h"
#include "shell_services_host.h"

namespace orvane::windows {

class HostShellServices : public HostShellOvapps,
                          public HostShellBrowser,
                          public HostShellWindows,
                          public HostShellState,
                          public shell::runtime::ShellMainAreaOps {
public:
    void focus_main_ovapp(std::string_view app_id) override { own_->focus_main_ovapp(app_id); }
    void start_open_pinned_ovapp(std::string_view app_id) override { own_->start_open_pinned_ovapp(app_id); }
    bool promote_aside_to_main(std::string_view app_id, std::string_view key) override {
        return own_->promote_aside_to_main(app_id, key);
    }
    void close_aside(std::string_view key) override { own_->close_aside(key); }

private:
    std::shared_ptr<shell::runtime::ShellMainAreaOps> own_ = shell::runtime::own_main_area_ops();
};

// Installs `services` as every member of the shell's bundle.
template <class T>
bool install_as_shell_services(const std::shared_ptr<T>& services) {
    return shell::runtime::install_shell_services(shell::runtime::shell_services_of(services)).has_value();
}

}  // namespace orvane::windows
