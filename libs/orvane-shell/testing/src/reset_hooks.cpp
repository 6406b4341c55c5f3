#include "orvane/shell/testing/reset_hooks.h"

#include "orvane/shell/shell_runtime.h"

namespace orvane::shell::testing {

void reset_active_shell_state() {
    std::shared_ptr<const ActiveShellState> old;  // released after the slot's lock
    auto held = lock_active_shell_state();
    old.swap(*held);
}

}  // namespace orvane::shell::testing
