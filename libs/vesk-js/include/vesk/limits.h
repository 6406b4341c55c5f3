#pragma once
// Limits of the script runtime, one reason each.
#include <cstddef>

namespace vesk {

// Stack reserved for every script worker thread: deep but legitimate script
// recursion (framework code, recursive renderers) needs far more than the
// default engine limit of 256 KiB, which allows only about 430 frames.
inline constexpr std::size_t kWorkerStackSize = 8 * 1024 * 1024;

// The engine's own stack limit on a worker: the thread's stack less 1 MiB of
// headroom for host frames (host functions, job draining, the event loop), so
// that runaway recursion ends in a catchable error instead of a crash.
inline constexpr std::size_t kDefaultStackLimit = kWorkerStackSize - 1024 * 1024;

// The web's customary 5 MiB of `localStorage` per mini-app (UTF-8 bytes of
// keys and values): enough for settings and small caches, small enough that
// a runaway script cannot fill the disk through it.
inline constexpr std::size_t kLocalStorageQuota = 5 * 1024 * 1024;

// Linux keeps at most 15 characters of a thread name.
inline constexpr std::size_t kThreadNameLimit = 15;

}  // namespace vesk
