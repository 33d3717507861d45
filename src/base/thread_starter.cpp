#include "base/thread_starter.h"

#include <system_error>
#include <thread>

namespace velmora {

Result<void> startDetachedThread(ThreadTask task) {
  try {
    std::thread(std::move(task)).detach();
  } catch (const std::system_error& e) {
    return fail(std::string("could not start a thread: ") + e.what());
  }
  return {};
}

}  // namespace velmora
