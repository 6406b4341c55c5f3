#pragma once
// The process-wide settings of the update layer, declared here so that the
// library's test support can change and restore them.
#include <atomic>
#include <cstdint>

namespace orvane::ovapp::detail {

// package_download.cpp: the waits (milliseconds) after the first and after a
// later failed download attempt.
std::atomic<std::int64_t>& first_download_retry_wait_ms();
std::atomic<std::int64_t>& later_download_retry_wait_ms();

}  // namespace orvane::ovapp::detail
