#pragma once
// The main thread's message queue and its loop.
//
// The main thread records its id, owns the tray item and runs the window
// system's message loop until a quit message comes; host windows live on the
// web-view UI thread (host_window.h). Other threads hand the main thread work
// by posting tasks. SIGINT and SIGTERM post a quit with code 0 once
// prepare_message_queue has run.
#include <cstdint>

#include <orvane/windows/host_backend.h>

namespace orvane::windows {

// Gives the calling thread its message queue, records it as the main thread
// (the first call only) and fills the platform's exit slot with a handler that
// ends the loop with 0 (replacing what it held). Installs the quit-on-signal
// handling once per process; a signal handler that cannot be installed is
// logged as a warning and the loop still runs.
void prepare_message_queue();

// Queues `task` to run on the main thread, after everything posted before it.
// Any thread. False (the task released unrun) before prepare_message_queue.
bool post_main_thread_task(WindowTask task);

// Ends the main loop: posts a quit with `code` to the main thread when one is
// recorded, else to the calling thread's queue. Any thread.
void post_quit_message(std::int32_t code);

// The exit the host asks for (tray, app menu, last window closed): a quit with 0.
void quit_host_app();

// Takes and dispatches the main thread's messages until a quit message comes,
// then removes the tray item and returns the quit's code. A key-down is first
// offered to the loop's accelerators. A task that throws ends the loop with that
// failure (a panic).
std::int32_t run_message_loop();

}  // namespace orvane::windows
