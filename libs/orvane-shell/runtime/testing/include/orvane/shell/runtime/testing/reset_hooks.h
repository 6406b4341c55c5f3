#pragma once
// Test-only hook that empties the shell runtime's process-wide slots between
// tests. Never call it from product code.
namespace orvane::shell::runtime::testing {

// Empties every slot of state.h (the generation counter keeps counting).
void reset_shell_runtime_state();

}  // namespace orvane::shell::runtime::testing
