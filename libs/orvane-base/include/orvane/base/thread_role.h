#pragma once
// A mark for threads that drive an async runtime (runtime pools, script
// workers). Code that would block its thread on a runtime of its own asks
// first: blocking there would stall, or deadlock, the runtime it runs on.
//
// Threads: each thread reads and sets only its own mark.
namespace orvane::base {

namespace detail {
inline thread_local bool async_runtime_thread = false;
}

// Marks the calling thread for the rest of its life.
inline void mark_async_runtime_thread() noexcept { detail::async_runtime_thread = true; }

inline bool on_async_runtime_thread() noexcept { return detail::async_runtime_thread; }

}  // namespace orvane::base
