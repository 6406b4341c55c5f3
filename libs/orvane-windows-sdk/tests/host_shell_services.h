#pragma once
// The host's four service implementations as one object, so that a test can
// replace any operation of any of them in one subclass and install it whole.
#include <memory>

#include "orvane/shell/runtime/services.h"
#include "orvane/shell/runtime/testing/not_there_services.h"
#include "shell/shell_services_host.h"

namespace orvane::windows {

class HostShellServices : public HostShellOvapps,
                          public HostShellBrowser,
                          public HostShellWindows,
                          public HostShellState,
                          public shell::runtime::testing::OwnMainArea {};

// Installs `services` as every member of the shell's bundle.
template <class T>
bool install_as_shell_services(const std::shared_ptr<T>& services) {
    return shell::runtime::install_shell_services(shell::runtime::shell_services_of(services)).has_value();
}

}  // namespace orvane::windows
