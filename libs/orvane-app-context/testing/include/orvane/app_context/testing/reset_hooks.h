#pragma once
// Test-only. The process-wide slots of this library are set once per process; a
// test binary that installs them in several tests empties them between tests with
// these calls. Never call them from product code: values handed out before the
// reset are freed.
namespace orvane::app_context::testing {

// Empties the application context, the service-environment cell, the host feature
// flags and the display-language provider.
void reset_process_slots();
// Empties the app data directory slot so that a test can record another directory.
void reset_app_data_dir();

}  // namespace orvane::app_context::testing
