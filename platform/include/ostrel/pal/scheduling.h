#pragma once
// How the kernel shares the processors with the calling thread.

#include <chrono>

namespace ostrel::pal {

// The time slice the host asks for: the most of a frame's 16.7 ms that work
// woken for it may wait behind another program's running one.
inline constexpr std::chrono::microseconds kShortTimeSlice{1000};

// Asks the kernel to run the calling thread in short time slices: on a busy
// machine a thread that wakes (an input event, a frame drawn) then runs within
// about a slice instead of after the running programs' longer ones. It takes
// no larger share of the processors. Threads and processes started from the
// calling thread afterwards inherit it. Changes only a thread of the normal
// policy, keeping its nice value.
//
// True when the kernel took it (it did so from Linux 6.12 on; earlier
// kernels ignore the request). Needs no privilege.
bool request_short_time_slices(std::chrono::microseconds slice = kShortTimeSlice);

// The calling thread's time slice as the kernel reports it: its default one
// until a thread asks for its own; zero where the kernel tells none.
std::chrono::microseconds time_slice();

}  // namespace ostrel::pal
