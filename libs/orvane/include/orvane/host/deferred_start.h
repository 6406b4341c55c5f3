#pragma once
// Start jobs that wait for the host to be ready: work submitted before the
// bootstrap's end is queued and started, in submission order, when the
// bootstrap releases the queue; afterwards a submission starts at once.
//
// Threads: any thread; the queue's lock is held only to append or to take the
// queue, never while a job runs. Jobs run on the shared asynchronous runtime.
#include <functional>

namespace orvane::host {

using DeferredStartJob = std::function<void()>;

// Queues the job, or starts it on the shared asynchronous runtime once the
// queue is closed.
void submit_deferred_start_job(DeferredStartJob job);

// Closes the queue (later submissions start at once) and starts every queued
// job on the shared asynchronous runtime, in submission order. Gives the
// number of jobs started. A second call starts nothing.
std::size_t release_deferred_start_jobs();

}  // namespace orvane::host
