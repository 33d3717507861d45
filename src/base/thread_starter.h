#pragma once

// Starting a background thread as an operation that can fail: a system with
// no thread to give (a low process limit) is an error value to handle, never
// an exception that ends the helper. Tests pass a starter that fails on cue.

#include <functional>

#include "base/error.h"

namespace velmora {

// A task may own what cannot be copied, such as the end of a pipe.
using ThreadTask = std::move_only_function<void()>;
using ThreadStarter = std::function<Result<void>(ThreadTask task)>;

// Runs the task on a new detached std::thread.
// "could not start a thread: <reason>".
Result<void> startDetachedThread(ThreadTask task);

}  // namespace velmora
