#pragma once
// Coroutine helpers on a runtime's event loop (standalone Asio, C++20
// coroutines): awaiting script promises, and the per-context registry of
// tracked tasks that teardown cancels and awaits.
//
// Threads: all of it runs on the context's runtime thread; the awaitables
// must be spawned on the runtime's executor (Runtime::io(),
// Worker::executor()).
//
// g++ 12 pitfalls with coroutines: a lambda temporary inside a `co_await`
// expression may be destroyed twice (name it, or use a struct); and a
// coroutine lambda with captures that is called at once (`[&x]() ->
// awaitable<void> {...}()`) reads its captures after the lambda died. Pass
// what a coroutine needs as parameters of a coroutine function instead.
#include <cstddef>
#include <string>

#include <asio/awaitable.hpp>

#include "vesk/context.h"
#include "vesk/value.h"

namespace vesk {

// Awaits `value`: a promise (or thenable) is awaited until it settles; any
// other value is the result at once. A rejection gives thrown_error(reason).
// A pending wait does not keep the context alive. It ends early with a host
// error E_ABORT: "cancelled" on Asio cancellation (the promise itself is left
// alone), "context released" when the context goes first, "promise was
// released without settling" when nothing can settle the promise any more.
asio::awaitable<Result<Value>> await_value(Context context, Value value);

// Evaluates `source` (Context::eval) and awaits its completion value with
// await_value.
asio::awaitable<Result<Value>> eval_and_await(Context context, std::string source,
                                              std::string file_name = "<eval>");

// Starts `task` on the context's runtime loop as a tracked task of the
// context: close_tracked_tasks can cancel it and wait for its end. Returns
// false, dropping the task without running it, once the registry is closing.
// An exception escaping the task ends it (logged at debug level when it is the
// cancellation, else at error level); it does not stop the loop.
bool spawn_tracked(const Context& context, asio::awaitable<void> task);

// How many tracked tasks of the context have not ended.
std::size_t tracked_task_count(const Context& context);

// Closes the context's task registry (later spawn_tracked calls drop their
// task), requests terminal cancellation of every tracked task, and waits for
// each to end, in the order they were started; a task that already ended
// counts at once, a cancelled task ends at its next suspension point.
asio::awaitable<void> close_tracked_tasks(Context context);

}  // namespace vesk
