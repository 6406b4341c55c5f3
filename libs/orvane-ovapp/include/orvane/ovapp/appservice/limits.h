#pragma once
// Limits of the script runtime host: the worker pool, its queues and page
// state batching. Each is fixed when the executor builds the pool. The stack
// of each worker thread is the runtime's vesk::kWorkerStackSize.
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace orvane::ovapp::appservice {

// Script worker threads; at most this many mini-app instances run logic at once.
inline constexpr std::size_t kWorkerCount = 5;
// Per worker: task-start requests queued before a starter waits for room.
inline constexpr std::size_t kMessageQueueCapacity = 100;
// Per worker: service messages queued before the router waits (and with it all routing).
inline constexpr std::size_t kTaskQueueCapacity = 512;
// Quiet time after the last setData before a page's batch goes to its view.
inline constexpr std::chrono::milliseconds kSetDataDebounce{16};

}  // namespace orvane::ovapp::appservice
