// What streams are on every system.

#include "platform/file.h"

namespace velmora::platform {

std::unexpected<Error> Stream::notOpen() const {
  return fail("write " + name_ + ": file already closed");
}

}  // namespace velmora::platform
