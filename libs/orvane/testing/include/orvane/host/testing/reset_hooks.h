#pragma once
// Test-only hook that puts the host library's process-wide slots back between
// tests. Never call it from product code.
namespace orvane::host::testing {

// Empties every slot of static_declarations.h (the browser core's own slot is
// not touched).
void reset_static_declaration_slots();

}  // namespace orvane::host::testing
