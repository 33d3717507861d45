// What streams are on every system.

#include "platform/file.h"

#include <array>

namespace velmora::platform {

std::unexpected<Error> Stream::notOpen() const {
  return fail("write " + name_ + ": file already closed");
}

Result<std::string> readRest(File& file, std::size_t maxBytes) {
  std::string content;
  std::array<char, 64 * 1024> buffer;
  for (;;) {
    auto got = file.read(buffer);
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got == 0) return content;
    content.append(buffer.data(), *got);
    if (content.size() > maxBytes) {
      return fail("read " + file.name() + ": larger than " + std::to_string(maxBytes) + " bytes");
    }
  }
}

}  // namespace velmora::platform
