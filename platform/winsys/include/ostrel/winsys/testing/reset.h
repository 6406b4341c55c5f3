#pragma once
// Test-only hook that puts the window system back between test cases. Never
// call it from product code. The window system defines it over its own state,
// so it is declared with the window system's headers, not its test support's.
namespace ostrel::winsys {

// Drops every window, class, timer and queue state, and restores the default
// monitors, clock and settings. No window may be in use on another thread.
void reset_for_tests();

}  // namespace ostrel::winsys
