#pragma once
// Test-only. The metadata database slot is filled once per process; a test binary
// that fills it in several tests empties it between tests with this call. Never
// call it from product code.
namespace orvane::ovapp::testing {

// Empties the slot; the handle closes once its last holder drops it.
void reset_metadata_database();

}  // namespace orvane::ovapp::testing
