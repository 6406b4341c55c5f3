#pragma once
// Test-only hook that puts the shell library's process-wide state back between
// tests. Never call it from product code.
namespace orvane::shell::testing {

// Empties the active shell state slot (shell_runtime.h).
void reset_active_shell_state();

}  // namespace orvane::shell::testing
