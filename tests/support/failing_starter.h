#pragma once

// A thread starter for tests of what happens when the system has no thread to give.

#include <functional>
#include <memory>

#include "base/thread_starter.h"

namespace velmora::testing {

// Starts every thread asked for but the `failing`-th (counting from 1), which
// fails with "could not start a thread: none for this test".
inline ThreadStarter failingStarter(int failing) {
  auto calls = std::make_shared<int>(0);
  return [calls, failing](ThreadTask task) -> Result<void> {
    if (++*calls == failing) return fail("could not start a thread: none for this test");
    return startDetachedThread(std::move(task));
  };
}

}  // namespace velmora::testing
