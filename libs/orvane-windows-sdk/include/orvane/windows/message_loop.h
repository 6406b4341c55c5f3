#pragma once
// The main thread's message queue and its loop.
//
// The window host runs on the main thread: other threads hand it work by
// posting tasks, and the process ends when a quit message comes through the
// loop. SIGINT and SIGTERM post a quit with code 0 once prepare_message_queue
// has run.
#include <cstdint>

#include <orvane/windows/host_backend.h>

namespace orvane::windows {

// Sets up the main queue and the quit-on-signal handling (SIGINT, SIGTERM),
// once per process; later calls do nothing. The window host's start calls it
// before anything can post. A signal handler that cannot be installed is
// logged as a warning and the loop still runs.
void prepare_message_queue();

// Queues `task` to run on the thread that runs the loop, after everything
// posted before it. Any thread. Always accepted; a task still queued when the
// process ends is released unrun.
void post_main_thread_task(WindowTask task);

// Queues a quit message with `code`. Any thread; safe to call before the loop runs.
void post_quit_message(std::int32_t code);

// Runs queued tasks in order on the calling thread (the main thread) and blocks
// while the queue is empty, until a quit message comes; returns its code. Tasks
// posted after that quit message stay queued. A task that throws ends the loop
// with that failure (a panic).
std::int32_t run_message_loop();

}  // namespace orvane::windows
