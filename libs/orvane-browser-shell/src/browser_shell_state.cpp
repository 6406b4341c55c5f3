#include "orvane/browser_shell/browser_shell_state.h"

#include "shell_state.h"

namespace orvane::browser_shell {
namespace {

constinit base::OwnerRegistration<detail::ShellState> g_registered;

}  // namespace

BrowserShellState::BrowserShellState() : state_(g_registered) {}

// Joined while still registered: the worker's last writes reach this state.
BrowserShellState::~BrowserShellState() { (void)state_->worker_threads.stop(); }

detail::StateRef::StateRef() : base::StateRef<ShellState>(g_registered) {}

}  // namespace orvane::browser_shell
