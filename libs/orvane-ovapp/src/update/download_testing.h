#pragma once
// Test-only: shorter waits between download attempts. Never call it from
// product code.
#include <chrono>

namespace orvane::ovapp::testing {

// Replaces the waits after the first and after a later failed attempt;
// reset_download_retry_waits restores 2 and 5 seconds.
void set_download_retry_waits(std::chrono::milliseconds first, std::chrono::milliseconds later);
void reset_download_retry_waits();

}  // namespace orvane::ovapp::testing
